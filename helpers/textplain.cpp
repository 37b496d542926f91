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
    body += BuildSubHeader(content, parameters, encoding, withFileName);
    body += WrapText(content);
    return true;
}

std::string TextPlainAgent::WrapText(TextRef text) const {
    POSTRIX_CHECK(!text.IsNull(), kSourceFile);
    if (text.IsNull()) return std::string();
    const std::string_view input = text.View();

    // The rules are those of a scan that splices the whole text at every break, which would make wrapping
    // quadratic. The same text is kept here as a gap buffer: `front` holds the work text before the gap,
    // `back` the rest in reverse order, so that the splices at the gap and the moves of the gap are cheap at
    // both ends. Breaks always go to the last blank seen, which only ever moves forward, so the gap travels
    // through the text about once and every character is moved a bounded number of times.
    std::string front;
    front.reserve(input.size() + input.size() / 4 + 16);
    std::string back(input.rbegin(), input.rend());

    const auto length = [&]() { return front.size() + back.size(); };
    const auto at = [&](std::size_t position) {
        return position < front.size() ? front[position] : back[back.size() - 1 - (position - front.size())];
    };
    const auto moveGapTo = [&](std::size_t position) {
        if (position > front.size()) {
            const std::size_t count = position - front.size();
            front.append(back.rbegin(), back.rbegin() + static_cast<std::ptrdiff_t>(count));
            back.resize(back.size() - count);
        } else {
            while (front.size() > position) {
                back.push_back(front.back());
                front.pop_back();
            }
        }
    };

    std::size_t position = 0;
    std::size_t column = 0;
    std::size_t lastBlank = 0;
    while (position < length()) {
        const char c = at(position);
        if (c == ' ') lastBlank = position;
        if (c == '\r' && position + 1 < length() && at(position + 1) == '\n') column = 0;
        if (column > lineWidth) {
            moveGapTo(lastBlank);
            while (!front.empty() && IsWhiteSpace(front.back())) front.pop_back();
            while (!back.empty() && IsWhiteSpace(back.back())) back.pop_back();
            front += "\r\n";
            column = 0;
        } else {
            ++column;
        }
        ++position;
    }
    front.append(back.rbegin(), back.rend());
    return front;
}

}  // namespace postrix
