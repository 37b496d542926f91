// SmtpClient: one SMTP session with one server (RFC 5321), and the transmission of one MailMessage over it.
//
// A session is: TCP connection, greeting 220, "HELO <our name>" 250 (see SetHeloName), then any number of messages
// (MAIL, one RCPT per recipient, DATA, the data, end of data), then "QUIT" 221. Every call blocks on the
// caller's thread; every wait is bounded (see SmtpTimeouts). Cancel() is the one call meant for another
// thread.
//
// With TLS (SetTls) the session opens differently and goes on as above:
//   TlsMode::StartTls (RFC 3207)  greeting 220, "EHLO <name>" 250 naming STARTTLS, "STARTTLS" 220, the TLS
//                                 handshake and verification, then "EHLO <name>" again with everything
//                                 learnt before forgotten (section 4.2).
//   TlsMode::Implicit (RFC 8314)  the handshake and verification first, then greeting 220 and "EHLO <name>".
// EHLO (RFC 5321 section 4.1.1.1) is answered with the server's extensions (GetExtensions); a server that
// refuses EHLO with 5xx once TLS runs (or in a session without TLS that SetAlwaysEhlo greets with EHLO)
// gets HELO instead (section 3.2). STARTTLS is never opportunistic:
// when it is not offered or is refused, the client sends QUIT and nothing else. Nothing of a message goes
// out before the handshake and the verification have succeeded. TlsMode::Off keeps the plain session
// above byte for byte.
//
// With credentials (SetCredentials) the session logs in (SMTP AUTH, RFC 4954) as the last step of Connect,
// after EHLO and TLS and before any message: the mechanism is chosen from those the server lists after
// AUTH in its EHLO reply (see postrix/smtp/saslmechanisms.h), then
//   "AUTH <mechanism> <initial response>" (PLAIN, XOAUTH2, OAUTHBEARER; when the command would pass 512
//                                          bytes, "AUTH <mechanism>", an empty 334, then the response)
//   "AUTH LOGIN", 334, user, 334, password  (LOGIN)
// and the server's 235. A 334 where 235 was due is answered with the mechanism's empty response (XOAUTH2,
// OAUTHBEARER: the server's error report, RFC 7628 section 3.2.3) or "*" (PLAIN, LOGIN: cancel), and the
// final refusal that follows is reported. Credentials go only over TLS: a session without it is refused
// before anything of them is sent. The secret and every encoded form of it never reach the trace (those
// lines read "AUTH PLAIN (hidden)", "(hidden)"), lastError, the failure detail, the reply kept or the
// server's error report; should a server quote them back (the secret, base64 of it alone, or a response
// sent), in the login's replies or in any later reply of the session, they are shown as "(hidden)" there
// too.
//
// Extensions used when the EHLO reply offers them (sessions with HELO use none):
//   SIZE (RFC 1870)        MAIL carries "SIZE=<n>", n being every octet sent after the 354 but the final
//                          "." CR LF (see DataSize, MeasureData), measured before MAIL from a body that may
//                          be read from files (MailMessage::OpenBody); a message over the server's announced
//                          limit is not sent.
//   8BITMIME (RFC 6152)    MAIL carries "BODY=8BITMIME" when the header or body holds a byte beyond ASCII,
//                          or when it carries SMTPUTF8.
//   SMTPUTF8 (RFC 6531)    when the sender's or a recipient's address holds UTF-8 (RFC 6531 section 3.3):
//                          MAIL carries "SMTPUTF8", and the addresses go in UTF-8, in the envelope and
//                          in the header (RFC 6532; display names stay encoded words), each domain in
//                          the form its A-labels name (AddressToUnicode: mapped by UTS #46, refused as
//                          IDNA 2008 refuses it, "Invalid address", nothing sent), and a header given
//                          whole may hold UTF-8 (MailMessage::utf8Header). Without SMTPUTF8
//                          (or after HELO), every such domain is replaced by its A-labels (AddressToAscii,
//                          postrix/mail/idna.h) in the message itself, before it is composed, so envelope
//                          and header agree; an address whose local part holds UTF-8 cannot go at all,
//                          and the message fails before MAIL.
//   DSN (RFC 3461)         with SetDsn: MAIL carries RET and ENVID (the message's Message-ID without its
//                          angle brackets, xtext), each RCPT NOTIFY and ORCPT (see postrix/smtp/dsn.h).
//                          Without DSN offered nothing of it is sent, and the message goes all the same:
//                          whether that matters is the caller's to say (DsnOffered).
//   PIPELINING (RFC 2920)  MAIL, every RCPT and DATA leave in one write and their replies are read in order;
//                          the data follows only a 354, and a 354 that comes although the transaction has
//                          failed is answered with the end of data alone. After EndSessionAfterNextMessage,
//                          QUIT leaves with the end of data. Results, texts and recipient replies are those
//                          of the same session without pipelining.
//
// Error contract. Results are true/false. Only failures write `lastError` (GetLastErrorText), which starts
// as "OK" and is never reset, so after a failure followed by a success it still shows the failure. Along
// with it the client records the kind of failure (GetLastFailure) and one line for a person
// (GetLastFailureDetail); GetLastError() holds all of it as one SmtpError (postrix/smtp/error.h), with the
// last reply read. The texts, exactly:
//
//   Connect     "Not enough memory"             the reply buffer could not be allocated      Resources
//               "Unable to create the socket."  no socket could be created                   Resources
//               "Unable to connect to server"   name without address / resolver unreachable /
//                                               refused / unreachable / no connection within
//                                               the connect time-out                         NameResolution,
//                                                                            NameLookupFailed, Connect, Timeout
//               "Server didn't respond."        the greeting was not 220, or could not be read (kind and
//                                               reply code as the reply reader left them: a 554 greeting
//                                               is Reply with GetLastReplyCode() 554)
//               reply reader's text             the reply to HELO or EHLO was not 250, or could not be read
//   Connect, with TLS:
//               "Server does not offer STARTTLS" the reply to EHLO names no STARTTLS, or EHLO was refused
//                                               with 5xx (QUIT follows)                      NoSecureSession
//               "%d:TLS not available"          STARTTLS not answered 220 (QUIT follows): a 5xx reply
//                                               is NoSecureSession, a 4xx one (e.g. 454) Reply
//               "Unexpected data after STARTTLS" bytes came after the 220 to STARTTLS and before the
//                                               handshake: an injection attempt, never read as replies;
//                                               the connection is dropped            NoSecureSession
//               "TLS handshake failed"          no TLS 1.2 or newer in common, not TLS, closed during the
//                                               handshake, a TLS settings file unusable NoSecureSession;
//                                               no handshake within the time-out Timeout; Cancel()
//                                               ConnectionLost
//               "Certificate not accepted"      chain, validity or name not verified, or not the pinned
//                                               certificate; the detail says why and shows the
//                                               certificate's SHA-256 fingerprint     NoSecureSession
//   Connect, with credentials (QUIT follows each of these):
//               "Authentication needs TLS"      the session does not run over TLS; nothing of the
//                                               credentials was sent                  NoSecureSession
//               "Authentication not available"  the server lists no AUTH, or none of the mechanisms the
//                                               AuthChoice allows; the detail names those it offers
//                                                                                     NoAuthMechanism
//               "Secret not available"          the secret supplier (SetCredentials) gave no secret,
//                                               e.g. a password command failed; the detail is the
//                                               supplier's problem as it gave it; nothing of the
//                                               credentials was sent             SecretUnavailable
//               "Invalid credentials"           these credentials cannot be sent with the mechanism
//                                               chosen (e.g. a NUL in a PLAIN password; see
//                                               SaslCredentialProblem); nothing of them was sent
//                                                                                     NoAuthMechanism
//               "%d:SMTP authentication failed" AUTH or a response not answered 235 (or 334 where the
//                                               mechanism expects a prompt): a 5xx reply is AuthRefused,
//                                               any other (e.g. 454) Reply; an OAuth error report is
//                                               decoded into the detail, and kept as it is in
//                                               GetLastError().serverErrorReport
//   Disconnect  reply reader's text             the reply to QUIT was not 221, or could not be read
//   SendMessage "Must be connected"             not connected                                InvalidArgument
//               "No Recipients"                 the message has no To recipient              InvalidArgument
//               "Invalid header"                the subject, the sender, the mailer name or a display
//                                               name of a To or Cc recipient holds CR or LF, which would
//                                               start header fields of its own (nothing is sent;
//                                               GetLastFailureDetail names the field)        InvalidArgument
//               "Invalid address"               the envelope sender (the address of "name <address>",
//                                               else the sender as it stands) or a recipient address
//                                               breaks the address rule (postrix/mail/address.h):
//                                               CR, LF or another control character, a blank, "<",
//                                               ">", or more than 254 bytes (nothing is sent)
//                                                                                     InvalidArgument
//               "SMTPUTF8 not available"        an address holds UTF-8 in its local part and the server
//                                               does not offer SMTPUTF8; the detail names the address
//                                               (nothing is sent)                           NeedsSmtpUtf8
//               "Message too large"             the message is larger than the limit the server
//                                               announced with SIZE; the detail gives both sizes
//                                               (nothing is sent)                           MessageTooLarge
//               "Message body unreadable"       the body (MailMessage::OpenBody, measured before MAIL)
//                                               failed: a file of it is gone or cannot be read (nothing
//                                               is sent); or, during the data, a file failed, shrank or
//                                               grew, or the body came to another size than measured:
//                                               the data is never ended with ".", the connection is
//                                               dropped and the server delivers nothing. The detail
//                                               names the file                              BodyUnreadable
//               reply reader's text             MAIL not 250, DATA not 354, end of data not 250
//               "%d:%s"                         no recipient accepted: the first refusal, e.g. "550:SMTP
//                                               server error" (GetLastError() is that refusal's, its
//                                               reply included); DATA is not sent              Reply
//                                               (ProtocolViolation when it was no SMTP reply)
//               RCPT replies 250, 251 and 252 accept a recipient (RFC 5321 section 4.2.2). A refused
//               recipient does not stop the message while another was accepted: SendMessage may then
//               return true, and GetRecipientReplies tells who was refused (lastError keeps the refusal).
//   reply reader "Socket Error"                 no complete reply: connection closed, reset or broken,
//                                               no reply within the time-out, a reply longer than
//                                               kMaxReplySize, Cancel()        ConnectionLost, Timeout
//   any write   "Socket Error"                  a command or a piece of the data not sent: not within
//                                               the write time-out, Cancel(), connection closed, reset
//                                               or broken                      Timeout, ConnectionLost
//               "%d:%s"                         the write failed and the server had already refused
//                                               (4xx, 5xx) before it went: its code, as below        Reply
//               A failed write always fails its step and drops the connection (the message is never
//               reported sent); a reply that had already arrived is named in the detail, never taken
//               as the answer to the command that could not be sent.
//               "%d:%s"                         a complete reply whose code is not the expected one:
//                                               the code read (0 when the reply starts with no number)
//                                               and the expected reply's text, e.g. "550:SMTP server
//                                               error"                                       Reply;
//                                               a reply whose first line does not begin with three
//                                               digits is no SMTP reply at all: the same text, and
//                                                                                   ProtocolViolation
//               Wherever a refusal leads to something more (QUIT, HELO after EHLO, a kind of its own),
//               a ProtocolViolation leads there as a Reply with its code does.
//
// The expected replies and their texts (one table: postrix/smtp/steps.h): 250 "SMTP server error" (HELO,
// EHLO, MAIL, RCPT, end of data), 220 "SMTP server not available" (greeting), 354 "SMTP server not ready
// for data" (DATA), 221 "SMTP server didn't terminate session" (QUIT), 220 "TLS not available" (STARTTLS),
// 235 and 334 "SMTP authentication failed" (AUTH and its responses).
//
// A reply that could not be read completely (time-out, over-long reply, broken connection), or a write that
// failed, leaves the conversation out of step, so the client then drops the connection: IsConnected() turns
// false, a following Disconnect returns false at once with "Socket Error" instead of waiting for a reply
// that would belong to an earlier command, and Connect opens a new session. Such later failures keep the
// kind and detail of the one that dropped the connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postrix/net/transport.h"
#include "postrix/smtp/commandgroup.h"
#include "postrix/smtp/dsn.h"
#include "postrix/smtp/ehloextensions.h"
#include "postrix/smtp/error.h"
#include "postrix/smtp/reply.h"
#include "postrix/smtp/replyreader.h"
#include "postrix/smtp/saslmechanisms.h"
#include "postrix/smtp/secretscrub.h"
#include "postrix/smtp/sessionfacts.h"
#include "postrix/smtp/steps.h"
#include "postrix/smtp/timeouts.h"
#include "postrix/sys/secret.h"
#include "postrix/text/textref.h"

