#include "postrix/codec/encodedword.h"

#include <algorithm>
#include <cctype>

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

    std::size_t qLength = 0;
    for (const char c : text) qLength += QWidth(static_cast<unsigned char>(c));
    const bool useQ = qLength <= (text.size() + 2) / 3 * 4;

    const std::string prefix = "=?" + std::string(charset) + (useQ ? "?Q?" : "?B?");
    const std::size_t frame = prefix.size() + 2;  // and "?=" at the end
    std::string out;
    out.reserve(text.size() * 3 + (text.size() / 40 + 1) * (frame + 1));
    std::size_t room = std::min(firstWordRoom, kMaxEncodedWord);
    for (std::size_t at = 0; at < text.size();) {
        // Whole characters while the word stays within its room; at least one, so that the text advances.
        const std::size_t payloadRoom = room > frame ? room - frame : 0;
        std::size_t end = at;
        std::size_t payload = 0;
        while (end < text.size()) {
            const std::size_t length = CharacterLength(text, end, utf8);
            std::size_t width = 0;
            if (useQ) {
                for (std::size_t i = end; i < end + length; ++i) width += QWidth(static_cast<unsigned char>(text[i]));
                width += payload;
            } else {
                width = (end + length - at + 2) / 3 * 4;
            }
            if (width > payloadRoom && end > at) break;
            payload = width;
            end += length;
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
