/*
 * Reads the extension lines of an EHLO reply into an ordered list of keywords with their
 * parameters, and answers lookups on that list. Parse checks each line against the keyword and
 * parameter grammar, and skips any line that fails rather than rejecting the reply. Has,
 * Parameters and HasParameter all go through Find, a linear scan that ignores letter case.
 * AnnouncedSizeLimit reads the first SIZE parameter as a decimal number, checking for overflow.
 */
#include "postrix/smtp/ehloextensions.h"

#include <algorithm>
#include <limits>

#include "postrix/text/asciitext.h"

namespace postrix {

namespace {

// This works on ASCII letters only, whatever the locale, so other bytes pass through unchanged.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// RFC 5321 section 4.1.1.1: ehlo-keyword = (ALPHA / DIGIT) *(ALPHA / DIGIT / "-").
bool IsKeyword(std::string_view word) {
    if (word.empty() || !IsAlnum(word.front())) return false;
    return std::all_of(word.begin(), word.end(), [](char c) { return IsAlnum(c) || c == '-'; });
}

// ehlo-param = 1*(%d33-126): printable ASCII without the space.
bool IsParameter(std::string_view word) {
    return std::all_of(word.begin(), word.end(), [](char c) { return c >= 33 && c <= 126; });
}

// Runs of spaces separate words, and leading or trailing spaces produce no empty words: "  SIZE
// 100 " yields "SIZE" and "100". A tab is not a separator, so it stays inside a word and makes the
// line fail the checks in Parse.
std::vector<std::string_view> SplitOnSpaces(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        // When no space follows, find returns npos, and min clamps it to the end of the text.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

}  // namespace

EhloExtensions EhloExtensions::Parse(const SmtpReply& reply) {
    EhloExtensions result;
    // The first line greets; it names no extension.
    for (std::size_t i = 1; i < reply.lines.size(); ++i) {
        std::string_view line = reply.lines[i];

        // "250-KEYWORD params" or "250 KEYWORD params": the code and its separator come first.
        if (line.size() < 4 || (line[3] != '-' && line[3] != ' ')) continue;
        line.remove_prefix(4);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::vector<std::string_view> words = SplitOnSpaces(line);
        if (words.empty() || !IsKeyword(words.front())) continue;
        if (!std::all_of(words.begin() + 1, words.end(), IsParameter)) continue;
        // Find ignores letter case, so a later "size 10" after "SIZE 20" is dropped and the first
        // line wins.
        if (result.Find(words.front()) != nullptr) continue;

        Extension extension;
        extension.keyword.reserve(words.front().size());
        // The keyword is stored in upper case. Lookups still compare without regard to case, so
        // this only shapes what All() shows.
        for (const char c : words.front()) extension.keyword += Upper(c);
        for (auto word = words.begin() + 1; word != words.end(); ++word) extension.parameters.emplace_back(*word);
        result.extensions_.push_back(std::move(extension));
    }
    return result;
}

const EhloExtensions::Extension* EhloExtensions::Find(std::string_view keyword) const {
    for (const Extension& extension : extensions_) {
        if (EqualsIgnoringCase(extension.keyword, keyword)) return &extension;
    }
    return nullptr;
}

bool EhloExtensions::Has(std::string_view keyword) const { return Find(keyword) != nullptr; }

const std::vector<std::string>& EhloExtensions::Parameters(std::string_view keyword) const {
    // A static empty vector lets the returned reference stay valid after the call when the keyword
    // was not announced.
    static const std::vector<std::string> kNone;
    const Extension* extension = Find(keyword);
    return extension != nullptr ? extension->parameters : kNone;
}

bool EhloExtensions::HasParameter(std::string_view keyword, std::string_view parameter) const {
    const std::vector<std::string>& parameters = Parameters(keyword);
    return std::any_of(parameters.begin(), parameters.end(),
                       [&](const std::string& p) { return EqualsIgnoringCase(p, parameter); });
}

std::optional<std::uint64_t> AnnouncedSizeLimit(const EhloExtensions& extensions) {
    const std::vector<std::string>& parameters = extensions.Parameters("SIZE");
    if (parameters.empty()) return std::nullopt;
    const std::string& number = parameters.front();
    if (number.empty()) return std::nullopt;
    std::uint64_t limit = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (const char c : number) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // This checks, before multiplying, that limit * 10 + digit fits in 64 bits. With limit
        // equal to 1844674407370955161, the digits 0 to 5 pass and 6 to 9 return nothing.
        if (limit > (kMax - digit) / 10) return std::nullopt;
        limit = limit * 10 + digit;
    }
    // Zero means no fixed limit, and any all-zero text such as "000" is read the same way.
    if (limit == 0) return std::nullopt;
    return limit;
}

}  // namespace postrix