namespace postrix {

class MailMessage;

// How a session uses TLS.
enum class TlsMode {
    Off,       // plain SMTP, HELO
    StartTls,  // plain connection, then STARTTLS (RFC 3207), required: no fallback to plain text
    Implicit,  // TLS from the first byte (RFC 8314 section 3.3, "submissions" on port 465)
};

// What one line of the session trace is (SmtpClient::SetTrace).
enum class TraceEvent {
    Sent,      // a command we sent, or a summary standing in for it (message data, anything with a secret)
    Received,  // one line of a server reply, the server's bytes as they came
    Note,      // a fact about the session that is no line of the dialogue (for example the TLS in use)
};

// Gives the secret of a login when a session is about to use it (SmtpClient::SetCredentials): the secret,
// or none with `problem` set to one line for a person saying why.
using SecretSupplier = std::function<Secret(std::string& problem)>;

// Receives the trace: one call per line, without its CR LF, on the thread that drives the client.
using TraceSink = std::function<void(TraceEvent event, std::string_view line)>;

// How the server answered one RCPT command.
struct RecipientReply {
    std::string address;
    bool accepted = false;
    int code = 0;                                // 0 when no complete reply could be read
    std::string text;                            // that reply, its lines joined by "\n"; empty when none was read
    std::optional<EnhancedStatusCode> enhanced;  // that reply's, where kept (see SmtpReply::enhanced)
};

class SmtpClient {
public:
    // Largest reply (all its lines with their CR LF) the reader accepts (see ReplyReader).
    static constexpr std::size_t kMaxReplySize = ReplyReader::kMaxReplySize;

