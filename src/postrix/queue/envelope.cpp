/*
 * Writes a queued message's envelope as line-based text and reads it back. FormatEnvelope emits
 * the format line, one "name value" line per field in a fixed order, one "rcpt" line per
 * recipient, and an "end" line. Free text is percent-escaped so that no value holds a blank or a
 * line end. ParseEnvelope splits the text into lines, checks the first and last, and collects
 * named fields into a map. It then takes each expected field out of that map, so a missing,
 * repeated, malformed or unknown field fails the whole parse, with the reason left in `problem`.
 */
#include "postrix/queue/envelope.h"

#include <charconv>
#include <map>

#include "postrix/text/hexdigits.h"

namespace postrix {

namespace {

constexpr std::string_view kFormatLine = "postrix-queue 1";
constexpr std::string_view kEndLine = "end";

// Control bytes, the blank, bytes from 0x7f up and '%' itself become '%' plus hex. A space (0x20)
// becomes "%20", so an escaped value never contains the blank that separates name from value, nor
// a line end.
std::string Escaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || c == '%') {
            out += '%';
            AppendHex(out, byte, HexLetters::Upper);
        } else {
            out += c;
        }
    }
    return out;
}

// Only uppercase digits count, matching the upper letters Escaped writes, so "%2f" is rejected.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Fails on any raw blank, control or high byte, and on a '%' not followed by two hex digits.
std::optional<std::string> Unescaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        if (byte <= 0x20 || byte >= 0x7f) return std::nullopt;
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        // For "a%2", the '%' sits at i = 1 with only two bytes left (3 - 1 = 2 < 3), so the value
        // is refused rather than read past its end.
        if (value.size() - i < 3) return std::nullopt;
        const int high = HexValue(value[i + 1]);
        const int low = HexValue(value[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%41" gives high 4 and low 1, which is byte 0x41.
        out += static_cast<char>((high << 4) | low);
        i += 2;
    }
    return out;
}

// Empty text fails, and so does text with anything after the number ("12x" stops at 'x', so at !=
// end) or a value outside Number's range.
template <typename Number>
std::optional<Number> NumberOf(std::string_view text, int base = 10) {
    Number value{};
    const char* end = text.data() + text.size();
    if (text.empty() || text.front() == '+') return std::nullopt;
    const auto [at, error] = std::from_chars(text.data(), end, value, base);
    if (error != std::errc() || at != end) return std::nullopt;
    return value;
}

// Maps a name back through RecipientStateName, trying the three states in turn; an unknown name
// gives nothing.
std::optional<RecipientState> StateNamed(std::string_view name) {
    for (const RecipientState state : {RecipientState::Pending, RecipientState::Delivered, RecipientState::Failed}) {
        if (RecipientStateName(state) == name) return state;
    }
    return std::nullopt;
}

void Line(std::string& out, std::string_view name, std::string_view value) {
    out.append(name).append(" ").append(value).append("\n");
}

}  // namespace

std::string_view RecipientStateName(RecipientState state) {
    switch (state) {
    case RecipientState::Pending: return "pending";
    case RecipientState::Delivered: return "delivered";
    case RecipientState::Failed: return "failed";
    }
    // Reached only for a value outside the three enumerators.
    return "pending";
}

std::string FormatEnvelope(const QueueEnvelope& envelope) {
    std::string checksum;
    // Eight hex digits, most significant byte first: 0x1A2B3C4D takes shifts 24, 16, 8 and 0 and
    // is written "1a2b3c4d". ParseEnvelope reads it back in base 16.
    for (int shift = 24; shift >= 0; shift -= 8) {
        AppendHex(checksum, static_cast<unsigned char>(envelope.checksum >> shift), HexLetters::Lower);
    }
    std::string out;
    out.append(kFormatLine).append("\n");
    Line(out, "id", Escaped(envelope.id));
    Line(out, "created", std::to_string(envelope.created));
    Line(out, "settings", Escaped(envelope.settingsFile));
    Line(out, "account", Escaped(envelope.account));
    Line(out, "sender", Escaped(envelope.sender));
    Line(out, "message-id", Escaped(envelope.messageId));
    Line(out, "dsn-notify", Escaped(envelope.dsnNotify));
    Line(out, "dsn-return", Escaped(envelope.dsnReturn));
    Line(out, "size", std::to_string(envelope.size));
    Line(out, "crc32", checksum);
    Line(out, "attempts", std::to_string(envelope.attempts));
    Line(out, "next", std::to_string(envelope.nextAttempt));
    Line(out, "error", Escaped(envelope.lastError));
    Line(out, "in-flight", envelope.inFlight ? "1" : "0");
    Line(out, "resent", std::to_string(envelope.resent));
    // Address and reply are escaped, so exactly two blanks split the three parts. An empty reply
    // leaves a trailing blank, which parses back to an empty reply.
    for (const QueuedRecipient& recipient : envelope.recipients) {
        out.append("rcpt ")
            .append(RecipientStateName(recipient.state))
            .append(" ")
            .append(Escaped(recipient.address))
            .append(" ")
            .append(Escaped(recipient.lastReply))
            .append("\n");
    }
    out.append(kEndLine).append("\n");
    return out;
}

