#include "postrix/cli/dryrun.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "postrix/cli/console.h"
#include "postrix/cli/runmessage.h"
#include "postrix/mail/mailbox.h"
#include "postrix/smtp/commands.h"
#include "postrix/text/terminaltext.h"

namespace postrix {

Outcome ShowMessage(RunSettings& settings) {
    MimeMessage message;
    FillMessage(message, settings);
    message.Compose();

    // The envelope exactly as a session would send it, one command a line.
    const auto asLine = [](std::string command) {
        command.resize(command.size() - 2);  // the command's CR LF
        return command + "\n";
    };
    std::string envelope = asLine(MailCommand(EnvelopeAddress(message.sender), std::nullopt));
    for (const std::string& address : EnvelopeRecipients(message)) envelope += asLine(RcptCommand(address));
    std::fputs(TerminalLine(envelope, envelope.size(), "\n").c_str(), stderr);

    // Written as bytes: the text may hold anything but NUL, and a large one should not be copied again.
    const bool written =
        std::fwrite(message.headerText.data(), 1, message.headerText.size(), stdout) == message.headerText.size() &&
        std::fwrite(message.bodyText.data(), 1, message.bodyText.size(), stdout) == message.bodyText.size() &&
        std::fflush(stdout) == 0;
    if (!written) {
        Diagnose(std::string("cannot write the message to standard output: ") + std::strerror(errno));
        return Outcome::OutputFailure;
    }
    return Outcome::DryRunShown;
}

}  // namespace postrix
