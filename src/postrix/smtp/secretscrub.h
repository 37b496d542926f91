// The forms of a login secret that a server could quote back, kept for the rest of a session so that
// every text of the server's the client shows or keeps has them replaced by "(hidden)".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "postrix/smtp/reply.h"
#include "postrix/sys/secret.h"

namespace postrix {

class SecretScrub {
public:
    // Keeps `secret` as it is, its base64 alone, and each of `sent` (the responses as they went on the
    // wire), all in wiped memory. Empty forms are skipped.
    void Keep(std::string_view secret, const std::vector<std::string_view>& sent);

    // Wipes every form kept: the session is over.
    void Clear() noexcept { forms_.clear(); }

    bool Active() const noexcept { return !forms_.empty(); }

    // `text` with every form kept written as "(hidden)".
    std::string Hide(std::string_view text) const;

    // `reply` with every form kept hidden, across its line breaks too: the reply is hidden as one text.
    SmtpReply Hide(const SmtpReply& reply) const;

private:
    std::vector<Secret> forms_;
};

}  // namespace postrix
