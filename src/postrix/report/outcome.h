// How a run ends: its outcome, the exit status each outcome gives (sysexits.h, as mail tools use them), and
// what a delivery's result from SmtpClient becomes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "postrix/report/sessionrecord.h"
#include "postrix/smtp/client.h"

namespace postrix {

enum class Outcome {
    Sent,
    HelpShown,
    VersionShown,
    DryRunShown,
    LoggedIn,       // --login stored the first OAuth2 tokens
    Probed,         // --probe opened a session (and logged in, when the settings say to)
    Queued,         // the message waits safely in the queue for the runner (queue=auto or always)
    QueueDone,      // the queue was listed, flushed or changed as asked
    OutputFailure,  // standard output could not take what was written to it
    UsageError,
    InputMissing,  // a text file or an attachment that cannot be read
    InputFailure,  // an attachment that could be opened but not read whole, or that changed while it was sent
    SettingsError,
    InvalidRecipient,
    InvalidMessage,      // an attachment name or a text the message cannot carry as it is (MessageProblem), or
                         // a message given whole (the sendmail form) that cannot be sent as it is
    PermanentFailure,    // the server refused with a 5xx reply
    NoSecureSession,     // TLS was asked for and could not be had
    NoAuthMechanism,     // the server offers no way to log in that the settings allow
    CredentialsRefused,  // the server refused the login with a 5xx reply
    PartlyRefused,       // the message was accepted for some recipients and refused for others
    UnknownHost,
    TemporaryFailure,  // everything else that kept the message from being accepted
    StartupFailure,
};

// The process's exit status for `outcome`: 0 for every success, the sysexits.h value of each failure,
// -1 (255) when the process could not start its work. An outcome the table lacks gives EX_SOFTWARE.
int ExitStatusOf(Outcome outcome);

// The outcome of a refusal by the first digit of its reply code (RFC 5321 section 4.2.1): 4 says the same
// may work later (TemporaryFailure), 5 says it will not (PermanentFailure). A code of neither class (none
// read, or a reply that makes no sense where it came) is temporary: nothing says trying again is pointless.
Outcome OutcomeOfReply(int code);

// What became of a delivery: the outcome and the diagnostic lines for standard error.
struct DeliveryReport {
    Outcome outcome = Outcome::Sent;
    std::vector<std::string> diagnostics;
    std::string serverErrorReport;         // a refused OAuth login's error report (SmtpError::serverErrorReport)
    std::optional<SessionRecord> session;  // what the session showed, when one was tried (--report, --probe)
};

// After Connect or SendMessage failed: the outcome of `client`'s failure and one diagnostic line, its error
// text followed by what the server said or the failure detail. When every recipient was refused, the line
// names each refusal, and the outcome is the first refusal's, or temporary when any refusal is. The
// server's words are cut at 200 bytes and made terminal-safe (TerminalLine).
// A secret that could not be fetched just before AUTH (SmtpFailure::SecretUnavailable) is SettingsError,
// its line the failure detail alone.
DeliveryReport DescribeFailure(const SmtpClient& client);

// After an accepted message: Sent, or PartlyRefused with one line per recipient the server refused.
DeliveryReport DescribeSuccess(const SmtpClient& client);

}  // namespace postrix
