#include "postrix/smtp/client.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <new>

#include "postrix/smtp/heloname.h"
#include "postrix/mail/mailbox.h"
#include "postrix/mail/mailmessage.h"
#include "postrix/smtp/messagesize.h"
#include "postrix/smtp/saslmechanisms.h"
#include "postrix/text/asciitext.h"
#include "postrix/sys/deadline.h"
#include "postrix/text/debugcheck.h"
#include "postrix/sys/hostname.h"
#include "postrix/net/tcpsocket.h"
#include "postrix/text/systemtext.h"
#include "postrix/text/terminaltext.h"

namespace postrix {

namespace {

constexpr const char* kSource = "smtp/client";
// One receive call's worth; the reply itself may span many.
constexpr std::size_t kReceiveChunk = 1024;
// Data is escaped and sent in pieces of about this size, so a large body never exists twice in memory,
// while a message of ordinary size leaves in a single write.
constexpr std::size_t kDataChunk = 64 * 1024;
constexpr std::size_t kDetailReplyLength = 200;
constexpr std::array<RecipientKind, 3> kEnvelopeOrder{RecipientKind::To, RecipientKind::Cc, RecipientKind::Bcc};

// The server's words, or a caller's address, fit for one line of a diagnostic.
std::string Printable(std::string_view text) { return TerminalLine(text, kDetailReplyLength, " "); }

bool HoldsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// RFC 5321 section 4.2.2 and 3.4: 251 ("will forward") and 252 ("cannot verify, will try") accept a
// recipient just as 250 does.
bool AcceptsRecipient(int code) { return code == 250 || code == 251 || code == 252; }

// The header field value of `message` that holds a line break, named for the diagnostic; nullptr when none
// does. Such a value would end its field early and start one of the caller's choosing.
const char* FieldWithLineBreak(const MailMessage& message) {
    // A line break in the envelope address is reported as the invalid address it is (TransmitMessage).
    if (HoldsLineBreak(message.sender) && !HoldsLineBreak(EnvelopeAddress(message.sender))) {
        return "the display name of the sender";
    }
    if (HoldsLineBreak(message.subject)) return "the subject";
    if (HoldsLineBreak(message.mailer)) return "the mailer name";
    for (const Recipient& recipient : message.toList) {
        if (HoldsLineBreak(recipient.displayName)) return "a display name of a To recipient";
    }
    for (const Recipient& recipient : message.ccList) {
        if (HoldsLineBreak(recipient.displayName)) return "a display name of a Cc recipient";
    }
    return nullptr;
}

}  // namespace

// ---- dot handling ------------------------------------------------------------------------------------

void DotEscaper::Feed(std::string_view slice, std::string& out) {
    const char* at = slice.data();
    const char* const end = at + slice.size();
    while (at < end) {
        const char c = *at;
        if (pendingCr_) {
            // A CR is either the start of a CR LF pair or a line end of its own: both end the line as CR LF.
            pendingCr_ = false;
            out += "\r\n";
            atLineStart_ = true;
            if (c == '\n') {
                ++at;
                continue;
            }
        }
        if (c == '\r') {
            pendingCr_ = true;
            ++at;
            continue;
        }
        if (c == '\n') {
            out += "\r\n";
            atLineStart_ = true;
            ++at;
            continue;
        }
        if (atLineStart_ && c == '.') out += '.';
        atLineStart_ = false;
        // The rest of the line goes over as it is. Two memchr scans find its end far faster than a search
        // for either byte at once, which tests every byte against both: big texts are escaped at close to
        // the speed of a copy.
        const char* lineEnd = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (lineEnd == nullptr) lineEnd = end;
        if (const void* cr = std::memchr(at, '\r', static_cast<std::size_t>(lineEnd - at))) {
            lineEnd = static_cast<const char*>(cr);
        }
        out.append(at, static_cast<std::size_t>(lineEnd - at));
        at = lineEnd;
    }
}

void DotEscaper::Finish(std::string& out) {
    if (pendingCr_) out += "\r\n";
    pendingCr_ = false;
    atLineStart_ = true;
}

std::string EscapeData(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 2);
    DotEscaper escaper;
    escaper.Feed(text, out);
    escaper.Finish(out);
    return out;
}

bool ScanReplyCode(std::string_view firstLine, int& code) {
    std::string_view field = firstLine.substr(0, 3);
    while (!field.empty() && IsWhiteSpace(field.front())) field.remove_prefix(1);
    // from_chars takes a "-" but not the "+" that a "%d" scan also accepts.
    const bool plus = !field.empty() && field.front() == '+';
    if (plus) field.remove_prefix(1);
    if (field.empty() || (plus && field.front() == '-')) return false;
    int value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc()) return false;
    code = value;
    return true;
}