    // Opens no connection. A null name is a programming error (reported as "smtp/client"), then taken as
    // an empty name (whose Connect fails with "Unable to connect to server").
    SmtpClient(TextRef serverName, int port);
    // The same over a transport of the caller's choosing (tests); a null transport is a programming error,
    // then a TCP socket is used.
    SmtpClient(TextRef serverName, int port, std::unique_ptr<Transport> transport);
    // Disconnect() first: a client destroyed while connected sends QUIT and waits (bounded) for the reply.
    virtual ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    // Opens the session: connection, greeting 220, "HELO <our name>" (HeloName), reply 250. Returns true at once,
    // doing nothing, when already connected. On failure the connection is closed and no buffer is held;
    // see the error contract above for the texts.
    bool Connect();

    // Ends the session: "QUIT", reply 221, then closes the connection whatever the reply. True at once when
    // not connected. False when the reply was not 221 or could not be read; the session is closed all the
    // same.
    bool Disconnect();

    // Sends one message (RFC 5321 section 3.3): checks the session, PrepareMessage, TransmitMessage.
    // True when the server accepted the message with 250 after the end of data. Never changes the session
    // state. A null message is a programming error, then false (lastError untouched).
    bool SendMessage(MailMessage* message);

    // Escaped body as it goes on the wire (see DotEscaper); the message is not changed.
    static std::string EscapeBody(const MailMessage& message);

