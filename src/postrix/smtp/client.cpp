// The dialogue of an SMTP session, one call per step: greeting, EHLO or HELO, STARTTLS and AUTH (their
// steps in starttls.cpp and auth.cpp), MAIL, RCPT, DATA, the data, the end of data, QUIT. What the steps
// are made of lives beside it: the reply reader, the step table, the commands, the data, the header
// rule and the wording of I/O failures each in a file of its own, the pipelined parts in pipelining.cpp.
#include "postrix/smtp/client.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <variant>

#include "postrix/mail/mailbox.h"
#include "postrix/mail/mailmessage.h"
#include "postrix/net/tcpsocket.h"
#include "postrix/smtp/commands.h"
#include "postrix/smtp/data.h"
#include "postrix/smtp/headerrule.h"
#include "postrix/smtp/heloname.h"
#include "postrix/smtp/iofailure.h"
#include "postrix/sys/hostname.h"
#include "postrix/text/debugcheck.h"

namespace postrix {

namespace {

constexpr const char* kSource = "smtp/client";

// A failed connection attempt: the kind of failure each outcome of Transport::Open is.
SmtpFailure OpenFailureKind(OpenStatus status) {
    switch (status) {
    case OpenStatus::SocketNotCreated: return SmtpFailure::Resources;
    case OpenStatus::NameNotResolved: return SmtpFailure::NameResolution;
    case OpenStatus::NameLookupFailed: return SmtpFailure::NameLookupFailed;
    case OpenStatus::TimedOut: return SmtpFailure::Timeout;
    case OpenStatus::ConnectFailed:
    case OpenStatus::Cancelled:
    case OpenStatus::Connected: return SmtpFailure::Connect;
    }
    return SmtpFailure::Connect;
}

}  // namespace

// ---- the client and its state ------------------------------------------------------------------------

SmtpClient::SmtpClient(TextRef name, int portNumber) : SmtpClient(name, portNumber, std::make_unique<TcpSocket>()) {}

SmtpClient::SmtpClient(TextRef name, int portNumber, std::unique_ptr<Transport> transport)
    : port_(portNumber), serverName_(name.Str()), socket_(std::move(transport)) {
    POSTRIX_CHECK(!name.IsNull(), kSource);
    POSTRIX_CHECK(socket_ != nullptr, kSource);
    if (socket_ == nullptr) socket_ = std::make_unique<TcpSocket>();
}

SmtpClient::~SmtpClient() {
    try {
        Disconnect();
    } catch (...) {
        // A destructor must not throw; the connection is released by the socket's own destructor.
    }
}

void SmtpClient::SetServer(TextRef name, int portNumber) {
    POSTRIX_CHECK(!name.IsNull(), kSource);
    if (name.IsNull()) return;
    serverName_ = name.Str();
    port_ = portNumber;
}

void SmtpClient::SetTimeout(std::chrono::milliseconds every) {
    every = std::max(every, std::chrono::milliseconds(0));
    timeouts_ = SmtpTimeouts{every, every, every, every, every, every, every, every, every, every};
}

void SmtpClient::SetTls(TlsMode mode, std::shared_ptr<const TlsContext> context) {
    tlsMode_ = mode;
    tlsContext_ = std::move(context);
}

void SmtpClient::Cancel() { socket_->Cancel(); }

// A cancel is spent when the public call it was meant for returns, whether or not that call was still
// waiting when the cancel came; this object marks the end of such a call.
class SmtpClient::CancelSpan {
public:
    explicit CancelSpan(Transport& transport) noexcept : transport_(transport) {}
    ~CancelSpan() { transport_.ResetCancel(); }
    CancelSpan(const CancelSpan&) = delete;
    CancelSpan& operator=(const CancelSpan&) = delete;

private:
    Transport& transport_;
};

bool SmtpClient::IsConnected() const { return connected_ && socket_->IsOpen(); }

void SmtpClient::Fail(std::string text, SmtpFailure kind, std::string detail) {
    lastError_.text = std::move(text);
    lastError_.kind = kind;
    lastError_.detail = std::move(detail);
    lastError_.serverErrorReport.clear();
}

void SmtpClient::DropConnection(FailureCause cause) {
    socket_->Close();
    ahead_.Clear();  // their replies will never be read
    replies_.Discard();
    dropCause_ = std::move(cause);
}

bool SmtpClient::FailIfDropped() {
    if (socket_->IsOpen()) return false;
    if (dropCause_) {
        Fail(kSocketError, dropCause_->kind, dropCause_->detail);
    } else {
        Fail(kSocketError, SmtpFailure::ConnectionLost, "the connection is closed");
    }
    return true;
}

void SmtpClient::CloseSession() {
    socket_->Close();
    scrub_.Clear();
    ahead_.Clear();
    secure_ = false;
    replies_.Release();
    dropCause_.reset();
}

void SmtpClient::Trace(TraceEvent event, std::string_view line) const {
    if (!trace_) return;
    // A server may quote a secret back in any later reply, not only in the login's.
    if (scrub_.Active()) {
        trace_(event, scrub_.Hide(line));
    } else {
        trace_(event, line);
    }
}

// ---- the session -------------------------------------------------------------------------------------

bool SmtpClient::Connect() {
    const CancelSpan span(*socket_);
    if (connected_ && socket_->IsOpen()) return true;
    if (connected_) {
        // The connection was given up (time-out, broken, over-long reply, cancel): this is a new session.
        CloseSession();
        connected_ = false;
    }
    if (!replies_.Prepare()) {
        Fail("Not enough memory", SmtpFailure::Resources, "cannot allocate the reply buffer");
        return false;
    }
    dropCause_.reset();
    secure_ = false;
    tlsInfo_ = {};
    extensions_.Clear();
    facts_ = {};
    roundTrip_ = {};
    ehloAnswered_ = false;

    OpenResult opened =
        Timed(facts_.timings.connect, [&] { return socket_->Open(serverName_, port_, timeouts_.connect); });
    if (opened.status != OpenStatus::Connected) {
        Fail(opened.status == OpenStatus::SocketNotCreated ? "Unable to create the socket."
                                                           : "Unable to connect to server",
             OpenFailureKind(opened.status), std::move(opened.detail));
        CloseSession();
        return false;
    }
    if (tlsMode_ == TlsMode::Implicit && !OpenTlsSession()) {
        CloseSession();
        return false;
    }
    const bool ready = ReadStepReply(SmtpStep::Greeting);
    if (ready || IsReplyFailure(lastError_.kind)) facts_.greeting = lastError_.reply;
    if (!ready) {
        lastError_.text = "Server didn't respond.";  // kind, detail and reply code stay as the reader left them
        CloseSession();
        return false;
    }
    const bool greeted = tlsMode_ == TlsMode::Off && !alwaysEhlo_
                             ? Command("HELO " + HeloName() + "\r\n", SmtpStep::Helo)
                             : Hello() && (tlsMode_ != TlsMode::StartTls || StartTlsStep());
    if (!greeted || (!authUser_.empty() && !Timed(facts_.timings.auth, [this] { return Authenticate(); }))) {
        CloseSession();
        return false;
    }
    connected_ = true;
    return true;
}

std::string SmtpClient::HeloName() const {
    if (!heloName_.empty()) return heloName_;
    return ChooseHeloName(FullyQualifiedHostName(), socket_->LocalAddress(), LocalHostName());
}

bool SmtpClient::Hello() {
    extensions_.Clear();
    ehloAnswered_ = false;
    const std::string name = HeloName();
    if (Command("EHLO " + name + "\r\n", SmtpStep::Ehlo)) {
        extensions_ = EhloExtensions::Parse(lastError_.reply);
        ehloAnswered_ = true;
        return true;
    }
    // A server that does not know EHLO refuses it with 5xx and still takes HELO (RFC 5321 section 3.2);
    // before STARTTLS that refusal means there is no STARTTLS to be had either.
    const bool refused = IsReplyFailure(lastError_.kind) && IsPermanentCode(lastError_.reply.code);
    if (!refused) return false;
    if (tlsMode_ == TlsMode::StartTls && !secure_) {
        Fail(kNoStartTls, SmtpFailure::NoSecureSession, lastError_.detail);
        QuitKeepingFailure();
        return false;
    }
    return Command("HELO " + name + "\r\n", SmtpStep::Helo);
}

void SmtpClient::QuitKeepingFailure() {
    const SmtpError kept = lastError_;
    Command("QUIT\r\n", SmtpStep::Quit);
    lastError_ = kept;
}

bool SmtpClient::Disconnect() {
    const CancelSpan span(*socket_);
    if (!connected_) return true;
    const bool result = Command("QUIT\r\n", SmtpStep::Quit);
    CloseSession();
    connected_ = false;
    return result;
}

// ---- commands and replies ----------------------------------------------------------------------------

bool SmtpClient::Command(std::string_view text, SmtpStep step) {
    // A command written ahead in a pipelined group is on the wire already: only its reply is still to come.
    if (!ahead_.TakeIfSent(text) && !Send(text, step)) return false;
    return ReadStepReply(step);
}

bool SmtpClient::ReadStepReply(SmtpStep step) { return ReadReply(step, timeouts_.*StepRow(step).wait); }

bool SmtpClient::ReadReply(SmtpStep step, std::chrono::milliseconds timeout) {
    if (FailIfDropped()) return false;
    if (!replies_.Prepared()) {
        Fail(kSocketError, SmtpFailure::ConnectionLost, "no session");
        return false;
    }
    roundTrip_.Waiting(facts_.roundTrips);
    auto read = replies_.Read(*socket_, timeout, [this](std::string_view line) { Trace(TraceEvent::Received, line); });
    if (const ReplyReadFailure* failure = std::get_if<ReplyReadFailure>(&read)) {
        DropConnection(DescribeReadFailure(*failure, step, timeout));
        FailIfDropped();
        return false;
    }
    lastError_.reply = scrub_.Hide(std::get<SmtpReply>(read));
    if (extensions_.Has("ENHANCEDSTATUSCODES")) lastError_.reply.enhanced = EnhancedCodeOf(lastError_.reply);
    const SmtpReply& reply = lastError_.reply;
    if (StepAccepts(step, reply.code)) return true;

    const std::string said = "\"" + DetailText(reply.Text()) + "\"";
    Fail(std::to_string(reply.code) + ":" + StepRow(step).refusal,
         reply.HasReplyCode() ? SmtpFailure::Reply : SmtpFailure::ProtocolViolation,
         step == SmtpStep::Greeting ? "server greeting was " + said
                                    : std::string("server answered ") + StepRow(step).name + " with " + said);
    return false;
}

bool SmtpClient::Send(std::string_view text, SmtpStep step, std::string_view traceAs) {
    if (trace_) {
        // Traced before the write, so that a server which never answers shows what it was last sent.
        std::string_view shown = traceAs.empty() ? text : traceAs;
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.remove_suffix(1);
        Trace(TraceEvent::Sent, shown);
    }
    return Write(text, step);
}

bool SmtpClient::Write(std::string_view text, SmtpStep step) {
    if (FailIfDropped()) return false;
    roundTrip_.Wrote();
    const IoResult written = socket_->WriteAll(text, timeouts_.write);
    if (written.status == IoStatus::Ok) return true;
    FailureCause why = DescribeIoFailure(written, IoDirection::Writing, step, timeouts_.write, false);
    if (written.status == IoStatus::Closed || written.status == IoStatus::Failed) ExplainWriteFailure(step, why);
    // Whatever a reply said, the command (or this piece of the data) did not reach the server: the step
    // fails, and the conversation is over.
    if (why.kind == SmtpFailure::Reply) {
        DropConnection({SmtpFailure::ConnectionLost, std::move(why.detail)});
    } else {
        DropConnection(std::move(why));
        FailIfDropped();
    }
    return false;
}

void SmtpClient::ExplainWriteFailure(SmtpStep step, FailureCause& why) {
    // A server that ends the session often says why first ("421 shutting down"); a reply that has already
    // arrived is taken, without waiting, to say so. A refusal (4xx, 5xx) becomes the step's failure, with
    // its code, as if it had answered the command. Any other reply was sent ahead of a command it cannot
    // have seen: it is named in the detail only, and never counts as an answer.
    const bool answered = ReadReply(step, std::chrono::milliseconds(0));
    const bool replied = answered || IsReplyFailure(lastError_.kind);
    if (!replied) return;
    const std::string said = DetailText(lastError_.reply.Text());
    const int code = lastError_.reply.code;
    if (!answered && IsRefusalCode(code)) {
        why.kind = SmtpFailure::Reply;
        lastError_.detail = why.detail + "; the server had said \"" + said + "\"";
        why.detail = lastError_.detail;
        return;
    }
    why.detail += "; the server had already sent \"" + said + "\"";
}

// ---- the mail transaction ----------------------------------------------------------------------------

bool SmtpClient::SendMessage(MailMessage* message) {
    POSTRIX_CHECK(message != nullptr, kSource);
    const CancelSpan span(*socket_);
    if (message == nullptr) return false;
    if (!connected_) {
        Fail(kMustBeConnected, SmtpFailure::InvalidArgument, "not connected to a server");
        return false;
    }
    const bool sent = PrepareMessage(*message) && TransmitMessage(*message);
    endSessionAfterMessage_ = false;  // promised for this one message only
    return sent;
}

bool SmtpClient::PrepareMessage(MailMessage& message) {
    if (message.RecipientCount(RecipientKind::To) == 0) {
        Fail(kNoRecipients, SmtpFailure::InvalidArgument, "the message has no To recipient");
        return false;
    }
    if (const char* field = FieldWithLineBreak(message)) {
        Fail("Invalid header", SmtpFailure::InvalidArgument, std::string(field) + " holds a line break");
        return false;
    }
    if (const char* field = FieldWithControlCharacter(message)) {
        Fail("Invalid header", SmtpFailure::InvalidArgument, std::string(field) + " holds a control character");
        return false;
    }
    // Before composing: the header carries the addresses in the form the envelope does.
    if (!FitAddressesToServer(message)) return false;
    // RFC 6532: UTF-8 in the header only with SMTPUTF8. A server that offers it still refuses 8-bit header
    // data in a message sent without it (Postfix with strict_8bitmime does).
    message.utf8Header = smtpUtf8_;
    // A body made of files is read while it is sent, not held whole (MailMessage::OpenBody).
    message.ComposeForStreaming();
    return true;
}

std::string SmtpClient::EscapeBody(const MailMessage& message) { return EscapeData(message.bodyText); }

bool SmtpClient::TransmitMessage(MailMessage& message) {
    if (!connected_) {
        Fail(kMustBeConnected, SmtpFailure::InvalidArgument, "not connected to a server");
        return false;
    }
    // An address goes into a command line: a line break in it would let it write commands of its own.
    if (std::string problem = EnvelopeProblem(message); !problem.empty()) {
        Fail("Invalid address", SmtpFailure::InvalidArgument, std::move(problem));
        return false;
    }
    // RFC 1870 section 4: the message's size goes with MAIL, and one larger than the server takes is not
    // sent at all, rather than refused after every byte of it has gone. The body is measured in any case:
    // the data step sends exactly what was measured, or ends without the end of data.
    DataMeasure measure;
    facts_.dataSize.reset();
    if (const auto body = message.OpenBody(); !MeasureData(message.headerText, *body, measure)) {
        Fail(kBodyUnreadable, SmtpFailure::BodyUnreadable, body->Problem());
        return false;
    }
    facts_.dataSize = measure.size;
    std::optional<std::uint64_t> size;
    if (extensions_.Has("SIZE")) {
        size = measure.size;
        if (const auto limit = AnnouncedSizeLimit(extensions_); limit && *size > *limit) {
            Fail("Message too large", SmtpFailure::MessageTooLarge,
                 "the message is " + std::to_string(*size) + " bytes; the server takes at most " +
                     std::to_string(*limit));
            return false;
        }
    }
    // RFC 6152: a message with bytes beyond ASCII (a whole message as another program wrote it; a
    // MimeMessage encodes them) says so where the server offers 8BITMIME.
    const bool declareEightBit = extensions_.Has("8BITMIME") && (smtpUtf8_ || measure.eightBit);
    // RFC 3461: asked for where the server can take it; elsewhere the message goes without (see SetDsn).
    const bool dsn = dsn_.Requested() && DsnOffered();
    if (dsn_.Requested() && !dsn) Trace(TraceEvent::Note, "the server does not offer DSN: no notification asked for");
    const std::string mailCommand =
        MailCommand(EnvelopeAddress(message.sender), size, declareEightBit, smtpUtf8_,
                    dsn ? DsnMailParameters(dsn_, EnvelopeIdOf(message.messageId)) : std::string());
    const std::vector<std::string> recipients = EnvelopeRecipients(message);
    std::vector<std::string> rcptCommands;
    for (const std::string& address : recipients) {
        rcptCommands.push_back(RcptCommand(address, dsn ? DsnRcptParameters(dsn_, address) : std::string()));
    }

    recipientReplies_.clear();
    facts_.dataEndReply = {};
    const bool pipelining = extensions_.Has("PIPELINING");
    if (pipelining && !SendEnvelopeAhead(mailCommand, rcptCommands)) return false;
    if (!Command(mailCommand, SmtpStep::Mail)) return AbandonCommandsAhead();
    std::optional<SmtpError> firstRefusal;
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        const std::string& address = recipients[i];
        // A refused recipient does not stop the others; the refusal stays in lastError and is kept
        // here, where a later failure cannot hide it.
        const bool accepted = Command(rcptCommands[i], SmtpStep::Rcpt);
        const bool replied = accepted || IsReplyFailure(lastError_.kind);
        recipientReplies_.push_back({address, accepted, replied ? lastError_.reply.code : 0,
                                     replied ? lastError_.reply.Text() : std::string(),
                                     replied ? lastError_.reply.enhanced : std::nullopt});
        if (!accepted && replied && !firstRefusal) firstRefusal = lastError_;
        // A connection given up ends the message here, keeping the failure that ended it.
        if (!socket_->IsOpen()) return false;
    }
    if (!AnyRecipientAccepted(firstRefusal)) return AbandonCommandsAhead();
    if (!Command("DATA\r\n", SmtpStep::Data)) return false;
    const bool accepted = Timed(facts_.timings.data, [&] {
        return SendData(message, measure.size, pipelining && endSessionAfterMessage_) &&
               ReadStepReply(SmtpStep::DataEnd);
    });
    if (accepted || IsReplyFailure(lastError_.kind)) facts_.dataEndReply = lastError_.reply;
    return accepted;
}

