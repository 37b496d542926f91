#include "helpers/textplain.h"

#include <cstddef>
#include <string_view>

#include "platform/debugcheck.h"

namespace postrix {
namespace {

constexpr const char* kSourceFile = "helpers/textplain";

constexpr bool IsWhiteSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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
    return AppendPartWithWidth(content, parameters, encoding, withFileName, lineWidth, body);
}

bool TextPlainAgent::AppendPartWithWidth(TextRef content, TextRef parameters, std::int32_t encoding,
                                         bool withFileName, std::uint32_t width, std::string& body) {
    body += BuildSubHeader(content, parameters, encoding, withFileName);
    body += WrapText(content, width);
    return true;
}

std::string TextPlainAgent::WrapText(TextRef text, std::uint32_t width) {
    POSTRIX_CHECK(!text.IsNull(), kSourceFile);
    if (text.IsNull()) return std::string();
    const std::string_view input = text.View();

    // The rules are those of a scan that splices the whole text at every break, which would make wrapping
    // quadratic. Here the work text is a gap buffer: `front` holds it up to the gap; after the gap come the
    // characters in `pushedBack` (last one first), then the input from `rest` on, untouched. Breaks always
    // go to the last blank seen, which only ever moves forward, so the gap travels through the text about
    // once, moving back at most over the CR LF of the latest break, and every splice at the gap is cheap.
    std::string front;
    front.reserve(input.size() + input.size() / 4 + 16);
    std::string pushedBack;
    std::size_t rest = 0;

    const auto length = [&]() { return front.size() + pushedBack.size() + (input.size() - rest); };
    const auto at = [&](std::size_t where) {
        if (where < front.size()) return front[where];
        const std::size_t behind = where - front.size();
        if (behind < pushedBack.size()) return pushedBack[pushedBack.size() - 1 - behind];
        return input[rest + (behind - pushedBack.size())];
    };
    const auto moveGapTo = [&](std::size_t where) {
        while (front.size() < where && !pushedBack.empty()) {
            front.push_back(pushedBack.back());
            pushedBack.pop_back();
        }
        if (front.size() < where) {
            const std::size_t count = where - front.size();
            front.append(input.substr(rest, count));
            rest += count;
        }
        while (front.size() > where) {
            pushedBack.push_back(front.back());
            front.pop_back();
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
        const char c = at(position);
        if (c == ' ') lastBlank = position;
        if (c == '\r' && position + 1 < length() && at(position + 1) == '\n') column = 0;
        if (column > width) {
            moveGapTo(lastBlank);
            while (!front.empty() && IsWhiteSpace(front.back())) front.pop_back();
            trimAfterGap();
            front += "\r\n";
            column = 0;
        } else {
            ++column;
        }
        ++position;
    }
    front.append(pushedBack.rbegin(), pushedBack.rend());
    front.append(input.substr(rest));
    return front;
}

}  // namespace postrix