    std::string GetServerName() const { return serverName_; }
    int GetPort() const { return port_; }
    // True from a successful Connect until Disconnect, unless the connection has been given up since (a
    // time-out, a broken or cancelled connection, an over-long reply): then the next Connect opens a new
    // session, and Disconnect only releases what is held.
    bool IsConnected() const;
    // Takes effect at the next Connect; an open session is not touched. A null name changes nothing
    // (after the programming-error report).
    void SetServer(TextRef serverName, int port);

    // TLS for the next Connect; an open session is not touched. `settings` say what to trust (see
    // TlsSettings in postrix/tls/settings.h); the server is verified against the name given to the
    // constructor or SetServer. The files the settings name are read now, by OpenSSL
    // (postrix/openssl/engine.h), once for every session of this client; settings that cannot be used
    // fail the next Connect when TLS starts (kHandshakeFailed, SmtpFailure::NoSecureSession) with the
    // words of the problem.
    void SetTls(TlsMode mode, TlsSettings settings = {});
    // The same with a context made beforehand (TlsEngine::MakeContext), e.g. when the settings were
    // checked before connecting, or by a TLS library the program loads itself. A null `context` with a
    // mode other than Off fails the next Connect when TLS starts, as unusable settings do.
    void SetTls(TlsMode mode, std::shared_ptr<const TlsContext> context);
    TlsMode GetTlsMode() const { return tlsMode_; }
    // The extensions the server announced in its last reply to EHLO on this session (after STARTTLS, only
    // those announced over TLS); empty after HELO or before Connect.
    const EhloExtensions& GetExtensions() const { return extensions_; }