std::optional<QueueEnvelope> ParseEnvelope(std::string_view text, std::string& problem) {
    // Sets `problem` and yields nothing, so each check can fail in one statement.
    const auto fail = [&problem](std::string why) -> std::optional<QueueEnvelope> {
        problem = std::move(why);
        return std::nullopt;
    };
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Every line, the last included, must end in '\n'. Text without a final line end is taken
        // as a write that was cut short.
        if (end == std::string_view::npos) return fail("cut short: its last line has no line end");
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (lines.empty()) return fail("empty");
    if (lines.front() != kFormatLine) {
        // Separates a file in another format version from something that is no queue file at all.
        if (lines.front().starts_with("postrix-queue ")) {
            return fail("written in a format this version cannot read (\"" + std::string(lines.front()) + "\")");
        }
        return fail("not a queue file");
    }
    if (lines.back() != kEndLine) return fail("cut short: no \"end\" line");

    QueueEnvelope envelope;
    std::map<std::string, std::string, std::less<>> fields;
    // Skips the format line and the "end" line.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t blank = line.find(' ');
        // Line writes a blank even before an empty value, so a line with no blank cannot come from
        // FormatEnvelope.
        if (blank == std::string_view::npos) return fail("line " + std::to_string(i + 1) + " has no value");
        const std::string_view name = line.substr(0, blank);
        const std::string_view rest = line.substr(blank + 1);
        if (name == "rcpt") {
            const std::size_t second = rest.find(' ');
            // The third blank is sought only when a second exists; otherwise npos carries through
            // and the check below fails.
            const std::size_t third = second == std::string_view::npos ? second : rest.find(' ', second + 1);
            if (third == std::string_view::npos) return fail("line " + std::to_string(i + 1) + " is no recipient");
            const std::optional<RecipientState> state = StateNamed(rest.substr(0, second));
            std::optional<std::string> address = Unescaped(rest.substr(second + 1, third - second - 1));
            std::optional<std::string> reply = Unescaped(rest.substr(third + 1));
            if (!state || !address || address->empty() || !reply) {
                return fail("line " + std::to_string(i + 1) + " is no recipient");
            }
            envelope.recipients.push_back({std::move(*address), *state, std::move(*reply)});
            continue;
        }
        // Plain field names may appear only once, while rcpt lines may repeat.
        if (fields.contains(name)) return fail("field \"" + std::string(name) + "\" given twice");
        fields.emplace(std::string(name), std::string(rest));
    }

    // Each field taken is erased, so whatever is left in the map afterwards is an unknown name.
    const auto text_of = [&](std::string_view name, std::string& into) {
        const auto found = fields.find(name);
        if (found == fields.end()) return false;
        std::optional<std::string> value = Unescaped(found->second);
        if (!value) return false;
        into = std::move(*value);
        fields.erase(found);
        return true;
    };
    const auto number_of = [&](std::string_view name, auto& into, int base = 10) {
        const auto found = fields.find(name);
        if (found == fields.end()) return false;
        // The number type follows the destination member, so the accepted range is that member's.
        const auto value = NumberOf<std::remove_reference_t<decltype(into)>>(found->second, base);
        if (!value) return false;
        into = *value;
        fields.erase(found);
        return true;
    };
    std::string inFlight;
    // && stops at the first failure, so the message cannot name which field was at fault.
    const bool whole = text_of("id", envelope.id) && number_of("created", envelope.created) &&
                       text_of("settings", envelope.settingsFile) && text_of("account", envelope.account) &&
                       text_of("sender", envelope.sender) && text_of("message-id", envelope.messageId) &&
                       text_of("dsn-notify", envelope.dsnNotify) && text_of("dsn-return", envelope.dsnReturn) &&
                       number_of("size", envelope.size) && number_of("crc32", envelope.checksum, 16) &&
                       number_of("attempts", envelope.attempts) && number_of("next", envelope.nextAttempt) &&
                       text_of("error", envelope.lastError) && text_of("in-flight", inFlight) &&
                       number_of("resent", envelope.resent);
    if (!whole) return fail("a field is missing or malformed");
    if (!fields.empty()) return fail("unknown field \"" + fields.begin()->first + "\"");
    // in-flight is read as text and must be exactly "0" or "1".
    if (inFlight != "0" && inFlight != "1") return fail("field \"in-flight\" is neither 0 nor 1");
    envelope.inFlight = inFlight == "1";
    // An empty id would format and escape without trouble, so it is refused here.
    if (envelope.id.empty()) return fail("no id");
    if (envelope.recipients.empty()) return fail("no recipient");
    return envelope;
}

}  // namespace postrix
