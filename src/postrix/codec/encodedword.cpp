#include "postrix/codec/encodedword.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "postrix/codec/base64.h"
#include "postrix/text/asciitext.h"
#include "postrix/text/hexdigits.h"

namespace postrix {
namespace {

// Characters a "Q" word may carry as they are anywhere in a header (RFC 2047 section 5, rule 3).
bool IsQLiteral(unsigned char byte) {
    return std::isalnum(byte) != 0 || byte == '!' || byte == '*' || byte == '+' || byte == '-' || byte == '/';
}

std::size_t QWidth(unsigned char byte) { return IsQLiteral(byte) || byte == ' ' ? 1 : 3; }

void AppendQ(std::string& out, unsigned char byte) {
    if (byte == ' ') {
        out += '_';
    } else if (IsQLiteral(byte)) {
        out += static_cast<char>(byte);
    } else {
        out += '=';
        AppendHex(out, byte, HexLetters::Upper);
    }
}

void AppendBase64(std::string& out, std::string_view bytes) {
    const std::size_t at = out.size();
    out.resize(at + Base64::EncodedLength(bytes.size()));
    Base64::EncodeTo(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data() + at);
}

// Length of the character that starts at `at`: a UTF-8 lead byte and its continuation bytes, or one byte.
std::size_t CharacterLength(std::string_view text, std::size_t at, bool utf8) {
    std::size_t length = 1;
    if (utf8) {
        while (at + length < text.size() && length < 4 &&
               (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) {
            ++length;
        }
    }
    return length;
}

}  // namespace

bool NeedsEncodedWords(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x7E || (byte < 0x20 && byte != '\t')) return true;
    }
    return text.find("=?") != std::string_view::npos;
}

std::string EncodeHeaderText(std::string_view text, std::string_view charset, std::size_t firstWordRoom) {
    if (!NeedsEncodedWords(text)) return std::string(text);
    const bool utf8 = EqualsIgnoringCase(charset, "utf-8");

    // qBefore[i]: the "Q" length of the first i bytes, so that any stretch is measured at once.
    std::vector<std::size_t> qBefore(text.size() + 1, 0);
    for (std::size_t i = 0; i < text.size(); ++i)
        qBefore[i + 1] = qBefore[i] + QWidth(static_cast<unsigned char>(text[i]));
    const bool useQ = qBefore.back() <= (text.size() + 2) / 3 * 4;
    const auto width = [&](std::size_t from, std::size_t to) {
        return useQ ? qBefore[to] - qBefore[from] : (to - from + 2) / 3 * 4;
    };
    // Where the next word of the text starts: after a run of blanks. A reader joins adjacent encoded words
    // without anything between them (section 6.2), so the blanks travel inside the word before.
    const auto nextWord = [&](std::size_t at) {
        while (at < text.size() && !IsBlank(text[at])) ++at;
        while (at < text.size() && IsBlank(text[at])) ++at;
        return at;
    };

    const std::string prefix = "=?" + std::string(charset) + (useQ ? "?Q?" : "?B?");
    const std::size_t frame = prefix.size() + 2;  // and "?=" at the end
    const std::size_t fullRoom = kMaxEncodedWord > frame ? kMaxEncodedWord - frame : 0;
    std::string out;
    out.reserve(text.size() * 3 + (text.size() / 40 + 1) * (frame + 1));
    std::size_t room = std::min(firstWordRoom, kMaxEncodedWord);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t payloadRoom = room > frame ? room - frame : 0;
        // Whole words of the text while they fit.
        std::size_t end = at;
        for (std::size_t next = nextWord(at); next > end && width(at, next) <= payloadRoom; next = nextWord(next)) {
            end = next;
        }
        if (end == at) {
            const std::size_t wordEnd = nextWord(at);
            if (width(at, wordEnd) <= fullRoom) {
                // A word that fits an encoded word, though not the room left on this line, stays whole.
                end = wordEnd;
            } else {
                // Only a word that no encoded word can hold is divided, between whole characters; at least
                // one goes into each word, so that the text advances.
                while (end < text.size()) {
                    const std::size_t length = CharacterLength(text, end, utf8);
                    if (width(at, end + length) > payloadRoom && end > at) break;
                    end += length;
                }
            }
        }
        if (!out.empty()) out += ' ';
        out += prefix;
        if (useQ) {
            for (std::size_t i = at; i < end; ++i) AppendQ(out, static_cast<unsigned char>(text[i]));
        } else {
            AppendBase64(out, text.substr(at, end - at));
        }
        out += "?=";
        at = end;
        room = kMaxEncodedWord;
    }
    return out;
}

}  // namespace postrix