    // Tells the client that Disconnect is the next call after the next SendMessage. When the server offers
    // PIPELINING (RFC 2920 section 3.1), QUIT then leaves in the same write as the end of the data, saving a
    // round trip, and Disconnect only reads its reply; otherwise nothing changes. Either way Disconnect
    // returns what it always does. Holds for that one message, sent or not.
    void EndSessionAfterNextMessage() { endSessionAfterMessage_ = true; }
    // True while the session runs over TLS; GetTlsInfo() then tells its protocol, cipher and the server
    // certificate's subject and SHA-256 fingerprint.
    bool IsSecure() const { return secure_; }
    const TlsSessionInfo& GetTlsInfo() const { return tlsInfo_; }

    // Log in as `user` with `secret` (a password, or an OAuth2 access token for XOAUTH2 and OAUTHBEARER) at
    // the next Connect, with a mechanism `choice` allows (see the top of this file). The secret is kept,
    // wiped when released, until one AUTH exchange has used it, whether that succeeded or not: a later
    // session that should log in again needs it set again. An empty `user` turns logging in off.
    void SetCredentials(std::string user, Secret secret, AuthChoice choice = AuthChoice::Auto);
    // The same with the secret fetched only once the session has shown that the server is the one meant:
    // `supplier` is called once, on the thread of Connect, after TLS is established and the certificate
    // verified, and after a mechanism `choice` allows was found among those offered, just before AUTH.
    // A session that fails earlier (no STARTTLS offered, a certificate refused, no TLS, no mechanism)
    // never calls it, so that a password manager it runs is never asked on behalf of an unverified
    // server. When it gives a problem the session ends with QUIT and "Secret not available"
    // (SmtpFailure::SecretUnavailable), the problem as the detail. Like a secret, it is used up by the
    // one exchange it was called for.
    void SetCredentials(std::string user, SecretSupplier supplier, AuthChoice choice = AuthChoice::Auto);
    // The mechanism of the last AUTH exchange begun, if any.
    std::optional<AuthMechanism> GetAuthMechanism() const { return authMechanism_; }

    // Hands every line of the dialogue to `sink` as it happens: each command as sent (before it is written),
    // each reply line as it is read. Message data is never shown: it appears as one Sent line
    // "<message data: N bytes>" (the bytes written before the final "." CR LF, after dot handling: the SIZE
    // value, when the server takes SIZE) followed by ".". Commands that carry a secret appear in a form with
    // the secret replaced. The sink must not call back into this client. An empty sink (the default) turns
    // the trace off.
    void SetTrace(TraceSink sink) { trace_ = std::move(sink); }

    // The name HELO or EHLO gives (RFC 5321 section 4.1.4): the one set here when not empty (the settings key
    // "helo" maps here; the caller answers for its form), else the host's fully qualified domain name,
    // else the address literal of our end of the connection ("[192.0.2.1]", "[IPv6:2001:db8::1]"), else
    // the short host name. Takes effect at the next Connect.
    void SetHeloName(std::string name) { heloName_ = std::move(name); }
    std::string HeloName() const;
    // With `always`, a session without TLS greets with EHLO too, and uses the extensions the server
    // offers; a server that refuses EHLO with 5xx gets HELO (RFC 5321 section 3.2). Without it (the
    // default), such a session greets with HELO alone. Takes effect at the next Connect.
    void SetAlwaysEhlo(bool always) { alwaysEhlo_ = always; }

    // Delivery status notifications (RFC 3461) for the messages sent from now on: sent as MAIL and RCPT
    // parameters (DsnMailParameters, DsnRcptParameters) where the server offers DSN, left out where it does
    // not (the trace then says so). The ENVID is the message's Message-ID (EnvelopeIdOf of
    // MailMessage::messageId, once composed; none when that is empty). An empty request (the default)
    // asks for nothing. A session without TLS needs SetAlwaysEhlo to learn whether DSN is offered.
    void SetDsn(const DsnRequest& request) { dsn_ = request; }
    const DsnRequest& GetDsn() const { return dsn_; }
    // True when the session's server offers DSN, so that a request set with SetDsn is sent.
    bool DsnOffered() const { return extensions_.Has("DSN"); }

