#include "postrix/delivery/dryrun.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "postrix/delivery/runmessage.h"
#include "postrix/mail/mailbox.h"
#include "postrix/report/console.h"
#include "postrix/smtp/commands.h"
#include "postrix/text/terminaltext.h"

namespace postrix {

Outcome ShowMessage(RunSettings& settings) {
    MimeMessage message;
    message.wholeFilesOnly = true;
    FillMessage(message, settings);
    message.ComposeForStreaming();

    // The envelope exactly as a session would send it, one command a line.
    const auto asLine = [](std::string command) {
        command.resize(command.size() - 2);  // the command's CR LF
        return command + "\n";
    };
    std::string envelope = asLine(MailCommand(EnvelopeAddress(message.sender), std::nullopt));
    for (const std::string& address : EnvelopeRecipients(message)) envelope += asLine(RcptCommand(address));
    std::fputs(TerminalLine(envelope, envelope.size(), "\n").c_str(), stderr);

    // Written as bytes, a piece at a time: the text may hold anything but NUL, and a large attachment is
    // never held whole.
    const auto write = [](std::string_view bytes) {
        return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    };
    bool written = write(message.headerText);
    const std::unique_ptr<BodySource> body = message.OpenBody();
    std::string piece;
    for (bool more = true; more && written;) {
        piece.clear();
        more = body->Next(piece);
        written = write(piece);
    }
    written = written && std::fflush(stdout) == 0;
    if (!written) {
        Diagnose(std::string("cannot write the message to standard output: ") + std::strerror(errno));
        return Outcome::OutputFailure;
    }
    if (body->GetFault() != BodySource::Fault::None) {
        // What was written is no whole message; the diagnostic says so.
        Diagnose(body->Problem() + "; the message shown is incomplete");
        return body->GetFault() == BodySource::Fault::Missing ? Outcome::InputMissing : Outcome::InputFailure;
    }
    return Outcome::DryRunShown;
}

}  // namespace postrix
