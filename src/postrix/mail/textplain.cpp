#include "postrix/mail/textplain.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "postrix/codec/quotedprintable.h"
#include "postrix/sys/memoryadvice.h"
#include "postrix/text/asciitext.h"
#include "postrix/text/debugcheck.h"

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
    if (IsSevenBitText(std::string_view(body).substr(textStart))) return true;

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
    return true;
}

std::string TextPlainAgent::WrapText(TextRef text, std::uint32_t width) {
    POSTRIX_CHECK(!text.IsNull(), kSourceFile);
    std::string wrapped;
    AppendWrapped(text.View(), width, wrapped);
    return wrapped;
}

void TextPlainAgent::AppendWrapped(std::string_view input, std::uint32_t width, std::string& out) {
    // The rules are those of a scan that splices the whole text at every break, which would make wrapping
    // quadratic. Here the work text is a gap buffer: `out` from `base` on holds it up to the gap; after the
    // gap come the characters in `pushedBack` (last one first), then the input from `rest` on, untouched.
    // Breaks always go to the last blank seen, which only ever moves forward, so the gap travels through
    // the text about once, moving back at most over the CR LF of the latest break, and every splice at the
    // gap is cheap.
    const std::size_t base = out.size();
    // Between two breaks lie at least `width` characters, and a break adds at most two: reserving that
    // much keeps a big text from being copied again while `out` grows.
    const std::size_t breaks = input.size() / (width > 2 ? width - 1 : 1) + 1;
    out.reserve(base + input.size() + std::min(2 * breaks, input.size() + 16) + 16);
    PreferHugePages(out.data() + base, out.capacity() - base);
    std::string pushedBack;
    std::size_t rest = 0;

    const auto frontSize = [&]() { return out.size() - base; };
    const auto length = [&]() { return frontSize() + pushedBack.size() + (input.size() - rest); };
    const auto at = [&](std::size_t where) {
        if (where < frontSize()) return out[base + where];
        const std::size_t behind = where - frontSize();
        if (behind < pushedBack.size()) return pushedBack[pushedBack.size() - 1 - behind];
        return input[rest + (behind - pushedBack.size())];
    };
    const auto moveGapTo = [&](std::size_t where) {
        while (frontSize() < where && !pushedBack.empty()) {
            out.push_back(pushedBack.back());
            pushedBack.pop_back();
        }
        if (frontSize() < where) {
            const std::size_t count = where - frontSize();
            out.append(input.substr(rest, count));
            rest += count;
        }
        while (frontSize() > where) {
            pushedBack.push_back(out.back());
            out.pop_back();
        }
    };
    // Removes white space right after the gap.
    const auto trimAfterGap = [&]() {
        while (!pushedBack.empty() && IsWhiteSpace(pushedBack.back())) pushedBack.pop_back();
        if (pushedBack.empty()) {
            while (rest < input.size() && IsWhiteSpace(input[rest])) ++rest;
        }
    };

    std::size_t position = 0;
    std::size_t column = 0;
    std::size_t lastBlank = 0;
    while (position < length()) {
        // Where the scan reads the untouched input and no break can fall, it takes a whole run at once: the
        // characters up to the width, or to a CR, which may restart the count. Each of them only adds one
        // to the count and, if a blank, becomes the last blank seen; memchr and memrchr do that far faster
        // than a step per character.
        const std::size_t inputStart = frontSize() + pushedBack.size();
        if (position >= inputStart && column <= width) {
            const char* const from = input.data() + rest + (position - inputStart);
            std::size_t run = std::min<std::size_t>(std::size_t{width} - column + 1,
                                                    static_cast<std::size_t>(input.data() + input.size() - from));
            if (const void* cr = std::memchr(from, '\r', run)) {
                run = static_cast<std::size_t>(static_cast<const char*>(cr) - from);
            }
            if (run > 0) {
                if (const void* blank = ::memrchr(from, ' ', run)) {
                    lastBlank = position + static_cast<std::size_t>(static_cast<const char*>(blank) - from);
                }
                column += run;
                position += run;
                continue;
            }
        }
        const char c = at(position);
        if (c == ' ') lastBlank = position;
        if (c == '\r' && position + 1 < length() && at(position + 1) == '\n') column = 0;
        if (column > width) {
            moveGapTo(lastBlank);
            while (frontSize() > 0 && IsWhiteSpace(out.back())) out.pop_back();
            trimAfterGap();
            out += "\r\n";
            column = 0;
        } else {
            ++column;
        }
        ++position;
    }
    out.append(pushedBack.rbegin(), pushedBack.rend());
    out.append(input.substr(rest));
}

}  // namespace postrix