// ---- session -----------------------------------------------------------------------------------------

SmtpClient::SmtpClient(TextRef name, int portNumber) : SmtpClient(name, portNumber, std::make_unique<TcpSocket>()) {}

SmtpClient::SmtpClient(TextRef name, int portNumber, std::unique_ptr<Transport> transport)
    : port(portNumber), serverName(name.Str()), socket(std::move(transport)) {
    POSTRIX_CHECK(!name.IsNull(), kSource);
    POSTRIX_CHECK(socket != nullptr, kSource);
    if (socket == nullptr) socket = std::make_unique<TcpSocket>();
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
    serverName = name.Str();
    port = portNumber;
}

void SmtpClient::SetTimeout(std::chrono::milliseconds every) {
    every = std::max(every, std::chrono::milliseconds(0));
    timeouts = SmtpTimeouts{every, every, every, every, every, every, every, every, every, every};
}

void SmtpClient::SetTls(TlsMode mode, TlsSettings settings) {
    tlsMode = mode;
    tlsSettings = std::move(settings);
}

void SmtpClient::Cancel() { socket->Cancel(); }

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

bool SmtpClient::IsConnected() const { return connected && socket->IsOpen(); }

void SmtpClient::Fail(std::string text, SmtpFailure kind, std::string detail) {
    lastError = std::move(text);
    lastFailure = kind;
    lastFailureDetail = std::move(detail);
}

void SmtpClient::DropConnection(SmtpFailure kind, std::string detail) {
    socket->Close();
    ahead.Clear();  // their replies will never be read
    pending.clear();
    dropKind = kind;
    dropDetail = std::move(detail);
}

bool SmtpClient::FailIfDropped() {
    if (socket->IsOpen()) return false;
    if (dropKind == SmtpFailure::None) {
        Fail("Socket Error", SmtpFailure::ConnectionLost, "the connection is closed");
    } else {
        Fail("Socket Error", dropKind, dropDetail);
    }
    return true;
}

void SmtpClient::CloseSession() {
    socket->Close();
    ahead.Clear();
    secure = false;
    replyBuffer = std::vector<char>();
    pending = std::string();
    dropKind = SmtpFailure::None;
    dropDetail.clear();
}

const char* SmtpClient::StepName(Step step) {
    switch (step) {
    case Step::Greeting: return "the greeting";
    case Step::Helo: return "HELO";
    case Step::Mail: return "MAIL";
    case Step::Rcpt: return "RCPT";
    case Step::Data: return "DATA";
    case Step::Content: return "the message data";
    case Step::DataEnd: return "the end of data";
    case Step::Quit: return "QUIT";
    case Step::Ehlo: return "EHLO";
    case Step::StartTls: return "STARTTLS";
    case Step::Auth: return "AUTH";
    }
    return "the command";
}

std::chrono::milliseconds SmtpClient::ReplyTimeout(Step step) const {
    switch (step) {
    case Step::Greeting: return timeouts.greeting;
    case Step::Helo: return timeouts.helo;
    case Step::Mail: return timeouts.mail;
    case Step::Rcpt: return timeouts.rcpt;
    case Step::Data: return timeouts.data;
    case Step::Content:
    case Step::DataEnd: return timeouts.dataEnd;
    case Step::Quit: return timeouts.quit;
    // RFC 5321 lists neither; they are answered as quickly as HELO.
    case Step::Ehlo:
    case Step::StartTls:
    // Nor AUTH, whose checks may take the server a while, but not longer than the others.
    case Step::Auth: return timeouts.helo;
    }
    return timeouts.greeting;
}

