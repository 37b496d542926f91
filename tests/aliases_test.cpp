// Aliases for recipients without a domain: the /etc/aliases form, and how a recipient resolves.
#include "postrix/sendmail/aliases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace postrix {
namespace {

using Strings = std::vector<std::string>;

// The table this input is expected to give shows several rules. A key is folded to lower case
// ("Root" becomes "root"). A CRLF line ending is accepted. A line starting with a tab continues
// the alias before it. Comments, blank lines and a line without a colon are dropped. A second
// "root" line leaves the first one's list in place. "empty:" gives a list with no addresses.
TEST(Aliases, ReadsTheEtcAliasesForm) {
    const AliasTable aliases = ParseAliases(
        "# comment\r\n"
        "Root: admin@example.org\n"
        "team:  a@example.org , b@example.org,\n"
        "\tc@example.org\n"
        "\n"
        "  # an indented comment\n"
        "no colon here\n"
        "root: second@example.org\n"
        "empty:\n");
    EXPECT_EQ(aliases, (AliasTable{{"root", {"admin@example.org"}},
                                   {"team", {"a@example.org", "b@example.org", "c@example.org"}},
                                   {"empty", {}}}));
}

// The aliases cover the ways a recipient can resolve or fail. They chain through another alias,
// fall back to the default domain when an alias names itself, are refused when they name a command
// or a file, and end in a loop.
TEST(Aliases, RecipientsResolveThroughAliasesThenTheDefaultDomain) {
    const AliasTable aliases = ParseAliases(
        "root: admin@example.org\n"
        "postmaster: root, ops@example.org\n"
        "self: self, x@example.org\n"
        "pipe: |/usr/bin/procmail\n"
        "file: /var/mail/archive\n"
        "loop1: loop2\n"
        "loop2: loop1\n");
    const struct {
        const char* recipient;
        const char* defaultDomain;
        Strings addresses;
        std::string problem;
    } cases[] = {
        {"bob@example.org", "", {"bob@example.org"}, ""},
        {"ROOT", "", {"admin@example.org"}, ""},
        {"postmaster", "", {"admin@example.org", "ops@example.org"}, ""},
        {"nobody", "example.net", {"nobody@example.net"}, ""},
        {"self", "example.net", {"self@example.net", "x@example.org"}, ""},
        {"nobody",
         "",
         {},
         "recipient \"nobody\" has no domain: map it in the \"aliases\" file or set \"default_domain\""},
        {"self", "", {}, "alias \"self\" names itself, and there is no \"default_domain\""},
        {"pipe",
         "example.net",
         {},
         "alias \"pipe\" names \"|/usr/bin/procmail\", a command, file or include, which cannot be delivered by SMTP"},
        {"file",
         "example.net",
         {},
         "alias \"file\" names \"/var/mail/archive\", a command, file or include, which cannot be delivered by SMTP"},
        {"loop1", "", {}, "alias \"loop1\" leads to a loop of aliases"},
    };
    for (const auto& c : cases) {
        Strings addresses;
        std::string problem;
        // ResolveRecipient reports success by its result. The addresses are compared only on
        // success, while `problem` is compared every time, so it must stay empty when resolution
        // works.
        const bool resolved = ResolveRecipient(c.recipient, aliases, c.defaultDomain, addresses, problem);
        EXPECT_EQ(resolved, c.problem.empty()) << c.recipient;
        if (resolved) {
            EXPECT_EQ(addresses, c.addresses) << c.recipient;
        }
        EXPECT_EQ(problem, c.problem) << c.recipient;
    }
}

}  // namespace
}  // namespace postrix
