// The header texts of the first form's options: what -H may add, and the control characters refused in
// --subject and --from.
#include "postrix/commandline/headeroptions.h"

#include <gtest/gtest.h>

#include <string>

namespace postrix {
namespace {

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
    };
    for (const auto& c : cases) EXPECT_EQ(HeaderFieldProblem(c.field), c.problem) << c.field;
}

TEST(HeaderOptions, TheFirstProblemNamesItsOption) {
    CommandLine line;
    line.subject = "R\xc3\xa9sum\xc3\xa9 of the night";
    line.from = "Ops <ops@example.org>";
    line.headers = {"Reply-To: a@example.org"};
    EXPECT_EQ(HeaderOptionsProblem(line), "");
    line.headers.push_back("To: b@example.org");
    EXPECT_EQ(HeaderOptionsProblem(line), "option --header \"To: b@example.org\": the message writes To itself");
    line.from = "Ops\n<ops@example.org>";
    EXPECT_EQ(HeaderOptionsProblem(line), "option --from: the address holds a line break or another control character");
    line.subject = "two\rlines";
    EXPECT_EQ(HeaderOptionsProblem(line), "option --subject: the text holds a line break or another control character");
}

}  // namespace
}  // namespace postrix