bool SmtpClient::Connect() {
    const CancelSpan span(*socket);
    if (connected && socket->IsOpen()) return true;
    if (connected) {
        // The connection was given up (time-out, broken, over-long reply, cancel): this is a new session.
        CloseSession();
        connected = false;
    }
    try {
        replyBuffer.assign(kReceiveChunk, '\0');
    } catch (const std::bad_alloc&) {
        replyBuffer = std::vector<char>();
        Fail("Not enough memory", SmtpFailure::Resources, "cannot allocate the reply buffer");
        return false;
    }
    pending.clear();
    dropKind = SmtpFailure::None;
    dropDetail.clear();
    secure = false;
    tlsInfo = {};
    extensions.Clear();

    OpenResult opened = socket->Open(serverName, port, timeouts.connect);
    if (opened.status != OpenStatus::Connected) {
        switch (opened.status) {
        case OpenStatus::SocketNotCreated:
            Fail("Unable to create the socket.", SmtpFailure::Resources, std::move(opened.detail));
            break;
        case OpenStatus::NameNotResolved:
            Fail("Unable to connect to server", SmtpFailure::NameResolution, std::move(opened.detail));
            break;
        case OpenStatus::NameLookupFailed:
            Fail("Unable to connect to server", SmtpFailure::NameLookupFailed, std::move(opened.detail));
            break;
        case OpenStatus::TimedOut:
            Fail("Unable to connect to server", SmtpFailure::Timeout, std::move(opened.detail));
            break;
        case OpenStatus::ConnectFailed:
        case OpenStatus::Cancelled:
        case OpenStatus::Connected:
            Fail("Unable to connect to server", SmtpFailure::Connect, std::move(opened.detail));
            break;
        }
        CloseSession();
        return false;
    }
    if (tlsMode == TlsMode::Implicit && !OpenTlsSession()) {
        CloseSession();
        return false;
    }
    if (!ReadStepReply(ExpectedReply::ReplyServiceReady, Step::Greeting)) {
        lastError = "Server didn't respond.";  // kind, detail and reply code stay as the reader left them
        CloseSession();
        return false;
    }
    const bool greeted = tlsMode == TlsMode::Off
                               ? Command("HELO " + HeloName() + "\r\n", ExpectedReply::ReplyActionOk, Step::Helo)
                               : Hello() && (tlsMode != TlsMode::StartTls || StartTlsStep());
    if (!greeted || (!authUser.empty() && !Authenticate())) {
        CloseSession();
        return false;
    }
    connected = true;
    return true;
}

std::string SmtpClient::HeloName() const {
    if (!heloName.empty()) return heloName;
    return ChooseHeloName(FullyQualifiedHostName(), socket->LocalAddress(), LocalHostName());
}

bool SmtpClient::Hello() {
    extensions.Clear();
    const std::string name = HeloName();
    if (Command("EHLO " + name + "\r\n", ExpectedReply::ReplyActionOk, Step::Ehlo)) {
        extensions = EhloExtensions::Parse(lastReplyText);
        return true;
    }
    // A server that does not know EHLO refuses it with 5xx and still takes HELO (RFC 5321 section 3.2);
    // before STARTTLS that refusal means there is no STARTTLS to be had either.
    const bool refused = lastFailure == SmtpFailure::Reply && lastReplyCode >= 500 && lastReplyCode <= 599;
    if (!refused) return false;
    if (!secure) {
        Fail("Server does not offer STARTTLS", SmtpFailure::NoSecureSession, lastFailureDetail);
        QuitKeepingFailure();
        return false;
    }
    return Command("HELO " + name + "\r\n", ExpectedReply::ReplyActionOk, Step::Helo);
}

bool SmtpClient::StartTlsStep() {
    if (!extensions.Has("STARTTLS")) {
        Fail("Server does not offer STARTTLS", SmtpFailure::NoSecureSession,
             "the server's reply to EHLO does not offer STARTTLS");
        QuitKeepingFailure();
        return false;
    }
    if (!Command("STARTTLS\r\n", ExpectedReply::ReplyReadyToStartTls, Step::StartTls)) {
        if (lastFailure == SmtpFailure::Reply) {
            // A 4xx refusal stays a temporary failure like any other; a 5xx one means no TLS from here.
            if (lastReplyCode >= 500 && lastReplyCode <= 599) lastFailure = SmtpFailure::NoSecureSession;
            QuitKeepingFailure();
        }
        return false;
    }
    if (!pending.empty()) {
        // Bytes that came with the 220 were written before TLS and would be read as if they came over it
        // (RFC 3207 section 6): someone on the path is answering for the server.
        Fail("Unexpected data after STARTTLS", SmtpFailure::NoSecureSession,
             "the server sent " + std::to_string(pending.size()) +
                 " more bytes after its 220 to STARTTLS; they were not read as replies");
        return false;
    }
    if (!OpenTlsSession()) return false;
    // Nothing learnt before TLS can be trusted (RFC 3207 section 4.2): Hello starts the list afresh.
    return Hello();
}

