// Recipients from the command line and the settings: what each list entry becomes, what is refused, and
// that the second argument, the lists and the sender setting follow one address rule.
#include "postrix/config/recipientlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postrix/mail/mailbox.h"

namespace postrix {
namespace {

// An address of the full 254 octets: a 64-octet local part, and a 189-octet domain of labels of at most 63.
const std::string kLongest =
    std::string(64, 'a') + "@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd');
const std::string kNoAt = " has no \"@\": it is not of the form local-part@domain (RFC 5321)";
const std::string kNotLocalPart =
    " has a local part (before the last \"@\") that is neither atoms joined by single dots, such as first.last, nor "
    "a quoted string, such as \"first last\" (RFC 5321)";
const std::string kNotUtf8 = " holds bytes beyond ASCII that are not UTF-8";

TEST(RecipientList, ReadsEntries) {
    struct Case {
        std::string list;
        std::vector<Recipient> expected;
    };
    const Case cases[] = {
        {"a@x", {{"a@x", ""}}},
        {"a@x;b@y", {{"a@x", ""}, {"b@y", ""}}},
        {" a@x ;\tb@y; ", {{"a@x", ""}, {"b@y", ""}}},
        {";;a@x;;", {{"a@x", ""}}},
        // The name as written before "<": the header shows "Ops Team <ops@x>" as it was given.
        {"Ops Team <ops@x>;bob@y", {{"ops@x", "Ops Team "}, {"bob@y", ""}}},
        {"<ops@x>", {{"ops@x", ""}}},
        {"Tab\tName <t@x>", {{"t@x", "Tab\tName "}}},
        {kLongest, {{kLongest, ""}}},
    };
    for (const Case& c : cases) {
        std::string problem;
        const auto recipients = ReadRecipientList(c.list, problem);
        ASSERT_TRUE(recipients.has_value()) << c.list << ": " << problem;
        EXPECT_EQ(*recipients, c.expected) << c.list;
    }
}

TEST(RecipientList, RefusesWhatCannotBeSent) {
    struct Case {
        std::string list;
        std::string problem;
    };
    const Case cases[] = {
        {"", "the list holds no address"},
        {" ; ;", "the list holds no address"},
        {"a@x;Ops <ops@x", "entry \"Ops <ops@x\" is malformed (expected address or name <address>)"},
        {"x>y<z", "entry \"x>y<z\" is malformed (expected address or name <address>)"},
        {"x>y <a@b>", "entry \"x>y <a@b>\" is malformed (expected address or name <address>)"},
        // Text after the ">" is no part of "name <address>": most likely a ";" forgotten before another
        // recipient, who would otherwise be dropped without a word.
        {"Ops<ops@x> trailing", "entry \"Ops<ops@x> trailing\" is malformed (expected address or name <address>)"},
        {"Ops <ops@x> bob@y", "entry \"Ops <ops@x> bob@y\" is malformed (expected address or name <address>)"},
        {"Ops <>", "entry \"Ops <>\" has no address"},
        {"a b@x", "entry \"a b@x\" has a blank or control character in its address"},
        {"a@x\r\nRCPT TO:<evil@y>", "entry \"a@x\r\nRCPT TO:<evil@y>\" has a control character in its name"},
        {"a@x\r\nTO:y", "entry \"a@x\r\nTO:y\" has a blank or control character in its address"},
        {"a\x7F@x", "entry \"a\x7F@x\" has a blank or control character in its address"},
        {"<a<b@x>", "entry \"<a<b@x>\" has \"<\" or \">\" in its address"},
        {"a <b>c>", "entry \"a <b>c>\" has \"<\" or \">\" in its address"},
        {std::string(255, 'a'), "entry \"" + std::string(255, 'a') + "\" has an address longer than 254 bytes"},
        {"a@x,b@y", "entry \"a@x,b@y\" has an address that" + kNotLocalPart},
        {"Ops <ops>", "entry \"Ops <ops>\" has an address that" + kNoAt},
        {"J\xC3\xB6rg <j\xF6rg@x>", "entry \"J\xC3\xB6rg <j\xF6rg@x>\" has an address that" + kNotUtf8},
        {"r@\xE2\x99\xA5.example",
         "entry \"r@\xE2\x99\xA5.example\" has an address that has an internationalised domain that IDNA 2008 "
         "(RFC 5891) does not allow, so it has no A-label"},
    };
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_EQ(ReadRecipientList(c.list, problem), std::nullopt) << c.list;
        EXPECT_EQ(problem, c.problem);
    }
}

TEST(RecipientArgument, NamesWhatIsWrong) {
    const std::string rule =
        ": it must be a bare address of 1 to 254 bytes with no control characters, \"<\" or \">\", and no blanks but "
        "inside a quoted local part";
    struct Case {
        std::string address;
        std::string problem;  // empty: accepted
    };
    const Case cases[] = {
        {"you@example.org", ""},
        {kLongest, ""},
        {"", "the recipient address \"\" is empty" + rule},
        {std::string(255, 'a'),
         "the recipient address \"" + std::string(255, 'a') + "\" is longer than 254 bytes" + rule},
        {"a b", "the recipient address \"a b\" holds a blank or a control character" + rule},
        {"a@x\r\nRCPT TO:<b@x>",
         "the recipient address \"a@x\r\nRCPT TO:<b@x>\" holds a blank or a control character" + rule},
        {"<x>", "the recipient address \"<x>\" holds \"<\" or \">\"" + rule},
        {"Ops<ops@x>", "the recipient address \"Ops<ops@x>\" holds \"<\" or \">\"" + rule},
        {"you", "the recipient address \"you\"" + kNoAt},
        {"J\xF6rg@example.com", "the recipient address \"J\xF6rg@example.com\"" + kNotUtf8},
    };
    for (const Case& c : cases) EXPECT_EQ(RecipientArgumentProblem(c.address), c.problem) << c.address;
}

// Every way an address enters a run (the second argument, a list entry, the "from" setting in brackets)
// takes or refuses it alike.
TEST(RecipientArgument, AgreesWithListsAndTheSender) {
    const std::string addresses[] = {
        "a@x",       "j\xC3\xB6rg@x", kLongest,  std::string(255, 'a'),
        "a b@x",     "a\tb@x",        "a\x7f@x", "a<b@x",
        "a>b@x",     "a\x01@x",       "a",       "a@x,b@y",
        "\"a b\"@x", "a@[192.0.2.1]",
    };
    for (const std::string& address : addresses) {
        const bool argument = RecipientArgumentProblem(address).empty();
        std::string problem;
        const bool bare = ReadRecipientList(address, problem).has_value();
        const bool named = ReadRecipientList("Name <" + address + ">", problem).has_value();
        const bool sender = IsUsableAddress(ParseMailbox("Name <" + address + ">").address);
        EXPECT_EQ(bare, argument) << address;
        EXPECT_EQ(named, argument) << address;
        EXPECT_EQ(sender, argument) << address;
    }
}

}  // namespace
}  // namespace postrix
