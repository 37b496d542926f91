#include "postrix/smtp/queueid.h"

#include <algorithm>
#include <array>

#include "postrix/smtp/enhancedcode.h"
#include "postrix/text/asciitext.h"

namespace postrix {

namespace {

constexpr std::size_t kMaxQueueId = 128;

bool IsIdCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '@' || c == ':';
}

// Where `word` starts in `text` at or after `from`, letters compared in any case; npos when nowhere.
std::size_t FindIgnoringCase(std::string_view text, std::string_view word, std::size_t from = 0) {
    for (std::size_t at = from; at + word.size() <= text.size(); ++at) {
        if (EqualsIgnoringCase(text.substr(at, word.size()), word)) return at;
    }
    return std::string_view::npos;
}

std::optional<std::string> Id(std::string_view id) {
    while (!id.empty() && id.back() == '.') id.remove_suffix(1);
    if (id.empty() || id.size() > kMaxQueueId) return std::nullopt;
    return std::string(id);
}

// The ID that starts at `at`.
std::optional<std::string> IdAfter(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && IsIdCharacter(text[end])) ++end;
    return Id(text.substr(at, end - at));
}

// The ID that ends, before blanks, at `at`.
std::optional<std::string> IdBefore(std::string_view text, std::size_t at) {
    while (at > 0 && text[at - 1] == ' ') --at;
    std::size_t start = at;
    while (start > 0 && IsIdCharacter(text[start - 1])) --start;
    return Id(text.substr(start, at - start));
}

// A keyword found as a word: at the start or after a blank or "[" (Exchange), not inside another word.
std::size_t FindWord(std::string_view text, std::string_view word) {
    for (std::size_t at = FindIgnoringCase(text, word); at != std::string_view::npos;
         at = FindIgnoringCase(text, word, at + 1)) {
        if (at == 0 || text[at - 1] == ' ' || text[at - 1] == '[') return at;
    }
    return std::string_view::npos;
}

enum class Side { After, Before };
struct Form {
    std::string_view keyword;
    Side side;  // the ID follows the keyword, or stands before it
};
constexpr std::array<Form, 6> kForms{{
    {"queued as ", Side::After},
    {"id=", Side::After},
    {"InternalId=", Side::After},
    {" Message accepted for delivery", Side::Before},
    {"qp ", Side::After},
    {" - gsmtp", Side::Before},
}};

}  // namespace

std::optional<std::string> QueueIdOf(const SmtpReply& reply) {
    if (!reply.HasReplyCode() || reply.code / 100 != 2) return std::nullopt;
    for (const std::string& line : reply.lines) {
        // The reply code, its separator and an enhanced code are no part of the text: "250 2.0.0 Message
        // accepted for delivery" names no ID.
        std::string_view text = std::string_view(line).substr(std::min<std::size_t>(4, line.size()));
        if (ParseEnhancedCode(line, reply.code)) {
            const std::size_t space = text.find(' ');
            text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
        }
        for (const Form& form : kForms) {
            if (form.side == Side::After) {
                const std::size_t at = FindWord(text, form.keyword);
                if (at == std::string_view::npos) continue;
                if (auto id = IdAfter(text, at + form.keyword.size())) return id;
            } else {
                const std::size_t at = FindIgnoringCase(text, form.keyword);
                if (at == std::string_view::npos) continue;
                if (auto id = IdBefore(text, at)) return id;
            }
        }
    }
    return std::nullopt;
}

}  // namespace postrix
