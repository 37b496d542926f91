// Aliases for recipients without a domain, in the form of /etc/aliases (aliases(5)): "name: address,
// address", names in any letter case, "#" comment lines, a line starting with a blank continuing the one
// before. The sendmail form uses them for recipients such as cron's "root".
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace postrix {

// Alias names (in lower case) and their targets, as written.
using AliasTable = std::map<std::string, std::vector<std::string>>;

// Reads an aliases text. Never fails: a line without ":" is ignored; the first entry of a name wins.
AliasTable ParseAliases(std::string_view text);

// Reads the aliases file at `path` (a regular file, at most 1 MiB). False with a one-line reason in
// `error` when it cannot be read.
bool ReadAliasesFile(const std::string& path, AliasTable& aliases, std::string& error);

// The envelope addresses for `recipient`. One with a domain ("@") is itself. One without is looked up in
// `aliases`, each target in turn resolved the same way (an alias may name another); without an entry it
// gets "@" and `defaultDomain` when that is set. Fails, with one line in `problem`, for a name that neither
// resolves, for a target that is a command, file or include ("|...", "/...", ":include:..."), which no
// SMTP server delivers for us, and for aliases that name each other in a loop.
bool ResolveRecipient(std::string_view recipient, const AliasTable& aliases, std::string_view defaultDomain,
                      std::vector<std::string>& addresses, std::string& problem);

}  // namespace postrix
