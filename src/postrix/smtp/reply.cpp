/*
 * Builds an SmtpReply from its lines, joins them for display, and reads the reply code. FromLines
 * sets the code through the lenient ScanReplyCode, while HasReplyCode needs three leading digits.
 * So " 25" gets code 25 yet has no reply code.
 */
#include "postrix/smtp/reply.h"

#include <charconv>
#include <utility>

#include "postrix/text/asciitext.h"

namespace postrix {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

SmtpReply SmtpReply::FromLines(std::vector<std::string> lines) {
    SmtpReply reply;
    reply.lines = std::move(lines);
    if (!reply.lines.empty()) ScanReplyCode(reply.lines.front(), reply.code);
    return reply;
}

std::string SmtpReply::Text() const {
    std::size_t size = 0;
    // Room is made for each line plus one separator, one more than the joined text needs, so a
    // single reserve covers it.
    for (const std::string& line : lines) size += line.size() + 1;
    std::string text;
    text.reserve(size);
    for (const std::string& line : lines) {
        if (&line != &lines.front()) text += '\n';
        text += line;
    }
    return text;
}

bool SmtpReply::HasReplyCode() const {
    if (lines.empty()) return false;
    const std::string& first = lines.front();
    return first.size() >= 3 && IsDigit(first[0]) && IsDigit(first[1]) && IsDigit(first[2]);
}

bool ScanReplyCode(std::string_view firstLine, int& code) {
    std::string_view field = firstLine.substr(0, 3);
    while (!field.empty() && IsWhiteSpace(field.front())) field.remove_prefix(1);
    // from_chars takes a "-" but not the "+" that a "%d" scan also accepts.
    const bool plus = !field.empty() && field.front() == '+';
    if (plus) field.remove_prefix(1);
    // A lone sign scans no number, and neither does "+-". "+-5" is refused here, where from_chars
    // would have read "-5" as -5.
    if (field.empty() || (plus && field.front() == '-')) return false;
    int value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc()) return false;
    code = value;
    return true;
}

}  // namespace postrix
