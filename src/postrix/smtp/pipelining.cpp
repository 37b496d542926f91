// The pipelined steps of SmtpClient (RFC 2920): the envelope written in one piece, and what is owed to the
// server when a message fails while commands are still out. Kept apart from client.cpp, which reads as the
// dialogue itself; there a step whose command went ahead only reads its reply.
#include <string>
#include <vector>

#include "postrix/smtp/client.h"

namespace postrix {

bool SmtpClient::SendEnvelopeAhead(const std::string& mailCommand, const std::vector<std::string>& rcptCommands) {
    // RFC 2920 section 3.1: MAIL and RCPT may stand anywhere in a group, DATA only last, since what follows
    // it depends on its reply.
    std::vector<std::string> group{mailCommand};
    group.insert(group.end(), rcptCommands.begin(), rcptCommands.end());
    group.emplace_back("DATA\r\n");

    std::string bytes;
    for (const std::string& command : group) {
        // One trace line per command, as if each had been written on its own.
        Trace(TraceEvent::Sent, std::string_view(command).substr(0, command.size() - 2));
        bytes += command;
    }
    if (!Write(bytes, SmtpStep::Mail)) return false;
    for (std::string& command : group) ahead_.Sent(std::move(command));
    return true;
}

bool SmtpClient::AbandonCommandsAhead() {
    if (ahead_.Empty()) return false;
    // Their replies still come, and must be read here, or the next step would take one for its own. They
    // change nothing of the failure that ended the message, which stays what it is without pipelining.
    const SmtpError kept = lastError_;
    while (!ahead_.Empty()) {
        if (ahead_.TakeOldest() != "DATA\r\n") {
            ReadStepReply(SmtpStep::Rcpt);
        } else if (ReadStepReply(SmtpStep::Data)) {
            // A 354 although the transaction has failed (RFC 2920 section 3.1): the end of data alone, so
            // that no message goes out; whatever the server answers to it, the message has failed.
            if (Send(".\r\n", SmtpStep::DataEnd)) ReadStepReply(SmtpStep::DataEnd);
        }
    }
    lastError_ = kept;
    return false;
}

}  // namespace postrix
