#include "postrix/mail/wholemessage.h"

#include <cstddef>
#include <span>
#include <utility>

#include "postrix/codec/encodedword.h"
#include "postrix/codec/utf8.h"
#include "postrix/mail/headerfold.h"
#include "postrix/mail/mailbox.h"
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

// The value of a field's text (its lines, line ends included): after the colon, line breaks dropped (RFC
// 5322 section 2.2.3), blanks at both ends trimmed.
std::string UnfoldedValue(std::string_view fieldText) {
    std::string value;
    for (char c : fieldText.substr(fieldText.find(':') + 1)) {
        if (c != '\r' && c != '\n') value += c;
    }
    return std::string(TrimBlanks(value));
}

// One item of an address list, comments already dropped: the address in angle brackets when there are
// any, else the item without its blanks, but for those inside the quotes of a quoted local part.
std::string ItemAddress(std::string_view item) {
    const std::size_t open = item.rfind('<');
    if (open != std::string_view::npos) {
        const std::size_t close = item.find('>', open);
        return std::string(
            TrimBlanks(item.substr(open + 1, close == std::string_view::npos ? close : close - open - 1)));
    }
    std::string address;
    bool quoted = false;
    for (std::size_t i = 0; i < item.size(); ++i) {
        const char c = item[i];
        if (quoted && c == '\\' && i + 1 < item.size()) {
            address.append(1, c).append(1, item[++i]);
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (quoted || c == '"' || !IsBlank(c)) address += c;
    }
    return address;
}

// ---- header text beyond ASCII as encoded words ----

// The charset an encoded word names for `text`: what cron and mail(1) write is UTF-8; bytes that are not
// cannot be said to be any charset in particular (RFC 1428).
std::string_view CharsetOf(std::string_view text) { return IsValidUtf8(text) ? "utf-8" : "unknown-8bit"; }

// Fields of free text (RFC 5322 section 3.6.5, and the X- fields, which by custom are free text too).
bool IsUnstructured(std::string_view name) {
    return SameName(name, "Subject") || SameName(name, "Comments") ||
           (name.size() > 2 && EqualsIgnoringCase(name.substr(0, 2), "X-"));
}

// Fields of mailboxes with display names (RFC 5322 sections 3.6.2, 3.6.3 and 3.6.6; Bcc never goes).
bool IsAddressField(std::string_view name) {
    for (std::string_view known :
         {"From", "Sender", "Reply-To", "To", "Cc", "Resent-From", "Resent-Sender", "Resent-To", "Resent-Cc"}) {
        if (SameName(name, known)) return true;
    }
    return false;
}

// A piece of an address field's value: a quoted-string or a comment whole (its nested comments and quoted
// pairs inside), or a single character of anything else.
struct Token {
    enum class Kind { Quoted, Comment, Other } kind;
    std::string_view text;
};

// The end of the quoted-string or comment that begins at `start` (`open` there), just past its last
// character; the text's end when it is not closed.
std::size_t EndOfEnclosure(std::string_view text, std::size_t start, char open, char close) {
    int depth = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] == '\\' && depth > 0) {
            ++i;
        } else if (text[i] == close && depth > 0 && (open == close || depth == 1)) {
            return i + 1;
        } else if (text[i] == close && depth > 0) {
            --depth;
        } else if (text[i] == open) {
            ++depth;
        }
    }
    return text.size();
}

std::vector<Token> Tokens(std::string_view text) {
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t end = i + 1;
        Token::Kind kind = Token::Kind::Other;
        if (text[i] == '"') {
            kind = Token::Kind::Quoted;
            end = EndOfEnclosure(text, i, '"', '"');
        } else if (text[i] == '(') {
            kind = Token::Kind::Comment;
            end = EndOfEnclosure(text, i, '(', ')');
        }
        tokens.push_back({kind, text.substr(i, end - i)});
        i = end;
    }
    return tokens;
}

// What a quoted-string or comment says: its delimiters (the closing one when it is there) and the
// backslashes of its quoted pairs dropped.
std::string Unescaped(std::string_view enclosed) {
    const char close = enclosed.front() == '"' ? '"' : ')';
    std::string_view inner = enclosed.substr(1);
    if (!inner.empty() && inner.back() == close) inner.remove_suffix(1);
    std::string text;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
        text += inner[i];
    }
    return text;
}

// The tokens as written, each comment beyond ASCII made "(" encoded words ")" (RFC 2047 section 5,
// rule 2).
std::string WithEncodedComments(std::span<const Token> tokens) {
    std::string text;
    for (const Token& token : tokens) {
        if (token.kind != Token::Kind::Comment || !HoldsNonAscii(token.text)) {
            text += token.text;
            continue;
        }
        const std::string said = Unescaped(token.text);
        text.append("(").append(EncodeHeaderText(said, CharsetOf(said))).append(")");
    }
    return text;
}

