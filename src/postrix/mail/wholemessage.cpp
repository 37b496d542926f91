#include "postrix/mail/wholemessage.h"

#include <cstddef>
#include <utility>

#include "postrix/text/asciitext.h"

namespace postrix {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// The field name of `line` when it starts a field ("Name:" or "Name :"), else the empty view.
std::string_view FieldName(std::string_view line) {
    std::size_t end = 0;
    while (end < line.size() && line[end] > ' ' && line[end] < 0x7F && line[end] != ':') ++end;
    if (end == 0) return {};
    std::size_t colon = end;
    while (colon < line.size() && IsBlank(line[colon])) ++colon;
    if (colon == line.size() || line[colon] != ':') return {};
    return line.substr(0, end);
}

bool SameName(std::string_view a, std::string_view b) { return !a.empty() && EqualsIgnoringCase(a, b); }

// One header field: its name and its lines, line ends included.
struct Field {
    std::string_view name;
    std::string_view text;
};

// The fields of a header made by SplitMessage. A continuation line before any field (which SplitMessage
// never makes) is kept as a field without a name.
std::vector<Field> Fields(std::string_view header) {
    std::vector<Field> fields;
    std::size_t fieldStart = 0;
    for (std::size_t start = 0; start < header.size();) {
        const std::size_t found = header.find(kCrLf, start);
        const std::size_t end = found == std::string_view::npos ? header.size() : found + kCrLf.size();
        const std::string_view line = header.substr(start, end - start);
        if (fields.empty() || !IsBlank(line.front())) {
            fields.push_back({FieldName(line), {}});
            fieldStart = start;
        }
        fields.back().text = header.substr(fieldStart, end - fieldStart);
        start = end;
    }
    return fields;
}

// One item of an address list, comments already dropped: the address in angle brackets when there are
// any, else the item without its blanks.
std::string ItemAddress(std::string_view item) {
    const std::size_t open = item.rfind('<');
    if (open != std::string_view::npos) {
        const std::size_t close = item.find('>', open);
        return std::string(
            TrimBlanks(item.substr(open + 1, close == std::string_view::npos ? close : close - open - 1)));
    }
    std::string address;
    for (char c : item) {
        if (!IsBlank(c)) address += c;
    }
    return address;
}

}  // namespace

std::string_view UpToLoneDot(std::string_view text) {
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == "." && end < text.size()) return text.substr(0, start);
        start = end + 1;
    }
    return text;
}

MessageParts SplitMessage(std::string_view text) {
    MessageParts parts;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t found = text.find(kCrLf, start);
        const std::size_t end = found == std::string_view::npos ? text.size() : found;
        const std::string_view line = text.substr(start, end - start);
        const std::size_t next = found == std::string_view::npos ? text.size() : end + kCrLf.size();
        if (line.empty()) {
            start = next;
            break;
        }
        const bool continues = !parts.header.empty() && IsBlank(line.front());
        if (!continues && FieldName(line).empty()) break;
        parts.header.append(line).append(kCrLf);
        start = next;
    }
    parts.body = text.substr(start);
    return parts;
}

std::vector<std::string> FieldValues(std::string_view header, std::string_view name) {
    std::vector<std::string> values;
    for (const Field& field : Fields(header)) {
        if (field.name.empty() || !SameName(field.name, name)) continue;
        const std::string_view afterColon = field.text.substr(field.text.find(':') + 1);
        std::string value;
        for (char c : afterColon) {
            if (c != '\r' && c != '\n') value += c;
        }
        values.emplace_back(TrimBlanks(value));
    }
    return values;
}

std::vector<std::string> ListAddresses(std::string_view value) {
    std::vector<std::string> addresses;
    std::string item;
    const auto flush = [&] {
        std::string address = ItemAddress(item);
        if (!address.empty()) addresses.push_back(std::move(address));
        item.clear();
    };
    bool quoted = false;
    bool inAngle = false;
    int commentDepth = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (commentDepth > 0) {
            if (c == '\\')
                ++i;
            else if (c == '(')
                ++commentDepth;
            else if (c == ')')
                --commentDepth;
            continue;
        }
        if (quoted) {
            item += c;
            if (c == '\\' && i + 1 < value.size())
                item += value[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        switch (c) {
        case '"':
            quoted = true;
            item += c;
            break;
        case '(': commentDepth = 1; break;
        case '<':
            inAngle = true;
            item += c;
            break;
        case '>':
            inAngle = false;
            item += c;
            break;
        // The display name of a group names no one: what follows its ":" are the members.
        case ':':
            if (inAngle)
                item += c;
            else
                item.clear();
            break;
        case ',':
        case ';':
            if (inAngle)
                item += c;
            else
                flush();
            break;
        default: item += c;
        }
    }
    flush();
    return addresses;
}

std::string FixUpHeader(std::string_view header, const HeaderFixUps& fixUps) {
    std::string fixed;
    bool hasFrom = false;
    bool hasDate = false;
    bool hasMessageId = false;
    const bool replaceFrom = fixUps.replaceFrom && !fixUps.from.empty();
    for (const Field& field : Fields(header)) {
        const bool isFrom = SameName(field.name, "From");
        if (SameName(field.name, "Bcc") || (isFrom && replaceFrom)) continue;
        hasFrom = hasFrom || isFrom;
        hasDate = hasDate || SameName(field.name, "Date");
        hasMessageId = hasMessageId || SameName(field.name, "Message-ID");
        fixed.append(field.text);
    }
    const struct {
        bool present;
        std::string_view name;
        const std::string& value;
    } added[] = {
        {hasFrom, "From", fixUps.from},
        {hasDate, "Date", fixUps.date},
        {hasMessageId, "Message-ID", fixUps.messageId},
    };
    for (const auto& field : added) {
        if (!field.present && !field.value.empty())
            fixed.append(field.name).append(": ").append(field.value).append(kCrLf);
    }
    return fixed;
}

WholeMessage::WholeMessage(std::string header, std::string body) : header_(std::move(header)), body_(std::move(body)) {}

void WholeMessage::BuildHeader() { headerText += header_; }

void WholeMessage::BuildBody() {
    // The client ends the data with CR LF "." CR LF (RFC 5321 section 4.1.1.4), whose CR LF ends the last
    // line: keeping the body's own would add an empty line to a message that has none.
    bodyText = body_;
    if (bodyText.ends_with(kCrLf)) bodyText.resize(bodyText.size() - kCrLf.size());
}

}  // namespace postrix
