#include "postrix/delivery/delivery.h"

#include <string>
#include <utility>

#include "postrix/delivery/checkedmessage.h"
#include "postrix/delivery/runmessage.h"
#include "postrix/mail/idna.h"
#include "postrix/mail/mailbox.h"
#include "postrix/report/console.h"
#include "postrix/report/trace.h"
#include "postrix/smtp/client.h"

namespace postrix {

namespace {

// True when an address of `message` holds UTF-8 (RFC 6531): what SMTPUTF8 carries, or A-labels stand in for.
bool HasInternationalAddress(const MailMessage& message) {
    if (HoldsNonAscii(EnvelopeAddress(message.sender))) return true;
    for (const std::vector<Recipient>* list : {&message.toList, &message.ccList, &message.bccList}) {
        for (const Recipient& recipient : *list) {
            if (HoldsNonAscii(recipient.address)) return true;
        }
    }
    return false;
}

// One session that sends `message`, set up as `settings` say.
DeliveryReport Deliver(RunSettings& settings, MailMessage& message, bool alwaysEhlo) {
    SmtpClient client(settings.serverName, settings.port);
    const bool loginAsked = !settings.user.empty();
    SetUpClient(client, settings, alwaysEhlo || HasInternationalAddress(message));
    if (!client.Connect()) {
        DeliveryReport report = DescribeFailure(client);
        report.session = RecordSession(client, &message, loginAsked, false);
        return report;
    }
    if (settings.dsn.Requested() && !client.DsnOffered()) {
        Diagnose("warning: " + settings.serverName +
                 " does not offer DSN (RFC 3461): the message goes without the delivery status notifications "
                 "asked for");
    }
    // Disconnect follows at once, so QUIT may go with the end of the data (PIPELINING).
    client.EndSessionAfterNextMessage();
    DeliveryReport report = client.SendMessage(&message) ? DescribeSuccess(client) : DescribeFailure(client);
    // The session is ended either way; a failed QUIT does not undo an accepted message.
    client.Disconnect();
    report.session = RecordSession(client, &message, loginAsked, true);
    return report;
}

}  // namespace

void SetUpClient(SmtpClient& client, RunSettings& settings, bool alwaysEhlo) {
    if (settings.timeout) client.SetTimeout(*settings.timeout);
    client.SetHeloName(settings.heloName);
    // A plain session keeps HELO unless asked for EHLO or a setting needs an extension: only EHLO learns
    // what the server offers.
    client.SetAlwaysEhlo(alwaysEhlo || settings.ehlo || settings.dsn.Requested());
    client.SetDsn(settings.dsn);
    client.SetTls(settings.tlsMode, settings.tlsContext);
    if (settings.passwordSupplier) {
        client.SetCredentials(settings.user, std::move(settings.passwordSupplier), settings.auth);
        settings.passwordSupplier = nullptr;
    } else if (!settings.user.empty()) {
        client.SetCredentials(settings.user, std::move(settings.password), settings.auth);
    }
    if (settings.verbose) {
        client.SetTrace(ShowTraceLine);
        ShowTraceLine(TraceEvent::Note,
                      "connecting to " + settings.serverName + " port " + std::to_string(settings.port));
    }
}

std::optional<DeliveryReport> ComposeRunMessage(RunSettings& settings, CheckedMessage& message) {
    FillMessage(message, settings);
    // Composed and measured before connecting: a file that cannot be opened or read fails the run with
    // nothing sent. The files are read again while they are sent; one that changes by then ends the
    // session before the end of data (SmtpFailure::BodyUnreadable, an InputFailure).
    std::string problem;
    switch (message.ComposeWhole(problem)) {
    case CheckedMessage::Fault::None: return std::nullopt;
    case CheckedMessage::Fault::Missing: return DeliveryReport{Outcome::InputMissing, {problem}, {}, {}};
    case CheckedMessage::Fault::ReadFailed: return DeliveryReport{Outcome::InputFailure, {problem}, {}, {}};
    }
    return std::nullopt;
}

DeliveryReport DeliverRunMessage(RunSettings& settings, CheckedMessage& message) {
    return Deliver(settings, message, false);
}

DeliveryReport DeliverGivenMessage(RunSettings& settings, MailMessage& message) {
    return Deliver(settings, message, true);
}

}  // namespace postrix
