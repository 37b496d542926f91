// The run's message, composed and measured before connecting, with every attachment required to be
// there: a file the user asked for is never left out, sent empty or sent short while the run says it was
// sent.
#pragma once

#include <optional>
#include <string>

#include "postrix/mail/mimemessage.h"

namespace postrix {

class CheckedMessage : public MimeMessage {
public:
    // What keeps the message from being composed whole.
    enum class Fault {
        None,
        Missing,     // an attachment can no longer be opened (deleted, made unreadable)
        ReadFailed,  // an attachment could not be read, or changed size while it was read
    };

    CheckedMessage() { wholeFilesOnly = true; }

    // Composes the message for streaming (ComposeForStreaming), which takes every attachment's size and
    // examines a text file (bodyTextFile), and checks that each could be. On a fault returns it, with
    // `problem` naming the file ("cannot attach <path>: ...", "cannot read the message text from <path>:
    // ..."); the message must then not be sent. Nothing is held
    // whole: the files are read again, a block at a time, while the message is sent, and one that has
    // changed by then fails the send before its end of data (SmtpFailure::BodyUnreadable), so that
    // nothing is delivered. Composing again (as SmtpClient::SendMessage does) gives the same body, and
    // the same boundary.
    Fault ComposeWhole(std::string& problem);

protected:
    void BuildHeader() override;
    void BuildBody() override;

private:
    std::optional<std::string> composedBody_;  // a body composed in memory, kept for the compositions after
};

}  // namespace postrix