// A display name beyond ASCII (the phrase of a mailbox or a group's name) as encoded words (RFC 2047
// section 5, rule 3), the blanks before it kept: its words as a reader shows them, quoted-strings taken
// by what they quote.
std::string EncodedPhrase(std::span<const Token> phrase) {
    std::string shown;
    for (const Token& token : phrase) {
        shown += token.kind == Token::Kind::Quoted ? Unescaped(token.text) : std::string(token.text);
    }
    const std::size_t words = shown.find_first_not_of(" \t");
    const std::string_view name = TrimBlanks(shown);
    return shown.substr(0, words == std::string::npos ? shown.size() : words) +
           FormatDisplayName(name, CharsetOf(name));
}

// One mailbox of an address list, or a group's name: its display name and its comments beyond ASCII as
// encoded words, the rest as written.
std::string EncodedItem(std::span<const Token> item, bool groupName) {
    bool beyondAscii = false;
    for (const Token& token : item) beyondAscii = beyondAscii || HoldsNonAscii(token.text);
    if (!beyondAscii) {
        std::string text;
        for (const Token& token : item) text += token.text;
        return text;
    }
    std::size_t open = item.size();
    for (std::size_t i = 0; i < item.size() && !groupName; ++i) {
        if (item[i].kind == Token::Kind::Other && item[i].text == "<") {
            open = i;
            break;
        }
    }
    // A bare address names no one; a comment after it is the display name of old (RFC 5322 section 3.4).
    if (open == item.size() && !groupName) return WithEncodedComments(item);
    const std::span<const Token> phrase = item.first(open);
    bool phraseBeyondAscii = false;
    for (const Token& token : phrase) phraseBeyondAscii = phraseBeyondAscii || HoldsNonAscii(token.text);
    return (phraseBeyondAscii ? EncodedPhrase(phrase) : WithEncodedComments(phrase)) +
           WithEncodedComments(item.subspan(open));
}

// An address field's value with its display names and comments beyond ASCII as encoded words. Items end
// at "," ";" and ":" outside quotes, comments and angle brackets; what comes before a ":" is a group's name.
std::string EncodedAddressList(std::string_view value) {
    const std::vector<Token> tokens = Tokens(value);
    std::string encoded;
    std::size_t start = 0;
    bool inAngle = false;
    for (std::size_t i = 0; i <= tokens.size(); ++i) {
        const bool atEnd = i == tokens.size();
        if (!atEnd) {
            const Token& token = tokens[i];
            if (token.kind != Token::Kind::Other) continue;
            if (token.text == "<") inAngle = true;
            if (token.text == ">") inAngle = false;
            if (inAngle || (token.text != "," && token.text != ";" && token.text != ":")) continue;
        }
        const std::span<const Token> item = std::span<const Token>(tokens).subspan(start, i - start);
        encoded += EncodedItem(item, !atEnd && tokens[i].text == ":");
        if (!atEnd) encoded += tokens[i].text;
        start = i + 1;
    }
    return encoded;
}

// One field, its value beyond ASCII encoded as HeaderInEncodedWords says, folded again, with its CR LF.
std::string EncodedField(std::string_view name, std::string_view fieldText) {
    const std::string value = UnfoldedValue(fieldText);
    std::string line = std::string(name) + ": ";
    if (IsUnstructured(name)) {
        // The first encoded word shares its line with the name, as far as a long name leaves room.
        constexpr std::size_t kLeastRoom = 20;
        const std::size_t room = line.size() + kLeastRoom <= kMaxHeaderLine ? kMaxHeaderLine - line.size() : kLeastRoom;
        line += EncodeHeaderText(value, CharsetOf(value), room);
    } else {
        line += EncodedAddressList(value);
    }
    return FoldHeaderField(line) + std::string(kCrLf);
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
    if (text.starts_with("From ")) {
        const std::size_t found = text.find(kCrLf);
        start = found == std::string_view::npos ? text.size() : found + kCrLf.size();
    }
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
        values.push_back(UnfoldedValue(field.text));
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
        const bool blind = SameName(field.name, "Bcc") || SameName(field.name, "Resent-Bcc");
        if (blind || (isFrom && replaceFrom)) continue;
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

std::string HeaderInEncodedWords(std::string_view header) {
    if (!HoldsNonAscii(header)) return std::string(header);
    std::string encoded;
    for (const Field& field : Fields(header)) {
        const bool rewritten = IsUnstructured(field.name) || IsAddressField(field.name);
        if (rewritten && HoldsNonAscii(field.text)) {
            encoded += EncodedField(field.name, field.text);
        } else {
            encoded += field.text;
        }
    }
    return encoded;
}

WholeMessage::WholeMessage(std::string header, std::string body) : header_(std::move(header)), body_(std::move(body)) {}

void WholeMessage::BuildHeader() { headerText += utf8Header ? header_ : HeaderInEncodedWords(header_); }

void WholeMessage::BuildBody() {
    // The client ends the data with CR LF "." CR LF (RFC 5321 section 4.1.1.4), whose CR LF ends the last
    // line: keeping the body's own would add an empty line to a message that has none.
    bodyText = body_;
    if (bodyText.ends_with(kCrLf)) bodyText.resize(bodyText.size() - kCrLf.size());
}

}  // namespace postrix