bool SmtpClient::OpenTlsSession() {
    if (FailIfDropped()) return false;
    TlsResult result = socket->StartTls(serverName, tlsSettings, timeouts.handshake);
    // The detail can carry the certificate's names, which are the server's text.
    std::string detail = TerminalLine(result.detail, 1000, " ");
    switch (result.status) {
    case TlsStatus::Ok:
        secure = true;
        tlsInfo = std::move(result.info);
        if (trace) {
            Trace(TraceEvent::Note, "TLS " + tlsInfo.protocol + ", cipher " + tlsInfo.cipher);
            Trace(TraceEvent::Note, "server certificate " + tlsInfo.subject + ", SHA-256 " + tlsInfo.fingerprint);
        }
        return true;
    case TlsStatus::UnexpectedData:
        if (tlsMode == TlsMode::StartTls) {
            Fail("Unexpected data after STARTTLS", SmtpFailure::NoSecureSession, std::move(detail));
        } else {
            Fail("TLS handshake failed", SmtpFailure::NoSecureSession,
                 detail + " (does the server speak TLS on this port?)");
        }
        break;
    case TlsStatus::NotVerified:
        Fail("Certificate not accepted", SmtpFailure::NoSecureSession, std::move(detail));
        break;
    case TlsStatus::TimedOut:
        Fail("TLS handshake failed", SmtpFailure::Timeout, std::move(detail));
        break;
    case TlsStatus::Cancelled:
        Fail("TLS handshake failed", SmtpFailure::ConnectionLost, std::move(detail));
        break;
    case TlsStatus::SettingsUnusable:
    case TlsStatus::HandshakeFailed:
    case TlsStatus::Closed:
        Fail("TLS handshake failed", SmtpFailure::NoSecureSession, std::move(detail));
        break;
    }
    // Whatever went over the connection cannot be trusted, so it is not used again, not even for QUIT.
    DropConnection(lastFailure, lastFailureDetail);
    return false;
}

void SmtpClient::SetCredentials(std::string user, Secret secret, AuthChoice choice) {
    authUser = std::move(user);
    authSecret = std::move(secret);
    authChoice = choice;
}

bool SmtpClient::Authenticate() {
    // This exchange uses the secret up: it is wiped when this returns, whatever happened.
    const Secret secret = std::move(authSecret);
    authMechanism.reset();
    if (!secure) {
        Fail("Authentication needs TLS", SmtpFailure::NoSecureSession,
             "credentials are sent only over TLS, and this session has none; use STARTTLS or implicit TLS");
        QuitKeepingFailure();
        return false;
    }
    const std::vector<std::string>& offered = extensions.Parameters("AUTH");
    const std::optional<AuthMechanism> mechanism = ChooseAuthMechanism(offered, authChoice);
    if (!mechanism) {
        std::string names;
        for (const std::string& name : offered) names += " " + name;
        Fail("Authentication not available", SmtpFailure::NoAuthMechanism,
             !extensions.Has("AUTH") ? std::string("the server offers no AUTH")
                                     : "the server offers AUTH" + Printable(names) + ", none of them allowed here");
        QuitKeepingFailure();
        return false;
    }
    authMechanism = mechanism;
    const SaslCredentials credentials{authUser, secret.View(), serverName, port};
    const std::string problem = SaslCredentialProblem(*mechanism, credentials);
    if (!problem.empty()) {
        // No mechanism on offer can carry them: as good as none on offer, and no retry will change that.
        Fail("Invalid credentials", SmtpFailure::NoAuthMechanism, problem);
        QuitKeepingFailure();
        return false;
    }
    const std::vector<Secret> responses = SaslResponses(*mechanism, credentials);
    const std::string name(AuthMechanismName(*mechanism));

    // Whatever the server says during the exchange is shown with any quoted form of the secret hidden.
    std::vector<std::string_view> forms{secret.View()};
    for (const Secret& response : responses) forms.push_back(response.View());
    struct TraceRestorer {
        TraceSink& trace;
        TraceSink plain;
        ~TraceRestorer() { trace = std::move(plain); }
    } restorer{trace, trace};
    if (restorer.plain) {
        trace = [&](TraceEvent event, std::string_view line) { restorer.plain(event, HideSecrets(line, forms)); };
    }

    const auto expectedAfter = [&](std::size_t response) {
        return response + 1 == responses.size() ? ExpectedReply::ReplyAuthSucceeded : ExpectedReply::ReplyAuthChallenge;
    };
    // RFC 4954 section 4: an initial response that would make the command longer than a command line may
    // be goes after an empty challenge instead.
    const bool initial = SendsInitialResponse(*mechanism) &&
                         name.size() + responses[0].Size() + 8 <= kMaxAuthCommandLine;  // "AUTH " " " CR LF
    std::size_t next = 0;
    bool accepted = initial ? SecretCommand({"AUTH ", name, " ", responses[next].View()}, "AUTH " + name + " (hidden)",
                                            expectedAfter(next))
                            : Command("AUTH " + name + "\r\n", ExpectedReply::ReplyAuthChallenge, Step::Auth);
    if (initial) ++next;
    for (; accepted && next < responses.size(); ++next) {
        accepted = SecretCommand({responses[next].View()}, "(hidden)", expectedAfter(next));
    }
    // A challenge where none was due: the OAuth mechanisms' error report, or a server out of step. It is
    // answered as the mechanism requires, and the server's final reply tells the outcome.
    if (!accepted && lastFailure == SmtpFailure::Reply && lastReplyCode == 334) {
        const std::optional<std::string> report = DecodeChallenge(ChallengeText(lastReplyText));
        accepted = Command(std::string(ExtraChallengeResponse(*mechanism)) + "\r\n", ExpectedReply::ReplyAuthSucceeded,
                           Step::Auth);
        if (!accepted && report) lastFailureDetail += "; its error report: " + Printable(*report);
    }
    lastReplyText = HideSecrets(lastReplyText, forms);
    if (accepted) return true;

    lastFailureDetail = HideSecrets(lastFailureDetail, forms);
    if (lastFailure == SmtpFailure::Reply) {
        if (lastReplyCode >= 500 && lastReplyCode <= 599) lastFailure = SmtpFailure::AuthRefused;
        QuitKeepingFailure();
    }
    return false;
}

