// The run's message, composed once before connecting, with every attachment checked to be there whole:
// a file the user asked for is never left out, sent empty or sent short while the run says it was sent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "postrix/mail/mimemessage.h"

namespace postrix {

class CheckedMessage : public MimeMessage {
public:
    // What keeps the message from being composed whole.
    enum class Fault {
        None,
        Missing,     // an attachment can no longer be opened (deleted, made unreadable)
        ReadFailed,  // an attachment was read short: a read error, no memory for it, or it shrank
    };

    // Composes the message now. Each attachment (an ApplicationOctetStream part) is looked at first (its
    // size, through its descriptor), then appended by its agent, then checked: the agent must have taken
    // it, and the bytes it encoded must be at least as many as the file held when it was looked at (a
    // file that grows, such as one under /proc, is sent as it is read). On a fault returns it, with
    // `problem` naming the file ("cannot attach <path>: ..."); the message must then not be sent. Composing
    // again (as SmtpClient::SendMessage does) keeps this composition: no file is read a second time.
    Fault ComposeWhole(std::string& problem);

protected:
    void BuildHeader() override;
    void BuildBody() override;
    void AppendParts() override;

private:
    std::optional<std::string> composedBody_;
    std::map<std::string, std::optional<std::uint64_t>> sizes_;  // of each attachment when looked at, by path
    Fault fault_ = Fault::None;
    std::string problem_;
};

// The number of bytes the base64 text `encoded` holds, its line breaks and padding left out.
std::uint64_t Base64DataLength(std::string_view encoded);

}  // namespace postrix
