#include "postrix/report/outcome.h"

#include <sysexits.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "postrix/smtp/error.h"
#include "postrix/text/terminaltext.h"

namespace postrix {

namespace {

// The one place where outcomes become exit statuses; the values are those mail tools use (sysexits.h).
struct ExitStatusRow {
    Outcome outcome;
    int status;
};
constexpr ExitStatusRow kExitStatus[] = {
    {Outcome::Sent, EX_OK},
    {Outcome::HelpShown, EX_OK},
    {Outcome::VersionShown, EX_OK},
    {Outcome::DryRunShown, EX_OK},
    {Outcome::LoggedIn, EX_OK},
    {Outcome::Probed, EX_OK},
    // As sendmail after it accepts a message: the message is safe on disk, and delivering it is the queue's.
    {Outcome::Queued, EX_OK},
    {Outcome::QueueDone, EX_OK},
    {Outcome::OutputFailure, EX_IOERR},
    {Outcome::UsageError, EX_USAGE},
    {Outcome::InputMissing, EX_NOINPUT},
    {Outcome::InputFailure, EX_IOERR},
    {Outcome::SettingsError, EX_CONFIG},
    {Outcome::InvalidRecipient, EX_DATAERR},
    {Outcome::InvalidMessage, EX_DATAERR},
    {Outcome::PermanentFailure, EX_UNAVAILABLE},
    // Neither success nor a failure to retry: a retry would send the message again to those who have it.
    {Outcome::PartlyRefused, EX_NOUSER},
    {Outcome::UnknownHost, EX_NOHOST},
    {Outcome::NoSecureSession, EX_PROTOCOL},
    {Outcome::NoAuthMechanism, EX_PROTOCOL},
    {Outcome::CredentialsRefused, EX_NOPERM},
    {Outcome::TemporaryFailure, EX_TEMPFAIL},
    {Outcome::StartupFailure, -1},
};

struct ReplyClassRow {
    int firstDigit;
    Outcome outcome;
};
constexpr ReplyClassRow kReplyClassOutcome[] = {
    {4, Outcome::TemporaryFailure},
    {5, Outcome::PermanentFailure},
};

// A server's words for the diagnostic line: cut when long, and safe for the terminal (see TerminalLine).
std::string ServerText(std::string_view reply) { return TerminalLine(reply, 200, " / "); }

std::string RefusalText(const RecipientReply& recipient) {
    return "recipient <" + recipient.address + "> was refused: \"" + ServerText(recipient.text) + "\"";
}

}  // namespace

int ExitStatusOf(Outcome outcome) {
    for (const ExitStatusRow& row : kExitStatus) {
        if (row.outcome == outcome) return row.status;
    }
    return EX_SOFTWARE;
}

Outcome OutcomeOfReply(int code) {
    for (const ReplyClassRow& row : kReplyClassOutcome) {
        if (code >= 100 && code <= 599 && code / 100 == row.firstDigit) return row.outcome;
    }
    return Outcome::TemporaryFailure;
}

DeliveryReport DescribeFailure(const SmtpClient& client) {
    DeliveryReport report;
    const SmtpFailure kind = client.GetLastFailure();
    const auto& recipients = client.GetRecipientReplies();
    const bool everyRecipientRefused =
        IsReplyFailure(kind) && !recipients.empty() &&
        std::none_of(recipients.begin(), recipients.end(), [](const RecipientReply& r) { return r.accepted; });

    std::string text = client.GetLastErrorText();
    if (kind == SmtpFailure::SecretUnavailable) {
        // The secret's own source failed (a password command): a problem of the settings, named in the
        // supplier's words alone, as when it is found before connecting.
        report.outcome = Outcome::SettingsError;
        report.diagnostics.push_back(client.GetLastFailureDetail());
        return report;
    }
    if (everyRecipientRefused) {
        // The failure is the first refusal; a recipient refused only for now, as greylisting does, makes
        // the whole worth another try, so any temporary refusal makes the outcome temporary.
        report.outcome = OutcomeOfReply(recipients.front().code);
        for (std::size_t i = 0; i < recipients.size(); ++i) {
            text += i == 0 ? ": " : "; ";
            text += RefusalText(recipients[i]);
            if (OutcomeOfReply(recipients[i].code) == Outcome::TemporaryFailure) {
                report.outcome = Outcome::TemporaryFailure;
            }
        }
    } else if (IsReplyFailure(kind) || kind == SmtpFailure::AuthRefused) {
        text += ": the server replied \"" + ServerText(client.GetLastReplyText()) + "\"";
        // The OAuth mechanisms' refusals come with a report of what was wrong with the token.
        const std::string& errorReport = client.GetLastError().serverErrorReport;
        if (!errorReport.empty()) text += ServerText("; its error report: " + DetailText(errorReport));
        report.serverErrorReport = errorReport;
        report.outcome =
            kind == SmtpFailure::AuthRefused ? Outcome::CredentialsRefused : OutcomeOfReply(client.GetLastReplyCode());
    } else {
        const std::string detail = client.GetLastFailureDetail();
        if (!detail.empty()) text += ": " + detail;
        // A message over the size the server announced is refused before it is sent: trying again
        // cannot help.
        report.outcome = kind == SmtpFailure::NameResolution    ? Outcome::UnknownHost
                         : kind == SmtpFailure::NoSecureSession ? Outcome::NoSecureSession
                         : kind == SmtpFailure::MessageTooLarge ? Outcome::PermanentFailure
                         // An address only SMTPUTF8 carries cannot go to this server, now or later.
                         : kind == SmtpFailure::NeedsSmtpUtf8   ? Outcome::PermanentFailure
                         : kind == SmtpFailure::NoAuthMechanism ? Outcome::NoAuthMechanism
                         : kind == SmtpFailure::BodyUnreadable  ? Outcome::InputFailure
                                                                : Outcome::TemporaryFailure;
    }
    report.diagnostics.push_back(std::move(text));
    return report;
}

DeliveryReport DescribeSuccess(const SmtpClient& client) {
    DeliveryReport report;
    for (const RecipientReply& recipient : client.GetRecipientReplies()) {
        if (recipient.accepted) continue;
        report.outcome = Outcome::PartlyRefused;
        report.diagnostics.push_back(RefusalText(recipient));
    }
    return report;
}

}  // namespace postrix
