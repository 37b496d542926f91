#include "postrix/cli/delivery.h"

#include <string>
#include <utility>

#include "postrix/cli/checkedmessage.h"
#include "postrix/cli/runmessage.h"
#include "postrix/cli/trace.h"
#include "postrix/smtp/client.h"

namespace postrix {

namespace {

// One session that sends `message`, set up as `settings` say.
DeliveryReport Deliver(RunSettings& settings, MailMessage& message, bool alwaysEhlo) {
    SmtpClient client(settings.serverName, settings.port);
    if (settings.timeout) client.SetTimeout(*settings.timeout);
    client.SetHeloName(settings.heloName);
    client.SetAlwaysEhlo(alwaysEhlo);
    client.SetTls(settings.tlsMode, settings.tls);
    if (!settings.user.empty()) client.SetCredentials(settings.user, std::move(settings.password), settings.auth);
    if (settings.verbose) {
        client.SetTrace(ShowTraceLine);
        ShowTraceLine(TraceEvent::Note,
                      "connecting to " + settings.serverName + " port " + std::to_string(settings.port));
    }

    if (!client.Connect()) return DescribeFailure(client);
    // Disconnect follows at once, so QUIT may go with the end of the data (PIPELINING).
    client.EndSessionAfterNextMessage();
    const DeliveryReport report = client.SendMessage(&message) ? DescribeSuccess(client) : DescribeFailure(client);
    // The session is ended either way; a failed QUIT does not undo an accepted message.
    client.Disconnect();
    return report;
}

}  // namespace

DeliveryReport DeliverMessage(RunSettings& settings) {
    CheckedMessage message;
    FillMessage(message, settings);
    // Composed and measured before connecting: a file that cannot be opened or read fails the run with
    // nothing sent. The files are read again while they are sent; one that changes by then ends the
    // session before the end of data (SmtpFailure::BodyUnreadable, an InputFailure).
    std::string problem;
    switch (message.ComposeWhole(problem)) {
    case CheckedMessage::Fault::None: break;
    case CheckedMessage::Fault::Missing: return {Outcome::InputMissing, {problem}, {}};
    case CheckedMessage::Fault::ReadFailed: return {Outcome::InputFailure, {problem}, {}};
    }
    return Deliver(settings, message, false);
}

DeliveryReport DeliverGivenMessage(RunSettings& settings, MailMessage& message) {
    return Deliver(settings, message, true);
}

}  // namespace postrix
