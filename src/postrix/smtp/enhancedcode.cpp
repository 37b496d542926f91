#include "postrix/smtp/enhancedcode.h"

#include "postrix/smtp/reply.h"

namespace postrix {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One to three digits at `at`, moved past them; false when there are none or more than three.
bool ReadNumber(std::string_view text, std::size_t& at, int& value) {
    const std::size_t start = at;
    value = 0;
    while (at < text.size() && IsDigit(text[at])) {
        value = value * 10 + (text[at] - '0');
        if (++at - start > 3) return false;
    }
    return at > start;
}

}  // namespace

std::string EnhancedStatusCode::Text() const {
    return std::to_string(statusClass) + "." + std::to_string(subject) + "." + std::to_string(detail);
}

std::optional<EnhancedStatusCode> ParseEnhancedCode(std::string_view line, int replyCode) {
    // "550-" or "550 ", then the code: the reply code's own digits are not read again here.
    if (line.size() < 4 || (line[3] != ' ' && line[3] != '-')) return std::nullopt;
    const std::string_view text = line.substr(4);
    EnhancedStatusCode code;
    std::size_t at = 0;
    if (!ReadNumber(text, at, code.statusClass) || at != 1) return std::nullopt;
    if (code.statusClass != 2 && code.statusClass != 4 && code.statusClass != 5) return std::nullopt;
    if (code.statusClass != replyCode / 100) return std::nullopt;
    if (at >= text.size() || text[at++] != '.' || !ReadNumber(text, at, code.subject)) return std::nullopt;
    if (at >= text.size() || text[at++] != '.' || !ReadNumber(text, at, code.detail)) return std::nullopt;
    // "5.1.1x" or "5.1.1.2" is some other word of the server's.
    if (at < text.size() && text[at] != ' ') return std::nullopt;
    return code;
}

std::optional<EnhancedStatusCode> EnhancedCodeOf(const SmtpReply& reply) {
    if (!reply.HasReplyCode()) return std::nullopt;
    for (const std::string& line : reply.lines) {
        if (auto code = ParseEnhancedCode(line, reply.code)) return code;
    }
    return std::nullopt;
}

}  // namespace postrix