bool SmtpClient::SecretCommand(std::initializer_list<std::string_view> parts, std::string_view traceAs,
                               ExpectedReply kind) {
    Secret line;
    for (const std::string_view part : parts) line.Append(part);
    line.Append("\r\n");
    if (!Send(line.View(), Step::Auth, traceAs)) return false;
    return ReadStepReply(kind, Step::Auth);
}

void SmtpClient::QuitKeepingFailure() {
    const std::string error = lastError;
    const SmtpFailure kind = lastFailure;
    const std::string detail = lastFailureDetail;
    const int code = lastReplyCode;
    const std::string text = lastReplyText;
    Command("QUIT\r\n", ExpectedReply::ReplyServiceClosing, Step::Quit);
    lastError = error;
    lastFailure = kind;
    lastFailureDetail = detail;
    lastReplyCode = code;
    lastReplyText = text;
}

bool SmtpClient::Disconnect() {
    const CancelSpan span(*socket);
    if (!connected) return true;
    const bool result = Command("QUIT\r\n", ExpectedReply::ReplyServiceClosing, Step::Quit);
    CloseSession();
    connected = false;
    return result;
}

void SmtpClient::Trace(TraceEvent event, std::string_view line) const {
    if (trace) trace(event, line);
}

bool SmtpClient::Send(std::string_view text, Step step, std::string_view traceAs) {
    if (trace) {
        // Traced before the write, so that a server which never answers shows what it was last sent.
        std::string_view shown = traceAs.empty() ? text : traceAs;
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.remove_suffix(1);
        Trace(TraceEvent::Sent, shown);
    }
    return Write(text, step);
}

SmtpClient::IoFailure SmtpClient::DescribeIoFailure(const IoResult& result, bool writing, Step step,
                                                    std::chrono::milliseconds waited, bool withinReply) {
    const std::string what = writing                  ? std::string("could not send ") + StepName(step)
                             : step == Step::Greeting ? std::string("no greeting")
                                                      : std::string("no reply to ") + StepName(step);
    switch (result.status) {
    case IoStatus::Ok:
        break;
    case IoStatus::TimedOut:
        return {SmtpFailure::Timeout, what + " within " + DurationText(waited)};
    case IoStatus::Cancelled:
        return {SmtpFailure::ConnectionLost, "cancelled"};
    case IoStatus::Closed:
        if (writing) return {SmtpFailure::ConnectionLost, what + ": connection closed"};
        return {SmtpFailure::ConnectionLost, withinReply ? "server closed the connection within a reply"
                                                         : "server closed the connection"};
    case IoStatus::Failed:
        if (writing) return {SmtpFailure::ConnectionLost, what + ": " + ErrorText(result.error)};
        return {SmtpFailure::ConnectionLost, "connection lost: " + ErrorText(result.error)};
    }
    return {SmtpFailure::ConnectionLost, what};
}

