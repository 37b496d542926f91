// Recipient lists from the command line and the settings: what each entry becomes, and what is refused.
#include "postrix/cli/recipientlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace postrix {
namespace {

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
        {"Ops Team <ops@x>;bob@y", {{"ops@x", "Ops Team "}, {"bob@y", ""}}},
        {"<ops@x>", {{"ops@x", ""}}},
        // Whatever follows the ">" is dropped, as the library does.
        {"Ops<ops@x> trailing", {{"ops@x", "Ops"}}},
        {std::string(255, 'a'), {{std::string(255, 'a'), ""}}},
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
        {"Ops <>", "entry \"Ops <>\" has no address"},
        {"a b@x", "entry \"a b@x\" has a blank or control character in its address"},
        {"a@x\r\nRCPT TO:<evil@y>", "entry \"a@x\r\nRCPT TO:<evil@y>\" has a control character in its name"},
        {"a@x\r\nTO:y", "entry \"a@x\r\nTO:y\" has a blank or control character in its address"},
        {"a\x7F@x", "entry \"a\x7F@x\" has a blank or control character in its address"},
        {"<a<b@x>", "entry \"<a<b@x>\" has \"<\" or \">\" in its address"},
        {std::string(256, 'a'), "entry \"" + std::string(256, 'a') + "\" has an address longer than 255 bytes"},
    };
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_EQ(ReadRecipientList(c.list, problem), std::nullopt) << c.list;
        EXPECT_EQ(problem, c.problem);
    }
}

}  // namespace
}  // namespace postrix
