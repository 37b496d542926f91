// SmtpError: what SmtpClient says about its last failure, as one value (see the error contract at the top
// of postrix/smtp/client.h for every text and kind).
#pragma once

#include <string>
#include <string_view>

#include "postrix/smtp/reply.h"

namespace postrix {

// What kind of failure last wrote GetLastErrorText().
enum class SmtpFailure {
    None,
    InvalidArgument,    // "Invalid address", "No Recipients", "Must be connected"
    Resources,          // memory, socket creation
    NameResolution,     // the server name has no address
    NameLookupFailed,   // the resolver could not answer now (no name server reachable): worth another try
    Connect,            // refused or unreachable
    Timeout,            // a connect, read or write wait ran out
    ConnectionLost,     // closed, reset, socket error, over-long reply, cancelled
    Reply,              // a complete reply with an unexpected code; GetLastReplyCode() tells it
    MessageTooLarge,    // the message is larger than the server's announced SIZE limit (RFC 1870); nothing sent
    NoSecureSession,    // TLS was asked for and could not be had: STARTTLS not offered or refused with 5xx,
                        // handshake failed, certificate not accepted, data injected after STARTTLS; or
                        // credentials were to be sent over a session without TLS
    NoAuthMechanism,    // the server offers no AUTH, or none of the mechanisms allowed, or none that can
                        // carry these credentials
    AuthRefused,        // the server refused the credentials with a 5xx reply; GetLastReplyCode() tells it
    NeedsSmtpUtf8,      // an address holds UTF-8 in its local part, and the server does not offer SMTPUTF8
                        // (RFC 6531); nothing sent
    BodyUnreadable,     // a file the message body is read from could not be read, or changed between the
                        // measure and the send; the detail names it. Before MAIL nothing was sent; during
                        // the data the connection was dropped without the end of data: nothing delivered
    SecretUnavailable,  // the secret of a login was to be fetched just before AUTH (SmtpClient::SetCredentials
                        // with a supplier) and could not be: a password command failed; nothing of the
                        // credentials was sent, and the session ended with QUIT
    ProtocolViolation,  // a complete reply that is no SMTP reply: its first line does not begin with a
                        // three-digit code (SmtpReply::HasReplyCode); the text is that of Reply, with the
                        // code a "%d" scan makes of it (0 when none)
};

// True for the failures that are a complete reply the step did not expect (Reply, ProtocolViolation):
// the server answered, and the conversation is still in step.
constexpr bool IsReplyFailure(SmtpFailure kind) {
    return kind == SmtpFailure::Reply || kind == SmtpFailure::ProtocolViolation;
}

// A failure's kind and its line for a person, before it becomes the client's error: what a failed read or
// write, or a connection given up, comes to.
struct FailureCause {
    SmtpFailure kind = SmtpFailure::None;
    std::string detail;
};

struct SmtpError {
    SmtpFailure kind = SmtpFailure::None;
    // GetLastErrorText(): "OK" until the first failure, e.g. "Socket Error", "550:SMTP server error".
    std::string text = "OK";
    // One line for a person (GetLastFailureDetail()); control bytes of the server shown as "?".
    std::string detail;
    // The last complete reply read, whether it failed a step or not (GetLastReplyCode(),
    // GetLastReplyText()); empty, with code 0, before the first.
    SmtpReply reply;
    // The error report the server sent in a 334 during an XOAUTH2 or OAUTHBEARER exchange that then
    // failed (RFC 7628 section 3.2.2: a JSON document), decoded from base64, with any quoted form of the
    // secret shown as "(hidden)"; empty for every other failure.
    std::string serverErrorReport;
};

// The texts of SmtpError::text that more than one step gives (see the error contract in
// postrix/smtp/client.h).
inline constexpr const char* kSocketError = "Socket Error";
inline constexpr const char* kMustBeConnected = "Must be connected";
inline constexpr const char* kNoRecipients = "No Recipients";
inline constexpr const char* kNoStartTls = "Server does not offer STARTTLS";
inline constexpr const char* kDataAfterStartTls = "Unexpected data after STARTTLS";
inline constexpr const char* kHandshakeFailed = "TLS handshake failed";
inline constexpr const char* kBodyUnreadable = "Message body unreadable";
inline constexpr const char* kSecretUnavailable = "Secret not available";

// The server's words, or a caller's address, fit for one line of a failure detail (TerminalLine): cut
// after 200 bytes with "...", each LF written as a space, control bytes shown as "?".
std::string DetailText(std::string_view text);

}  // namespace postrix