bool SmtpClient::Write(std::string_view text, Step step) {
    if (FailIfDropped()) return false;
    const IoResult written = socket->WriteAll(text, timeouts.write);
    if (written.status == IoStatus::Ok) return true;
    IoFailure why = DescribeIoFailure(written, true, step, timeouts.write, false);
    if (written.status == IoStatus::Closed || written.status == IoStatus::Failed) ExplainWriteFailure(step, why);
    // Whatever a reply said, the command (or this piece of the data) did not reach the server: the step
    // fails, and the conversation is over.
    if (why.kind == SmtpFailure::Reply) {
        DropConnection(SmtpFailure::ConnectionLost, std::move(why.detail));
    } else {
        DropConnection(why.kind, std::move(why.detail));
        FailIfDropped();
    }
    return false;
}

void SmtpClient::ExplainWriteFailure(Step step, IoFailure& why) {
    // A server that ends the session often says why first ("421 shutting down"); a reply that has already
    // arrived is taken, without waiting, to say so. A refusal (4xx, 5xx) becomes the step's failure, with
    // its code, as if it had answered the command. Any other reply was sent ahead of a command it cannot
    // have seen: it is named in the detail only, and never counts as an answer.
    currentStep = step;
    const bool answered = ReadReply(ExpectedFor(step), std::chrono::milliseconds(0));
    const bool replied = answered || lastFailure == SmtpFailure::Reply;
    if (!replied) return;
    std::string said = Printable(lastReplyText);
    if (!answered && lastReplyCode >= 400 && lastReplyCode <= 599) {
        why.kind = SmtpFailure::Reply;
        lastFailureDetail = why.detail + "; the server had said \"" + said + "\"";
        why.detail = lastFailureDetail;
        return;
    }
    why.detail += "; the server had already sent \"" + said + "\"";
}

ExpectedReply SmtpClient::ExpectedFor(Step step) {
    switch (step) {
    case Step::Greeting: return ExpectedReply::ReplyServiceReady;
    case Step::Data: return ExpectedReply::ReplyStartMailInput;
    case Step::Quit: return ExpectedReply::ReplyServiceClosing;
    case Step::StartTls: return ExpectedReply::ReplyReadyToStartTls;
    case Step::Auth: return ExpectedReply::ReplyAuthSucceeded;
    case Step::Ehlo:
    case Step::Helo:
    case Step::Mail:
    case Step::Rcpt:
    case Step::Content:
    case Step::DataEnd: return ExpectedReply::ReplyActionOk;
    }
    return ExpectedReply::ReplyActionOk;
}

bool SmtpClient::Command(std::string_view text, ExpectedReply kind, Step step) {
    // A command written ahead in a pipelined group is on the wire already: only its reply is still to come.
    if (!ahead.TakeIfSent(text) && !Send(text, step)) return false;
    return ReadStepReply(kind, step);
}

bool SmtpClient::ReadStepReply(ExpectedReply kind, Step step) {
    currentStep = step;
    return ReadReply(kind, ReplyTimeout(step));
}

