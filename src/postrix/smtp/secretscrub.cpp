/*
 * Holds a session's login secret in every form a server might echo back, and rewrites server text
 * with those forms hidden. Keep adds forms, the string Hide hides them in text, and the reply Hide
 * hides the reply's whole text at once, then splits the result back into lines.
 */
#include "postrix/smtp/secretscrub.h"

#include "postrix/codec/base64.h"

namespace postrix {

// Each call appends to the forms already kept; nothing is replaced until Clear.
void SecretScrub::Keep(std::string_view secret, const std::vector<std::string_view>& sent) {
    if (!secret.empty()) {
        forms_.emplace_back(secret);
        Secret encoded;
        char* out = encoded.Grow(Base64::EncodedLength(secret.size()));
        Base64::EncodeTo(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), out);
        forms_.push_back(std::move(encoded));
    }
    for (const std::string_view form : sent) {
        if (!form.empty()) forms_.emplace_back(form);
    }
}

std::string SecretScrub::Hide(std::string_view text) const {
    if (forms_.empty()) return std::string(text);
    std::vector<std::string_view> views;
    views.reserve(forms_.size());
    for (const Secret& form : forms_) views.push_back(form.View());
    return HideSecrets(text, views);
}

SmtpReply SecretScrub::Hide(const SmtpReply& reply) const {
    if (forms_.empty()) return reply;
    const std::string shown = Hide(reply.Text());
    SmtpReply hidden;
    hidden.code = reply.code;
    hidden.enhanced = reply.enhanced;
    // Without this return, the split loop below would give a reply with no lines one empty line.
    if (reply.lines.empty()) return hidden;
    // The result is split at each newline of the hidden text. For example, "a\nb" becomes lines
    // "a" and "b".
    for (std::size_t at = 0;;) {
        const std::size_t end = shown.find('\n', at);
        hidden.lines.push_back(shown.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return hidden;
}

}  // namespace postrix
