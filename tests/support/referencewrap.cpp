/*
 * Wraps text at a width by cutting it into lines, then each over-long line into words, and
 * measuring each candidate piece again from scratch, which is simple but quadratic in the line's
 * length. One UTF-8 check over the whole text decides, once for all lines, whether lengths count
 * characters or bytes. Each source line keeps the line end it had; only the breaks the wrap adds
 * are CR LF.
 */
#include "support/referencewrap.h"

#include <cstddef>
#include <vector>

namespace postrix::testing {
namespace {

// Written out here rather than taken from the library, so that a fault there cannot hide in both.
bool DecodesAsUtf8(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 1;
        std::uint32_t value = lead;
        std::uint32_t smallest = 0;
        if (lead >= 0x80) {
            if ((lead & 0xE0) == 0xC0) {
                // The lead byte keeps only its payload bits; each continuation byte below then
                // adds six more.
                length = 2, value = lead & 0x1F, smallest = 0x80;
            } else if ((lead & 0xF0) == 0xE0) {
                length = 3, value = lead & 0x0F, smallest = 0x800;
            } else if ((lead & 0xF8) == 0xF0) {
                length = 4, value = lead & 0x07, smallest = 0x10000;
            } else {
                // A continuation byte (10xxxxxx) cannot start a character, and a lead of F8 or
                // above starts no valid form.
                return false;
            }
            if (at + length > text.size()) return false;
            for (std::size_t i = 1; i < length; ++i) {
                const auto next = static_cast<unsigned char>(text[at + i]);
                if ((next & 0xC0) != 0x80) return false;
                value = value << 6 | (next & 0x3F);
            }
            // Over-long forms fail here: C0 AF decodes to 0x2F, below the smallest two-byte value
            // 0x80; surrogates and values above U+10FFFF fail too.
            if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        }
        at += length;
    }
    return true;
}

// Only a space is a break point; a tab is a character of its word.
bool IsBlank(char c) { return c == ' '; }

}  // namespace

std::string ReferenceWrap(const std::string& text, std::uint32_t width) {
    if (width == 0) return text;
    const bool utf8 = DecodesAsUtf8(text);
    const auto length = [utf8](const std::string& piece) {
        std::size_t count = 0;
        for (const char c : piece) {
            // Every byte that is not a continuation byte starts a character: C3 A9 counts 1 when
            // the text is UTF-8 and 2 when it is not.
            if (!utf8 || (static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
        }
        return count;
    };

    // Lines, each with the line end that follows it ("" for the last).
    std::vector<std::pair<std::string, std::string>> lines;
    std::string line;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // CR LF is one line end, while a lone CR or LF is one too, so "a\r\rb" gives the lines
        // "a", "" and "b".
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
            lines.push_back({line, "\r\n"});
            line.clear();
            ++at;
        } else if (text[at] == '\r' || text[at] == '\n') {
            lines.push_back({line, std::string(1, text[at])});
            line.clear();
        } else {
            line += text[at];
        }
    }
    // The text after the last line end is the final line, empty when the text ends with one, so
    // every original line end is written back.
    lines.push_back({line, ""});

    std::string result;
    for (const auto& [content, lineEnd] : lines) {
        std::string leading;
        // Blanks before the first word stay in words[0].first, so leading blanks go out with the
        // first piece and are never dropped.
        std::vector<std::pair<std::string, std::string>> words;  // {blanks before it, the word}
        std::string blanks;
        std::string word;
        for (const char c : content) {
            if (IsBlank(c)) {
                if (!word.empty()) {
                    words.push_back({blanks, word});
                    blanks.clear();
                    word.clear();
                }
                blanks += c;
            } else {
                word += c;
            }
        }
        if (!word.empty()) words.push_back({blanks, word});
        const std::string trailing = word.empty() ? blanks : "";

        // A line that fits is copied whole, trailing blanks included.
        if (length(content) <= width) {
            result += content;
        } else if (words.empty()) {
            // Blanks alone, too many: all of them end the line, and fall at its break.
        } else {
            std::string piece = words[0].first + words[0].second;
            for (std::size_t i = 1; i < words.size(); ++i) {
                if (length(piece + words[i].first + words[i].second) <= width) {
                    piece += words[i].first + words[i].second;
                } else {
                    // At a break the blanks before the next word are dropped: width 5 turns "aaa
                    // bbb" into "aaa\r\nbbb".
                    result += piece + "\r\n";
                    piece = words[i].second;
                }
            }
            result += piece;
            if (length(piece + trailing) <= width) result += trailing;
        }
        result += lineEnd;
    }
    return result;
}

}  // namespace postrix::testing
