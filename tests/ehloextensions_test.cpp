// Reading the extensions a server announces in its EHLO reply.
#include "postrix/smtp/ehloextensions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postrix/smtp/reply.h"

namespace postrix {
namespace {

// Announced holds the expected keyword and parameters of one extension; it is compared field by
// field, in order, with the entries of All().
struct Announced {
    std::string keyword;
    std::vector<std::string> parameters;
};

struct ParseCase {
    const char* name;
    std::vector<std::string> lines;  // of the reply, as the reply reader leaves them
    std::vector<Announced> expected;
};

// The rows trace the rules. The first line is the greeting and never an extension, even when it
// reads STARTTLS. Every later line needs the code followed by '-' or a blank and then a keyword,
// so "25", "250", "250XSIZE" and "250 " are ignored. Keywords are upper-cased while parameters
// keep their case. Runs of blanks split words and a trailing CR is dropped. A leading hyphen, an
// '=' in the keyword, an 8-bit byte or a control byte drops the whole line. A repeated keyword
// keeps its first announcement, and announcement order is kept.
const ParseCase kParseCases[] = {
    {"greeting only", {"250 mail.example.com"}, {}},
    {"empty reply", {}, {}},
    {"typical submission server",
     {"250-mail.example.com Hello", "250-PIPELINING", "250-SIZE 35882577", "250-STARTTLS",
      "250-AUTH PLAIN LOGIN XOAUTH2", "250 8BITMIME"},
     {{"PIPELINING", {}},
      {"SIZE", {"35882577"}},
      {"STARTTLS", {}},
      {"AUTH", {"PLAIN", "LOGIN", "XOAUTH2"}},
      {"8BITMIME", {}}}},
    {"keywords upper-cased, parameters kept",
     {"250-x", "250-starttls", "250 Auth Plain login"},
     {{"STARTTLS", {}}, {"AUTH", {"Plain", "login"}}}},
    {"several spaces between words", {"250-x", "250 AUTH  PLAIN   LOGIN "}, {{"AUTH", {"PLAIN", "LOGIN"}}}},
    {"CR left on a line is dropped", {"250-x\r", "250 SIZE 10\r"}, {{"SIZE", {"10"}}}},
    {"keyword with digits and hyphen",
     {"250-x", "250-X-EXPS GSSAPI", "250 8BITMIME"},
     {{"X-EXPS", {"GSSAPI"}}, {"8BITMIME", {}}}},
    {"keyword starting with hyphen ignored", {"250-x", "250 -BAD"}, {}},
    {"old AUTH= form is not a keyword", {"250-x", "250-AUTH=LOGIN PLAIN", "250 AUTH PLAIN"}, {{"AUTH", {"PLAIN"}}}},
    {"control byte in a parameter ignores the line", {"250-x", "250-SIZE 1\x01", "250 STARTTLS"}, {{"STARTTLS", {}}}},
    {"8-bit byte in keyword ignores the line", {"250-x", "250-ST\xC3\xA4RT", "250 SIZE"}, {{"SIZE", {}}}},
    {"short and malformed lines ignored", {"250-x", "25", "250", "250XSIZE", "250 "}, {}},
    {"first announcement of a keyword wins", {"250-x", "250-SIZE 100", "250 size 200"}, {{"SIZE", {"100"}}}},
    {"the greeting line names no extension", {"250 STARTTLS"}, {}},
};

TEST(EhloExtensions, ParsesTheExtensionLines) {
    for (const ParseCase& c : kParseCases) {
        // FromLines builds a reply from the raw lines, which Parse then reads.
        const EhloExtensions parsed = EhloExtensions::Parse(SmtpReply::FromLines(c.lines));
        // ASSERT ends the test on a count mismatch, so the indexed loop below never reads past
        // All().
        ASSERT_EQ(parsed.All().size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(parsed.All()[i].keyword, c.expected[i].keyword) << c.name;
            EXPECT_EQ(parsed.All()[i].parameters, c.expected[i].parameters) << c.name;
        }
    }
}

// Keywords and parameters are matched without regard to letter case, even though stored parameters
// keep their case. An empty name is never found. An unannounced keyword, or one announced without
// parameters, gives an empty parameter list.
TEST(EhloExtensions, LookupsIgnoreLetterCase) {
    const EhloExtensions parsed =
        EhloExtensions::Parse(SmtpReply::FromLines({"250-x", "250-Auth Plain LOGIN", "250 SIZE 1000"}));
    EXPECT_TRUE(parsed.Has("auth"));
    EXPECT_TRUE(parsed.Has("AUTH"));
    EXPECT_FALSE(parsed.Has("STARTTLS"));
    EXPECT_FALSE(parsed.Has(""));
    EXPECT_TRUE(parsed.HasParameter("AUTH", "plain"));
    EXPECT_TRUE(parsed.HasParameter("auth", "login"));
    EXPECT_FALSE(parsed.HasParameter("AUTH", "XOAUTH2"));
    EXPECT_FALSE(parsed.HasParameter("STARTTLS", "PLAIN"));
    EXPECT_EQ(parsed.Parameters("size"), std::vector<std::string>{"1000"});
    EXPECT_TRUE(parsed.Parameters("PIPELINING").empty());
}

// After Clear, Empty and Has behave as if nothing had been announced.
TEST(EhloExtensions, ClearForgetsEverything) {
    EhloExtensions parsed = EhloExtensions::Parse(SmtpReply::FromLines({"250-x", "250 STARTTLS"}));
    ASSERT_FALSE(parsed.Empty());
    parsed.Clear();
    EXPECT_TRUE(parsed.Empty());
    EXPECT_FALSE(parsed.Has("STARTTLS"));
}

}  // namespace
}  // namespace postrix