bool SmtpClient::AnyRecipientAccepted(const std::optional<SmtpError>& firstRefusal) {
    for (const RecipientReply& recipient : recipientReplies_) {
        if (recipient.accepted) return true;
    }
    // DATA now could only be refused ("503 no valid recipients") and would hide why; a server that took it
    // anyway would make an undeliverable message look sent. The first refusal is the answer instead.
    if (recipientReplies_.empty()) {
        Fail(kNoRecipients, SmtpFailure::InvalidArgument, "the message has no recipient");
        return false;
    }
    if (!IsReplyFailure(lastError_.kind) || !firstRefusal) return false;  // the connection broke: that is the answer
    lastError_ = *firstRefusal;
    return false;
}

bool SmtpClient::SendData(const MailMessage& message, std::uint64_t measured, bool thenQuit) {
    const auto body = message.OpenBody();
    DataChunks data(message.headerText, *body);
    std::string& piece = data.Piece();
    std::uint64_t dataBytes = 0;
    // A body that cannot be read whole, or that is no longer what was measured (a file changed), must not
    // be ended: the server then keeps nothing of it (RFC 5321 section 4.1.1.4). The connection is dropped.
    const auto abandon = [&](std::string detail) {
        Fail(kBodyUnreadable, SmtpFailure::BodyUnreadable, detail);
        DropConnection({SmtpFailure::BodyUnreadable, std::move(detail)});
        return false;
    };
    const auto changed = [&](std::uint64_t bytes) {
        return abandon("the message changed after it was measured: " + std::to_string(measured) + " bytes measured, " +
                       std::to_string(bytes) + " to send");
    };
    while (data.Fill()) {
        dataBytes += piece.size();
        if (dataBytes > measured) return changed(dataBytes);
        if (!Write(piece, SmtpStep::Content)) return false;
        piece.clear();
    }
    if (data.Failed()) return abandon(body->Problem());
    // A last line without its CR LF gets it here, and the count with it: the trace then shows what SIZE said.
    const std::string_view end = data.End();
    piece += end.substr(0, end.size() - 3);
    if (dataBytes + piece.size() != measured) return changed(dataBytes + piece.size());
    // The data itself stays out of the trace: it may be long, binary or private.
    if (trace_) Trace(TraceEvent::Sent, "<message data: " + std::to_string(dataBytes + piece.size()) + " bytes>");
    piece += ".\r\n";
    // RFC 2920 section 3.1 lets QUIT end a group: it goes with the end of data, and Disconnect reads its
    // reply after the message's.
    if (thenQuit) piece += "QUIT\r\n";
    if (!Write(piece, SmtpStep::Content)) return false;
    Trace(TraceEvent::Sent, ".");
    if (thenQuit) {
        Trace(TraceEvent::Sent, "QUIT");
        ahead_.Sent("QUIT\r\n");
    }
    return true;
}

}  // namespace postrix