    // Sets every wait of the session to `every` (the settings key "timeout" maps here).
    void SetTimeout(std::chrono::milliseconds every);
    void SetTimeouts(const SmtpTimeouts& waits) { timeouts_ = waits; }
    const SmtpTimeouts& GetTimeouts() const { return timeouts_; }

    // May be called from another thread: the call of this client in progress (Connect, SendMessage or
    // Disconnect) fails at once at its next wait (a read or write with "Socket Error", a connect with
    // "Unable to connect to server") and the connection is shut down. A cancel holds until that call has
    // returned: made while no call is running (just before the call it was meant for), it stops the next
    // one. A later Disconnect still releases everything.
    void Cancel();

    // The last failure and the last reply read, as one value (see the error contract above).
    const SmtpError& GetLastError() const { return lastError_; }
    std::string GetLastErrorText() const { return lastError_.text; }
    // Code of the last complete reply read (0 if none was read yet or it began with no number).
    int GetLastReplyCode() const { return lastError_.reply.code; }
    // That whole reply, its lines joined by "\n", without CR LF; the server's bytes as they came.
    std::string GetLastReplyText() const { return lastError_.reply.Text(); }
    SmtpFailure GetLastFailure() const { return lastError_.kind; }
    // The answers to the RCPT commands of the last message that got as far as RCPT, in the order sent:
    // a refused recipient does not stop the message, so this is where its refusal can be found.
    const std::vector<RecipientReply>& GetRecipientReplies() const { return recipientReplies_; }
    // The greeting, the reply to the end of data, the timings and the round trips of the session opened by the
    // last Connect (see SessionFacts); kept after Disconnect and after a failed Connect, until the next
    // Connect.
    const SessionFacts& GetSessionFacts() const { return facts_; }
    // One line for the user about the last failure, e.g. "connect to 127.0.0.1 port 25: Connection refused",
    // "no reply to MAIL within 300 s", "server closed the connection"; control bytes of the server are
    // shown as "?".
    std::string GetLastFailureDetail() const { return lastError_.detail; }

protected:
    // Recipient check ("No Recipients" unless the To list has one), header check ("Invalid header"), the
    // addresses fitted to what the server takes (SMTPUTF8, or A-labels: see the top of this file) and the
    // message's ComposeForStreaming(): a body made of files is read while it is sent, a piece at a time,
    // never held whole (a MimeMessage with attachments then leaves bodyText empty).
    virtual bool PrepareMessage(MailMessage& message);
    // The mail transaction: envelope check ("Invalid address"), MAIL, RCPT for To, Cc, Bcc in list order
    // (a refused RCPT is recorded; when none was accepted the transaction ends there, without DATA), DATA,
    // the data and the end of data, reply 250.
    // After the 354 the wire carries the header and the body, each dot-escaped (for a header whose lines
    // all end in CR LF and none begins with "." that is the header unchanged), then "." CR LF, which ends the
    // data (RFC 5321 section 4.1.1.4); a CR LF goes before it only when the data does not end in one already
    // (EndOfData), so the composed message, whose body ends in CR LF, arrives with no empty line added.
    // The body (OpenBody) is measured before MAIL and read again while it is sent; exactly the measured
    // bytes go before the "." (see "Message body unreadable" above).
    virtual bool TransmitMessage(MailMessage& message);

