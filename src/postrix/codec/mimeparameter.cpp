/*
 * Chooses the shortest form a MIME parameter can take, in order: a bare token, a quoted-string,
 * one RFC 2231 extended piece, then numbered continuations. Each form is measured against `room`
 * before it is built; ExtendedLength and AppendExtended agree byte for byte so that the
 * measurement holds. Continuations are cut at character boundaries found by CharacterLength, and
 * only the first one carries the charset prefix.
 */
#include "postrix/codec/mimeparameter.h"

#include "postrix/text/asciitext.h"
#include "postrix/text/hexdigits.h"

namespace postrix {
namespace {

constexpr std::string_view kTspecials = "()<>@,;:\\\"/[]?=";

bool IsTokenCharacter(char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes above 0x7E, space and every control character are never token characters.
    return byte > 0x20 && byte < 0x7F && kTspecials.find(c) == std::string_view::npos;
}

// RFC 2231 section 7: attribute-char, what an extended value may carry as itself.
bool IsAttributeCharacter(char c) noexcept { return IsTokenCharacter(c) && c != '*' && c != '\'' && c != '%'; }

bool IsQuotable(std::string_view text) noexcept {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Space passes, so a value with blanks can be quoted; the empty text is quotable and gives
        // "".
        if (byte < 0x20 || byte > 0x7E) return false;
    }
    return true;
}

// The length of the character that starts at `at`: a UTF-8 lead byte with its continuation bytes, or one
// byte.
std::size_t CharacterLength(std::string_view text, std::size_t at, bool utf8) {
    std::size_t length = 1;
    // Without UTF-8 every byte is a character; with it, at most three continuation bytes join the
    // lead byte.
    while (utf8 && length < 4 && at + length < text.size() &&
           (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) {
        ++length;
    }
    return length;
}

void AppendExtended(std::string& out, std::string_view bytes) {
    for (const char c : bytes) {
        if (IsAttributeCharacter(c)) {
            out += c;
        } else {
            out += '%';
            AppendHex(out, static_cast<unsigned char>(c), HexLetters::Upper);
        }
    }
}

// 1 for an attribute-char, 3 for "%XX", the width AppendExtended writes.
std::size_t ExtendedLength(std::string_view bytes) {
    std::size_t length = 0;
    for (const char c : bytes) length += IsAttributeCharacter(c) ? 1 : 3;
    return length;
}

}  // namespace

bool IsMimeToken(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!IsTokenCharacter(c)) return false;
    }
    return true;
}

std::string QuotedString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

EncodedParameter EncodeParameter(std::string_view attribute, std::string_view value, std::string_view charset,
                                 std::size_t room) {
    EncodedParameter result;
    const std::string plain = std::string(attribute) + "=";
    // An empty value is no token and falls through to the quoted form, attribute="".
    if (IsMimeToken(value) && plain.size() + value.size() <= room) {
        result.pieces.push_back(plain + std::string(value));
        return result;
    }
    if (IsQuotable(value)) {
        std::string quoted = plain + QuotedString(value);
        if (quoted.size() <= room) {
            result.pieces.push_back(std::move(quoted));
            return result;
        }
    }

    result.extended = true;
    const std::string charsetPrefix = std::string(charset) + "''";
    std::string single = std::string(attribute) + "*=" + charsetPrefix;
    // For attribute "filename" and charset "utf-8", the prefix filename*=utf-8'' takes 17
    // characters of the room.
    if (single.size() + ExtendedLength(value) <= room) {
        AppendExtended(single, value);
        result.pieces.push_back(std::move(single));
        return result;
    }
    const bool utf8 = EqualsIgnoringCase(charset, "utf-8");
    // The `number == 0` term yields one piece even for an empty value that fit no shorter form.
    for (std::size_t at = 0, number = 0; at < value.size() || number == 0; ++number) {
        std::string piece = std::string(attribute) + "*" + std::to_string(number) + "*=";
        if (number == 0) piece += charsetPrefix;
        const std::size_t pieceStart = piece.size();
        while (at < value.size()) {
            const std::string_view character = value.substr(at, CharacterLength(value, at, utf8));
            // At least one character a piece, so that the value always advances.
            if (piece.size() > pieceStart && piece.size() + ExtendedLength(character) > room) break;
            AppendExtended(piece, character);
            at += character.size();
        }
        result.pieces.push_back(std::move(piece));
    }
    return result;
}

}  // namespace postrix
