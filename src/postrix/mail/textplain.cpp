#include "postrix/mail/textplain.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "postrix/codec/quotedprintable.h"
#include "postrix/codec/utf8.h"
#include "postrix/sys/memoryadvice.h"
#include "postrix/text/asciitext.h"
#include "postrix/text/debugcheck.h"
#include "postrix/text/linebreaks.h"

namespace postrix {
namespace {

constexpr const char* kSourceFile = "mail/textplain";

// True when the parameters text names a charset (RFC 2045 section 5.1: parameter names are
// case-insensitive).
bool HasCharset(std::string_view parameters) {
    for (std::size_t at = parameters.find(';'); at != std::string_view::npos; at = parameters.find(';', at + 1)) {
        std::string_view rest = parameters.substr(at + 1);
        rest.remove_prefix(std::min(rest.find_first_not_of(kBlanks), rest.size()));
        if (EqualsIgnoringCase(rest.substr(0, 8), "charset=")) return true;
    }
    return false;
}

}  // namespace

TextPlainAgent::~TextPlainAgent() = default;

std::string TextPlainAgent::GetContentType() const { return "text/plain"; }

std::string TextPlainAgent::BuildSubHeader(TextRef, TextRef parameters, std::int32_t, bool) {
    std::string header = "Content-Type: ";
    header += GetContentType();
    header += parameters.View();
    header += "\r\n";
    header += "Content-Transfer-Encoding: 7Bit";
    header += "\r\n\r\n";
    return header;
}

bool TextPlainAgent::AppendPart(TextRef content, TextRef parameters, std::int32_t encoding, bool withFileName,
                                std::string& body) {
    return AppendPartWithWidth(content, parameters, encoding, withFileName, lineWidth_, body);
}

bool TextPlainAgent::AppendPartWithWidth(TextRef content, TextRef parameters, std::int32_t encoding, bool withFileName,
                                         std::uint32_t width, std::string& body) {
    const std::size_t headerStart = body.size();
    body += BuildSubHeader(content, parameters, encoding, withFileName);
    POSTRIX_CHECK(!content.IsNull(), kSourceFile);
    // Wrapped straight into the body: a big text then lives twice (the part and the body), not three times.
    const std::size_t textStart = body.size();
    AppendWrapped(content.View(), width, body);
    const bool endsLine = content.View().ends_with('\n') || content.View().ends_with('\r');
    if (IsSevenBitText(std::string_view(body).substr(textStart))) {
        if (endsLine) body += "\r\n";
        return true;
    }

    // Labelled 7bit, such a text would reach readers as mojibake or be refused by servers (RFC 2045
    // section 2.7); quoted-printable keeps ASCII readable and every byte intact.
    const std::string wrapped = body.substr(textStart);
    body.resize(headerStart);
    body += "Content-Type: ";
    body += GetContentType();
    body += parameters.View();
    if (!HasCharset(parameters.View())) body += "; charset=utf-8";
    body += "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    body += EncodeQuotedPrintable(wrapped);
    if (endsLine) body += "\r\n";
    return true;
}

std::string TextPlainAgent::WrapText(TextRef text, std::uint32_t width) {
    POSTRIX_CHECK(!text.IsNull(), kSourceFile);
    std::string wrapped;
    AppendWrapped(text.View(), width, wrapped);
    return wrapped;
}

namespace {

// Where the line that starts at `at` ends: its CR or LF, or the end of the text.
std::size_t LineEnd(std::string_view text, std::size_t at) {
    const char* const end = text.data() + text.size();
    return static_cast<std::size_t>(FindLineBreak(text.data() + at, end) - text.data());
}

// Only a space is a place to break. A tab lines up columns: a table cut at its tabs would be no table.
std::size_t SkipBlanks(std::string_view line, std::size_t at) {
    while (at < line.size() && line[at] == ' ') ++at;
    return at;
}

std::size_t SkipWord(std::string_view line, std::size_t at) {
    while (at < line.size() && line[at] != ' ') ++at;
    return at;
}

// One line (no line end inside) longer than `width`, broken greedily.
void AppendBrokenLine(std::string_view line, std::uint32_t width, bool utf8, std::string& out) {
    const auto count = [utf8](std::string_view piece) { return utf8 ? Utf8CharacterCount(piece) : piece.size(); };
    // Blanks alone, more than fit: they all end the line, where it breaks, and go.
    if (SkipBlanks(line, 0) == line.size()) return;
    // A piece starts at the line's start (its leading blanks stay with it) or at a word.
    std::size_t pieceStart = 0;
    for (;;) {
        std::size_t end = SkipWord(line, SkipBlanks(line, pieceStart));  // the first word always goes in
        std::size_t length = count(line.substr(pieceStart, end - pieceStart));
        for (;;) {
            const std::size_t nextWord = SkipBlanks(line, end);
            if (nextWord == line.size()) break;
            const std::size_t nextEnd = SkipWord(line, nextWord);
            const std::size_t longer = length + count(line.substr(end, nextEnd - end));
            if (longer > width) break;
            end = nextEnd;
            length = longer;
        }
        out.append(line.substr(pieceStart, end - pieceStart));
        const std::size_t nextWord = SkipBlanks(line, end);
        if (nextWord == line.size()) {
            // Blanks that end the line count as any character: kept while they fit, else a break falls
            // among them and they go with it.
            if (length + (line.size() - end) <= width) out.append(line.substr(end));
            return;
        }
        out += "\r\n";
        pieceStart = nextWord;
    }
}

}  // namespace

void TextPlainAgent::AppendWrapped(std::string_view input, std::uint32_t width, std::string& out) {
    // A break puts CR LF where at least one blank was, so each adds at most one byte; with words of
    // ordinary length against the width, breaks are rare enough for this room to suffice at once.
    out.reserve(out.size() + input.size() + (width > 0 ? input.size() / 16 : 0) + 16);
    PreferHugePages(out.data() + out.size(), out.capacity() - out.size());
    if (width == 0) {
        out.append(input);
        return;
    }
    // Decided once for the whole text, and only when a line is long enough to need it.
    int utf8 = -1;
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t end = LineEnd(input, at);
        const std::string_view line = input.substr(at, end - at);
        if (line.size() > width && utf8 < 0) utf8 = IsValidUtf8(input) ? 1 : 0;
        AppendWrappedLine(line, width, utf8 == 1, out);
        if (end == input.size()) break;
        const std::size_t breakLength = input[end] == '\r' && end + 1 < input.size() && input[end + 1] == '\n' ? 2 : 1;
        out.append(input.substr(end, breakLength));
        at = end + breakLength;
    }
}

void TextPlainAgent::AppendWrappedLine(std::string_view line, std::uint32_t width, bool utf8, std::string& out) {
    // A line of at most `width` bytes has at most `width` characters: the common case costs no count.
    if (width == 0 || line.size() <= width || (utf8 && Utf8CharacterCount(line) <= width)) {
        out.append(line);
        return;
    }
    AppendBrokenLine(line, width, utf8, out);
}

}  // namespace postrix
