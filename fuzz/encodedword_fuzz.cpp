// RFC 2047 encoded words on arbitrary header text, decoded back by a plain decoder written here: a text
// that needs no encoding is left alone; otherwise every blank-separated word is an encoded word of at most
// 75 characters, in "Q" or "B", and the words decoded and joined give the text back (the blanks between
// encoded words belong to no word, section 6.2); and a word of the text is divided between two encoded
// words only when it is too long for one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "postrix/codec/encodedword.h"

namespace {

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::optional<std::string> DecodeB(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += 4) {
        unsigned bits = 0;
        int padding = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text[at + i];
            if (c == '=' && at + 4 == text.size() && i >= 2) {
                ++padding;
                bits <<= 6;
                continue;
            }
            const int value = Base64Value(c);
            if (value < 0 || padding > 0) return std::nullopt;
            bits = (bits << 6) | static_cast<unsigned>(value);
        }
        out += static_cast<char>((bits >> 16) & 0xFF);
        if (padding < 2) out += static_cast<char>((bits >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(bits & 0xFF);
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Section 5, rule 3: what "Q" may leave as itself in a phrase.
bool PhraseSafe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!*+-/").find(c) != std::string_view::npos;
}

std::optional<std::string> DecodeQ(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '_') {
            out += ' ';
        } else if (c == '=') {
            if (at + 2 >= text.size()) return std::nullopt;
            const int high = HexValue(text[at + 1]);
            const int low = HexValue(text[at + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            at += 2;
        } else if (PhraseSafe(c)) {
            out += c;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// One "=?charset?X?text?=" word decoded; nothing when it is not one.
std::optional<std::string> DecodeWord(std::string_view word, std::string_view charset) {
    const std::string prefix = "=?" + std::string(charset) + "?";
    if (word.size() < prefix.size() + 4 || word.substr(0, prefix.size()) != prefix) return std::nullopt;
    if (word.substr(word.size() - 2) != "?=") return std::nullopt;
    const std::string_view rest = word.substr(prefix.size(), word.size() - prefix.size() - 2);
    if (rest.size() < 2 || rest[1] != '?') return std::nullopt;
    const std::string_view payload = rest.substr(2);
    if (rest[0] == 'B' || rest[0] == 'b') return DecodeB(payload);
    if (rest[0] == 'Q' || rest[0] == 'q') return DecodeQ(payload);
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string encoded = postrix::EncodeHeaderText(text, "utf-8");
    if (!postrix::NeedsEncodedWords(text)) {
        FUZZ_CHECK(encoded == text, "a text that needs no encoding was changed");
        return 0;
    }
    std::string decoded;
    std::vector<std::size_t> cuts;  // where in the text one encoded word ends and the next begins
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = std::min(encoded.find(' ', at), encoded.size());
        const std::string_view word(encoded.data() + at, end - at);
        FUZZ_CHECK(!word.empty(), "an empty word or a doubled blank");
        FUZZ_CHECK(word.size() <= postrix::kMaxEncodedWord, "an encoded word longer than 75 characters");
        const std::optional<std::string> part = DecodeWord(word, "utf-8");
        FUZZ_CHECK(part.has_value(), "a word that is not a well-formed encoded word");
        decoded += *part;
        if (end == encoded.size()) break;
        cuts.push_back(decoded.size());
        at = end + 1;
    }
    FUZZ_CHECK(decoded == text, "decoding does not give the text back");
    for (const std::size_t cut : cuts) {
        const auto blank = [&](std::size_t at) { return text[at] == ' ' || text[at] == '\t'; };
        if (cut == 0 || cut == text.size() || blank(cut - 1) || blank(cut)) continue;
        // Inside a word of the text: that word must be too long for one encoded word, which a word of at
        // most 21 bytes never is, even in "Q" with every byte as "=XX".
        std::size_t start = cut;
        while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '\t') --start;
        std::size_t end = cut;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
        FUZZ_CHECK(end - start > 21, "a short word of the text was divided between encoded words");
    }
    return 0;
}