bool SmtpClient::ReadReply(ExpectedReply kind, std::chrono::milliseconds timeout) {
    const auto index = static_cast<std::size_t>(static_cast<int>(kind));
    POSTRIX_CHECK(static_cast<int>(kind) >= 0 && index < ReplyTable.size(), kSource);
    if (static_cast<int>(kind) < 0 || index >= ReplyTable.size()) return false;
    const ReplyTableRow& row = ReplyTable[index];
    if (FailIfDropped()) return false;
    if (replyBuffer.empty()) {
        Fail("Socket Error", SmtpFailure::ConnectionLost, "no session");
        return false;
    }

    const auto deadline = DeadlineAfter(timeout);
    std::size_t lineStart = 0;  // start of the first line not known to be a continuation line
    std::size_t scanFrom = 0;   // where to look for the next line end
    for (;;) {
        // Lines end in CR LF. A bare LF ends a line too: some servers end their lines so, and an LF can
        // mean nothing else here, so they are understood instead of being waited on until the time-out.
        for (std::size_t end = pending.find('\n', scanFrom); end != std::string::npos;
             end = pending.find('\n', scanFrom)) {
            std::string_view line(pending.data() + lineStart, end - lineStart);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            lineStart = scanFrom = end + 1;
            Trace(TraceEvent::Received, line);
            if (line.size() >= 4 && line[3] == '-') continue;

            // The final line: the reply is everything before it and it; what follows is the next reply's.
            const std::string reply = pending.substr(0, end + 1);
            pending.erase(0, end + 1);
            lastReplyText.clear();
            for (std::size_t at = 0; at < reply.size();) {
                const std::size_t next = reply.find('\n', at);
                std::string_view part(reply.data() + at, next - at);
                if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
                if (at > 0) lastReplyText += '\n';
                lastReplyText += part;
                at = next + 1;
            }
            int code = 0;
            const bool numbered = ScanReplyCode(lastReplyText, code);
            lastReplyCode = code;
            if (numbered && (code == row.code || (currentStep == Step::Rcpt && AcceptsRecipient(code)))) return true;
            std::string said = Printable(lastReplyText);
            said.insert(said.begin(), '"');
            said += '"';
            Fail(std::to_string(code) + ":" + row.errorText, SmtpFailure::Reply,
                 currentStep == Step::Greeting ? "server greeting was " + said
                                               : std::string("server answered ") + StepName(currentStep) +
                                                     " with " + said);
            return false;
        }
        scanFrom = pending.size();

        if (pending.size() > kMaxReplySize) {
            DropConnection(SmtpFailure::ConnectionLost,
                           std::string("reply to ") + StepName(currentStep) + " longer than " +
                               std::to_string(kMaxReplySize) + " bytes");
            FailIfDropped();
            return false;
        }
        // Even with no time left the transport is asked once: bytes that have already arrived are taken.
        const IoResult got = socket->ReadSome(replyBuffer, TimeLeft(deadline));
        if (got.status == IoStatus::Ok) {
            pending.append(replyBuffer.data(), got.bytes);
            continue;
        }
        IoFailure why = DescribeIoFailure(got, false, currentStep, timeout, !pending.empty());
        DropConnection(why.kind, std::move(why.detail));
        FailIfDropped();
        return false;
    }
}

// ---- message transmission ----------------------------------------------------------------------------

bool SmtpClient::SendMessage(MailMessage* message) {
    POSTRIX_CHECK(message != nullptr, kSource);
    const CancelSpan span(*socket);
    if (message == nullptr) return false;
    if (!connected) {
        Fail("Must be connected", SmtpFailure::InvalidArgument, "not connected to a server");
        return false;
    }
    const bool sent = PrepareMessage(*message) && TransmitMessage(*message);
    endSessionAfterMessage = false;  // promised for this one message only
    return sent;
}

bool SmtpClient::PrepareMessage(MailMessage& message) {
    if (message.RecipientCount(RecipientKind::To) == 0) {
        Fail("No Recipients", SmtpFailure::InvalidArgument, "the message has no To recipient");
        return false;
    }
    if (const char* field = FieldWithLineBreak(message)) {
        Fail("Invalid header", SmtpFailure::InvalidArgument, std::string(field) + " holds a line break");
        return false;
    }
    message.Compose();
    return true;
}

std::string SmtpClient::EscapeBody(const MailMessage& message) { return EscapeData(message.bodyText); }

bool SmtpClient::TransmitMessage(MailMessage& message) {
    if (!connected) {
        Fail("Must be connected", SmtpFailure::InvalidArgument, "not connected to a server");
        return false;
    }
    // "Name <address>" is what people write in a From setting; the envelope takes the address alone.
    const std::string envelopeSender = EnvelopeAddress(message.sender);
    // An address goes into a command line: a line break in it would let it write commands of its own.
    if (HoldsLineBreak(envelopeSender)) {
        Fail("Invalid address", SmtpFailure::InvalidArgument,
             "the sender address holds a line break: " + Printable(message.sender));
        return false;
    }
    std::string address;
    std::string displayName;
    for (RecipientKind kind : kEnvelopeOrder) {
        for (int i = 0; i < message.RecipientCount(kind); ++i) {
            if (message.FetchRecipient(address, displayName, i, kind) && HoldsLineBreak(address)) {
                Fail("Invalid address", SmtpFailure::InvalidArgument,
                     "a recipient address holds a line break: " + Printable(address));
                return false;
            }
        }
    }

    std::string mailCommand = "MAIL From: <" + envelopeSender + ">";
    // RFC 1870 section 4: the message's size goes with MAIL, and one larger than the server takes is not
    // sent at all, rather than refused after every byte of it has gone.
    if (extensions.Has("SIZE")) {
        const std::uint64_t size = DataSize(message.headerText, message.bodyText);
        if (const auto limit = AnnouncedSizeLimit(extensions); limit && size > *limit) {
            Fail("Message too large", SmtpFailure::MessageTooLarge,
                 "the message is " + std::to_string(size) + " bytes; the server takes at most " +
                     std::to_string(*limit));
            return false;
        }
        mailCommand += " SIZE=" + std::to_string(size);
    }
    mailCommand += "\r\n";

    recipientReplies.clear();
    const bool pipelining = extensions.Has("PIPELINING");
    if (pipelining && !SendEnvelopeAhead(mailCommand, message)) return false;
    if (!Command(mailCommand, ExpectedReply::ReplyActionOk, Step::Mail)) return AbandonCommandsAhead();
    for (RecipientKind kind : kEnvelopeOrder) {
        for (int i = 0; i < message.RecipientCount(kind); ++i) {
            if (!message.FetchRecipient(address, displayName, i, kind)) continue;
            // A refused recipient does not stop the others; the refusal stays in lastError and is kept
            // here, where a later failure cannot hide it.
            const bool accepted = Command(RcptCommand(address), ExpectedReply::ReplyActionOk, Step::Rcpt);
            const bool replied = accepted || lastFailure == SmtpFailure::Reply;
            recipientReplies.push_back(
                {address, accepted, replied ? lastReplyCode : 0, replied ? lastReplyText : std::string()});
            // A connection given up ends the message here, keeping the failure that ended it.
            if (!socket->IsOpen()) return false;
        }
    }
    if (!AnyRecipientAccepted()) return AbandonCommandsAhead();
    if (!Command("DATA\r\n", ExpectedReply::ReplyStartMailInput, Step::Data)) return false;
    if (!SendData(message, pipelining && endSessionAfterMessage)) return false;
    return ReadStepReply(ExpectedReply::ReplyActionOk, Step::DataEnd);
}

