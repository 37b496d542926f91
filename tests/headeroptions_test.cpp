// The header texts of the first form's options: what -H may add, and the control characters refused in
// --subject and --from.
#include "postrix/commandline/headeroptions.h"

#include <gtest/gtest.h>

#include <string>

namespace postrix {
namespace {

// Words of eight letters, one blank between them, `size` bytes in all.
std::string Words(std::size_t size) {
    std::string text;
    while (text.size() < size) text += text.empty() ? "abcdefgh" : " abcdefgh";
    // The cut makes the length exact, so the last word may be short: Words(12) is "abcdefgh abc".
    return text.substr(0, size);
}

// Each row gives a -H field and the expected problem, which is empty when the field is accepted.
// The name must be printable ASCII without blanks. The value must be ASCII, must not be blank, and
// must hold no control character, tab and DEL included. Fields the message writes itself are
// refused in any letter case. "X-Token: " is 9 characters, so 989 letters make a 998-character
// line, which is accepted, while 990 are refused. After a fold, " " plus 997 letters is 998, which
// is accepted, and 998 letters are refused.
TEST(HeaderOptions, WhatAnAddedFieldMayBe) {
    const struct {
        std::string field;
        std::string problem;
    } cases[] = {
        {"Reply-To: help@example.org", ""},
        {"X-Job:nightly", ""},
        {"Precedence : bulk", "the field name must be printable ASCII without blanks"},
        {"Reply-To: a@x\r\nBcc: evil@x", "the value holds a line break or another control character"},
        {"X-A: one\ttwo", "the value holds a line break or another control character"},
        {"X-A: \x7f", "the value holds a line break or another control character"},
        {"X-A: caf\xc3\xa9", "the value must be ASCII"},
        {"X-A:  ", "the value is empty"},
        {"no colon", "must be \"Name: value\""},
        {": value", "must be \"Name: value\""},
        {"X\x01Y: v", "the field name must be printable ASCII without blanks"},
        {"subject: again", "the message writes Subject itself"},
        {"MESSAGE-ID: <x@y>", "the message writes Message-ID itself"},
        {"bcc: a@x", "the message writes Bcc itself"},
        {"Content-Type: text/html", "the message writes Content-Type itself"},
        // A long value is folded at its blanks; a word that no fold can bring within a line is refused.
        {"X-Tags: " + Words(2000), ""},
        {"X-Token: " + std::string(989, 'a'), ""},
        {"X-Token: " + std::string(990, 'a'), "a word of the value is too long to fit a header line of 998 characters"},
        {"X-Tags: short " + std::string(997, 'a'), ""},
        {"X-Tags: short " + std::string(998, 'a'),
         "a word of the value is too long to fit a header line of 998 characters"},
    };
    for (const auto& c : cases) EXPECT_EQ(HeaderFieldProblem(c.field), c.problem) << c.field;
}

// The checks run on subject, then from, then each header, and the first problem is named with its
// option. A non-ASCII subject is accepted.
TEST(HeaderOptions, TheFirstProblemNamesItsOption) {
    CommandLine line;
    line.subject = "R\xc3\xa9sum\xc3\xa9 of the night";
    line.from = "Ops <ops@example.org>";
    line.headers = {"Reply-To: a@example.org"};
    EXPECT_EQ(HeaderOptionsProblem(line), "");
    line.headers.push_back("To: b@example.org");
    EXPECT_EQ(HeaderOptionsProblem(line), "option --header \"To: b@example.org\": the message writes To itself");
    line.headers.back() = "X-Token: " + std::string(1000, 'a');
    // The quoted field is cut to 60 characters, 9 for "X-Token: " plus 51 letters, followed by
    // "...".
    EXPECT_EQ(HeaderOptionsProblem(line), "option --header \"X-Token: " + std::string(51, 'a') +
                                              "...\": a word of the value is too long to fit a header line of 998 "
                                              "characters");
    line.from = "Ops\n<ops@example.org>";
    EXPECT_EQ(HeaderOptionsProblem(line), "option --from: the address holds a line break or another control character");
    line.subject = "two\rlines";
    EXPECT_EQ(HeaderOptionsProblem(line), "option --subject: the text holds a line break or another control character");
}

}  // namespace
}  // namespace postrix
