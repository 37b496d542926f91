/*
 * Parses an aliases(5) text into a table keyed by lower-cased names, and turns a recipient without
 * a domain into envelope addresses. ParseAliases first joins continuation lines into whole
 * entries, then splits each at its first colon and its targets at commas. ResolveRecipient walks
 * the table recursively through Resolve. All levels append to one shared address list, and the
 * walk stops at the first problem; addresses appended before that problem stay in the list.
 */
#include "postrix/sendmail/aliases.h"

#include <algorithm>
#include <cstddef>

#include "postrix/sys/profilefile.h"
#include "postrix/text/asciitext.h"

namespace postrix {

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
    return lower;
}

// A chain of aliases longer than this is taken for a loop.
constexpr int kMaxAliasDepth = 8;

// Depth counts the alias lookups on the current path. An alias found at depth 8 or more is refused
// as a loop, so a loop between two aliases fails instead of recursing forever. The limit is per
// path, not a total, so a wide but shallow alias is not limited.
bool Resolve(std::string_view recipient, const AliasTable& aliases, std::string_view defaultDomain, int depth,
             std::vector<std::string>& addresses, std::string& problem) {
    if (recipient.find('@') != std::string_view::npos) {
        addresses.emplace_back(recipient);
        return true;
    }
    // ParseAliases stores names in lower case, so the recipient is lowered first: "Root" finds the
    // entry "root".
    const auto entry = aliases.find(Lower(recipient));
    if (entry == aliases.end()) {
        if (defaultDomain.empty()) {
            problem = "recipient \"" + std::string(recipient) +
                      "\" has no domain: map it in the \"aliases\" file or set \"default_domain\"";
            return false;
        }
        addresses.push_back(std::string(recipient) + "@" + std::string(defaultDomain));
        return true;
    }
    if (depth >= kMaxAliasDepth) {
        problem = "alias \"" + std::string(recipient) + "\" leads to a loop of aliases";
        return false;
    }
    for (const std::string& target : entry->second) {
        if (target.starts_with("|") || target.starts_with("/") || target.starts_with(":include:")) {
            problem = "alias \"" + std::string(recipient) + "\" names \"" + target +
                      "\", a command, file or include, which cannot be delivered by SMTP";
            return false;
        }
        // A name that stands for itself ("root: root, admin@x") would otherwise never end.
        const bool self = EqualsIgnoringCase(target, recipient);
        if (self && defaultDomain.empty()) {
            problem = "alias \"" + std::string(recipient) + "\" names itself, and there is no \"default_domain\"";
            return false;
        }
        // The target keeps its own spelling: "Root" listed under root becomes "Root@" plus the
        // default domain.
        if (self) {
            addresses.push_back(target + "@" + std::string(defaultDomain));
        } else if (!Resolve(target, aliases, defaultDomain, depth + 1, addresses, problem)) {
            return false;
        }
    }
    return true;
}

}  // namespace

AliasTable ParseAliases(std::string_view text) {
    // Continuation lines joined to the line they continue, comments dropped.
    std::vector<std::string> entries;
    // Splits the text at LF and drops a trailing CR, so CRLF files read alike. Blank and comment
    // lines are skipped before the continuation test, so a comment between an entry and its
    // continuation does not end the entry.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (TrimWhiteSpace(line).empty() || TrimWhiteSpace(line).front() == '#') continue;
        if (IsBlank(line.front()) && !entries.empty()) {
            entries.back().append(" ").append(line);
        } else {
            entries.emplace_back(line);
        }
    }
    AliasTable aliases;
    for (const std::string& entry : entries) {
        const std::size_t colon = entry.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = Lower(TrimWhiteSpace(std::string_view(entry).substr(0, colon)));
        // An entry with an empty name, or with a name already read, is skipped whole: the first
        // entry of a name wins.
        if (name.empty() || aliases.contains(name)) continue;
        std::vector<std::string>& targets = aliases[name];
        const std::string_view list = std::string_view(entry).substr(colon + 1);
        // The <= reads the last piece after the final comma. Empty pieces, as in "a,,b" or after a
        // trailing comma, are dropped.
        for (std::size_t at = 0; at <= list.size();) {
            std::size_t comma = list.find(',', at);
            if (comma == std::string_view::npos) comma = list.size();
            const std::string_view target = TrimWhiteSpace(list.substr(at, comma - at));
            if (!target.empty()) targets.emplace_back(target);
            at = comma + 1;
        }
    }
    return aliases;
}

bool ReadAliasesFile(const std::string& path, AliasTable& aliases, std::string& error) {
    std::string text;
    if (!ReadProfileText(path, text, error)) return false;
    aliases = ParseAliases(text);
    return true;
}

bool ResolveRecipient(std::string_view recipient, const AliasTable& aliases, std::string_view defaultDomain,
                      std::vector<std::string>& addresses, std::string& problem) {
    return Resolve(recipient, aliases, defaultDomain, 0, addresses, problem);
}

}  // namespace postrix
