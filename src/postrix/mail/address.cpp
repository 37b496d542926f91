#include "postrix/mail/address.h"

#include <algorithm>

#include "postrix/text/asciitext.h"

namespace postrix {

AddressFault CheckAddress(std::string_view address) noexcept {
    if (address.empty()) return AddressFault::Empty;
    if (address.size() > kMaxAddressLength) return AddressFault::TooLong;
    for (const char c : address) {
        // Space is no control character, but in a command line it ends the path as surely as one.
        if (c == ' ' || IsControlCharacter(c)) return AddressFault::BlankOrControl;
        if (c == '<' || c == '>') return AddressFault::AngleBracket;
    }
    return AddressFault::None;
}

bool IsUsableAddress(std::string_view address) noexcept { return CheckAddress(address) == AddressFault::None; }

NameAddr SplitNameAddr(std::string_view text) noexcept {
    const std::size_t open = text.find('<');
    if (!text.ends_with('>') || open == std::string_view::npos) return {{}, text, false};
    return {text.substr(0, open), text.substr(open + 1, text.size() - open - 2), true};
}

bool IsUsableDisplayName(std::string_view name) noexcept {
    return std::none_of(name.begin(), name.end(), [](char c) { return c != '\t' && IsControlCharacter(c); });
}

}  // namespace postrix