    // Reads one complete reply (see ReplyReader), waiting at most `timeout`, and checks it against `step`
    // (see StepAccepts): true when the dialogue goes on. See the error contract for the failures.
    bool ReadReply(SmtpStep step, std::chrono::milliseconds timeout);

private:
    // Records a failure: text, kind and detail; the reply read stays, a server's error report is dropped.
    void Fail(std::string text, SmtpFailure kind, std::string detail);
    // One line to the trace sink, if there is one.
    void Trace(TraceEvent event, std::string_view line) const;
    // Sends `text` and traces it: as `traceAs` when that is not empty (a command holding a secret must
    // never reach the trace), else as the text without its CR LF.
    bool Send(std::string_view text, SmtpStep step, std::string_view traceAs = {});
    // Sends `text` without tracing it. A write that fails (time-out, cancel, broken connection) fails the
    // step and drops the connection; a reply that had already arrived may explain it, never undo it.
    bool Write(std::string_view text, SmtpStep step);
    // After a failed write: takes, without waiting, a reply that had already arrived, and names it in
    // `why` (a refusal, 4xx or 5xx, becomes the step's failure with its code).
    void ExplainWriteFailure(SmtpStep step, FailureCause& why);
    class CancelSpan;
    // One step of the dialogue: sends `text` (unless it went ahead in a pipelined group) and reads its reply.
    bool Command(std::string_view text, SmtpStep step);
    // Reads the reply of `step` within the step's time-out.
    bool ReadStepReply(SmtpStep step);
    // The data after the 354 and the end-of-data marker; with `thenQuit` QUIT follows in the same write and
    // is left for Disconnect to read the reply of.
    // Exactly `measured` bytes go before the final "." (MeasureData); a body that fails or comes to another
    // size is abandoned before it: the connection is dropped, and nothing is delivered.
    bool SendData(const MailMessage& message, std::uint64_t measured, bool thenQuit);
    // The pipelined parts (pipelining.cpp). SendEnvelopeAhead writes MAIL, every RCPT and DATA in one
    // write; the steps of TransmitMessage then find their commands sent and only read the replies.
    // AbandonCommandsAhead reads the replies still owed when a message fails with commands out, answers a
    // 354 among them with the end of data alone, keeps the failure as it was, and returns false.
    bool SendEnvelopeAhead(const std::string& mailCommand, const std::vector<std::string>& rcptCommands);
    bool AbandonCommandsAhead();
    // Internationalised addresses (international.cpp): decides whether the message goes with SMTPUTF8,
    // or makes the message's internationalised domains A-labels; fails when neither can carry an address.
    bool FitAddressesToServer(MailMessage& message);
    // EHLO, or HELO after EHLO refused over TLS (see the top of this file).
    bool Hello();
    // The TLS steps of Connect (starttls.cpp); each fails the step as the contract says.
    bool OpenTlsSession();
    bool StartTlsStep();
    // The AUTH step of Connect (auth.cpp); uses up the secret.
    bool Authenticate();
    // Sends one line made of `parts` and CR LF, built in wiped memory, traced as `traceAs`; reads its reply.
    bool SecretCommand(std::initializer_list<std::string_view> parts, std::string_view traceAs, SmtpStep step);
    // Ends a session that is refused before it began: QUIT and its reply, keeping the failure that led here.
    void QuitKeepingFailure();
    // After the RCPT commands: true when the server accepted at least one recipient; otherwise
    // `firstRefusal` becomes the failure (none: the connection broke, and its failure stands).
    bool AnyRecipientAccepted(const std::optional<SmtpError>& firstRefusal);
    // Gives up a connection whose conversation is out of step; later reads and writes fail at once with
    // "Socket Error", keeping `cause` as the reason.
    void DropConnection(FailureCause cause);
    bool FailIfDropped();
    void CloseSession();

    SmtpError lastError_;  // text "OK" until the first failure, never reset by a success
    bool connected_ = false;
    int port_ = 25;
    std::string serverName_;
    std::string heloName_;  // empty: chosen at each Connect
    std::unique_ptr<Transport> socket_;
    ReplyReader replies_;  // prepared from Connect until Disconnect or a failing Connect
    SmtpTimeouts timeouts_;
    std::vector<RecipientReply> recipientReplies_;
    std::optional<FailureCause> dropCause_;  // why the connection was given up, while it is
    TlsMode tlsMode_ = TlsMode::Off;
    std::shared_ptr<const TlsContext> tlsContext_;
    bool secure_ = false;
    TlsSessionInfo tlsInfo_;
    EhloExtensions extensions_;
    std::string authUser_;  // empty: no login
    Secret authSecret_;
    SecretSupplier authSupplier_;  // when set, gives authSecret_ just before AUTH
    // The secret's forms once a login has used it, hidden in whatever of the server's the session shows.
    SecretScrub scrub_;
    AuthChoice authChoice_ = AuthChoice::Auto;
    std::optional<AuthMechanism> authMechanism_;
    TraceSink trace_;
    CommandGroup ahead_;  // commands written ahead of their replies (PIPELINING)
    bool endSessionAfterMessage_ = false;
    bool alwaysEhlo_ = false;
    SessionFacts facts_;
    RoundTripCounter roundTrip_;
    DsnRequest dsn_;
    bool smtpUtf8_ = false;      // the message being sent goes with SMTPUTF8
    bool ehloAnswered_ = false;  // the session's greeting was EHLO, answered with 250
};

}  // namespace postrix
