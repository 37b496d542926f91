#include "postrix/config/messagekey.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace postrix {

namespace {

std::string Lowered(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

// The keys that set up a run. "server", "from" and "subject" are not among them: mailing one of those as
// the text is what the first form of the program did, and none of them is secret.
constexpr std::string_view kSettingKeys[] = {
    "port", "timeout", "charset", "helo", "tls", "user", "auth", "cc", "bcc", "attach", "wrap",
};

// Parts of a key name that mark a secret, or a group of settings, whatever keys are added later: a key
// added for a new login method must not become mailable because this list was not updated.
constexpr std::string_view kSecretMarks[] = {"password", "secret", "token"};
constexpr std::string_view kSettingPrefixes[] = {"tls_", "oauth"};

}  // namespace

std::string MessageIdProblem(std::string_view messageId) {
    const std::string key = Lowered(messageId);
    const bool secret = std::any_of(std::begin(kSecretMarks), std::end(kSecretMarks),
                                    [&](std::string_view mark) { return key.find(mark) != std::string::npos; });
    const bool setting = std::find(std::begin(kSettingKeys), std::end(kSettingKeys), key) != std::end(kSettingKeys) ||
                         std::any_of(std::begin(kSettingPrefixes), std::end(kSettingPrefixes),
                                     [&](std::string_view prefix) { return key.starts_with(prefix); });
    if (!secret && !setting) return {};
    return "<message id> \"" + std::string(messageId) + "\" names a settings key" +
           (secret ? " that holds a secret" : "") +
           ": the message text must come from a key of its own, not from \"password\", \"password_command\" or "
           "another setting";
}

}  // namespace postrix
