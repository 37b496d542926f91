#include "postrix/codec/quotedprintable.h"

#include "postrix/text/asciitext.h"
#include "postrix/text/hexdigits.h"

namespace postrix {
namespace {

constexpr std::size_t kMaxEncodedLine = 76;

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// Length of the line break at `at` (CR LF counts as one break), 0 when there is none.
std::size_t BreakLength(std::string_view text, std::size_t at) {
    if (text[at] == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    return text[at] == '\n' ? 1 : 0;
}

bool IsLiteral(unsigned char byte) { return (byte >= 33 && byte <= 126 && byte != '=') || byte == ' ' || byte == '\t'; }

// Appends `byte`, the last of its line when `lineEnds`, at `column`, which it moves on; a soft break goes
// first where the byte would not fit.
void AppendQuoted(unsigned char byte, bool lineEnds, std::size_t& column, std::string& out) {
    // A blank at the end of a line would be taken away by gateways that trim lines (rule 3).
    const bool literal = IsLiteral(byte) && !(lineEnds && IsBlank(static_cast<char>(byte)));
    const std::size_t width = literal ? 1 : 3;
    // The last character of a line may use the 76th column; any other must leave it for the "=".
    if (column + width > (lineEnds ? kMaxEncodedLine : kMaxEncodedLine - 1)) {
        out += "=\r\n";
        column = 0;
    }
    if (literal) {
        out += static_cast<char>(byte);
    } else {
        out += '=';
        AppendHex(out, byte, HexLetters::Upper);
    }
    column += width;
}

}  // namespace

bool IsSevenBitText(std::string_view text) {
    std::size_t lineLength = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0 || byte > 0x7F) return false;
        if (IsLineBreak(c)) {
            lineLength = 0;
        } else if (++lineLength > kMaxLineOctets) {
            return false;
        }
    }
    return true;
}

std::string EncodeQuotedPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 16);
    std::size_t column = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (const std::size_t length = BreakLength(text, at)) {
            out += "\r\n";
            column = 0;
            at += length;
            continue;
        }
        const bool lineEnds = at + 1 == text.size() || IsLineBreak(text[at + 1]);
        AppendQuoted(static_cast<unsigned char>(text[at]), lineEnds, column, out);
        ++at;
    }
    return out;
}

void QuotedPrintableEncoder::Feed(std::string_view piece, std::string& out) {
    for (const char next : piece) {
        if (!holding_) {
            held_ = next;
            holding_ = true;
            continue;
        }
        const char byte = held_;
        held_ = next;
        if (IsLineBreak(byte)) {
            out += "\r\n";
            column_ = 0;
            // CR LF is one break: its LF is used up with the CR.
            if (byte == '\r' && next == '\n') holding_ = false;
            continue;
        }
        AppendQuoted(static_cast<unsigned char>(byte), IsLineBreak(next), column_, out);
    }
}

void QuotedPrintableEncoder::Finish(std::string& out) {
    if (holding_) {
        if (IsLineBreak(held_)) {
            out += "\r\n";
        } else {
            AppendQuoted(static_cast<unsigned char>(held_), true, column_, out);
        }
    }
    holding_ = false;
    column_ = 0;
}

}  // namespace postrix