bool SmtpClient::AnyRecipientAccepted() {
    for (const RecipientReply& recipient : recipientReplies) {
        if (recipient.accepted) return true;
    }
    // DATA now could only be refused ("503 no valid recipients") and would hide why; a server that took it
    // anyway would make an undeliverable message look sent. The first refusal is the answer instead.
    if (recipientReplies.empty()) {
        Fail("No Recipients", SmtpFailure::InvalidArgument, "the message has no recipient");
        return false;
    }
    if (lastFailure != SmtpFailure::Reply) return false;  // the connection broke: that is the answer
    const RecipientReply& first = recipientReplies.front();
    lastReplyCode = first.code;
    lastReplyText = first.text;
    const std::string said = Printable(first.text);
    Fail(std::to_string(first.code) + ":" + ReplyTable[0].errorText, SmtpFailure::Reply,
         "server answered RCPT with \"" + said + "\"");
    return false;
}

std::string SmtpClient::RcptCommand(std::string_view address) {
    std::string command = "RCPT TO: <";
    command += address;
    command += ">\r\n";
    return command;
}

bool SmtpClient::SendData(const MailMessage& message, bool thenQuit) {
    std::string chunk;
    chunk.reserve(std::min(message.headerText.size() + message.bodyText.size() + message.bodyText.size() / 32 + 8,
                           2 * kDataChunk));
    std::uint64_t dataBytes = 0;
    // Writes what has gathered; false only when the connection had to be given up.
    auto flush = [&]() {
        dataBytes += chunk.size();
        const bool sent = Write(chunk, Step::Content);
        chunk.clear();
        return sent;
    };
    // The header is escaped on its own as well: a well-formed one comes out unchanged, and a malformed one
    // (a bare line break or a "." line in a field) cannot end the data early.
    for (std::string_view text : {std::string_view(message.headerText), std::string_view(message.bodyText)}) {
        DotEscaper escaper;
        for (std::size_t at = 0; at < text.size(); at += kDataChunk) {
            escaper.Feed(text.substr(at, kDataChunk), chunk);
            if (chunk.size() >= kDataChunk) {
                if (!flush()) return false;
            }
        }
        escaper.Finish(chunk);
    }
    // The data itself stays out of the trace: it may be long, binary or private.
    if (trace) Trace(TraceEvent::Sent, "<message data: " + std::to_string(dataBytes + chunk.size()) + " bytes>");
    chunk += "\r\n.\r\n";
    // RFC 2920 section 3.1 lets QUIT end a group: it goes with the end of data, and Disconnect reads its
    // reply after the message's.
    if (thenQuit) chunk += "QUIT\r\n";
    if (!flush()) return false;
    Trace(TraceEvent::Sent, ".");
    if (thenQuit) {
        Trace(TraceEvent::Sent, "QUIT");
        ahead.Sent("QUIT\r\n");
    }
    return true;
}

}  // namespace postrix
