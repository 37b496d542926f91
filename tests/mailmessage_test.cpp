#include "helpers/mailmessage.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/assertioncapture.h"
#include "support/crlflines.h"

namespace postrix {

void PrintTo(const Recipient& r, std::ostream* os) { *os << "{\"" << r.displayName << "\" <" << r.address << ">}"; }

namespace {

using Kind = RecipientKind;
const Kind kNoList = static_cast<Kind>(3);

std::vector<Recipient> ListOf(const MailMessage& message, Kind kind) {
    std::vector<Recipient> out;
    for (int i = 0; i < message.RecipientCount(kind); ++i) {
        Recipient r;
        EXPECT_TRUE(message.FetchRecipient(r.address, r.displayName, i, kind));
        out.push_back(r);
    }
    return out;
}


struct ListCase {
    const char* name;
    const char* text;
    bool result;
    std::vector<Recipient> expected;  // {address, displayName}
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class RecipientListParsing : public ::testing::TestWithParam<ListCase> {};

TEST_P(RecipientListParsing, AddsTokensAsWritten) {
    const ListCase& c = GetParam();
    MailMessage message;
    EXPECT_EQ(message.AppendRecipientList(c.text, Kind::Cc), c.result);
    EXPECT_EQ(ListOf(message, Kind::Cc), c.expected);
    EXPECT_EQ(message.RecipientCount(Kind::To), 0);
    EXPECT_EQ(message.RecipientCount(Kind::Bcc), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, RecipientListParsing,
    ::testing::Values(
        ListCase{"TwoBare", "1;2", true, {{"1", ""}, {"2", ""}}},
        ListCase{"BlankAfterSeparatorKept", "1; 2", true, {{"1", ""}, {" 2", ""}}},
        ListCase{"TrailingSeparatorMakesEmptyRecipient", "1;", true, {{"1", ""}, {"", ""}}},
        ListCase{"EmptyTextMakesOneEmptyRecipient", "", true, {{"", ""}}},
        ListCase{"DoubleSeparator", "a;;b", true, {{"a", ""}, {"", ""}, {"b", ""}}},
        ListCase{"DisplayNames", "Ann <1>;Bo<2>", true, {{"1", "Ann "}, {"2", "Bo"}}},
        ListCase{"TailAfterBracketDropped", "Ann <1> tail", true, {{"1", "Ann "}}},
        ListCase{"EmptyBrackets", "<>", true, {{"", ""}}},
        ListCase{"CloseBeforeOpenStops", "1;x>y<2>;3", false, {{"1", ""}}},
        ListCase{"OpenWithoutCloseStops", "1;Ann <2;3", false, {{"1", ""}}},
        ListCase{"SecondOpenInsideAddressKept", "a<b<c>", true, {{"b<c", "a"}}}),
    [](const ::testing::TestParamInfo<ListCase>& p) { return std::string(p.param.name); });

TEST(Recipients, KindsOutsideTheThreeListsNameNoList) {
    MailMessage message;
    EXPECT_TRUE(message.AppendRecipient("x", "", kNoList));
    EXPECT_TRUE(message.AppendRecipientList("a;b", kNoList));
    EXPECT_EQ(message.RecipientCount(kNoList), 0);
    EXPECT_EQ(message.RecipientCount(static_cast<Kind>(-1)), 0);
    EXPECT_EQ(message.RecipientCount(Kind::To) + message.RecipientCount(Kind::Cc) + message.RecipientCount(Kind::Bcc), 0);
    std::string address = "keep";
    std::string name = "keep";
    EXPECT_FALSE(message.FetchRecipient(address, name, 0, kNoList));
    EXPECT_EQ(address, "keep");
}

TEST(Recipients, FetchOutsideTheListLeavesOutputsAlone) {
    MailMessage message;
    message.AppendRecipient("a", "A", Kind::To);
    message.AppendRecipient("b", "", Kind::To);
    for (int index : {-1, 2, 100}) {
        std::string address = "keep";
        std::string name = "keep";
        EXPECT_FALSE(message.FetchRecipient(address, name, index, Kind::To)) << index;
        EXPECT_EQ(address, "keep");
        EXPECT_EQ(name, "keep");
    }
    std::string address;
    std::string name;
    ASSERT_TRUE(message.FetchRecipient(address, name, 1, Kind::To));
    EXPECT_EQ(address, "b");
    EXPECT_EQ(name, "");
}

TEST(Recipients, MissingTextsAreReportedAndTakenAsEmpty) {
    testing::AssertionCapture capture;
    MailMessage message;
    EXPECT_TRUE(message.AppendRecipient(nullptr, "Name", Kind::To));
    EXPECT_TRUE(message.AppendRecipient("addr", nullptr, Kind::To));
    EXPECT_TRUE(message.AppendRecipientList(nullptr, Kind::Bcc));
    EXPECT_EQ(capture.Files(), std::vector<std::string>(3, "helpers/mailmessage"));
    EXPECT_EQ(ListOf(message, Kind::To), (std::vector<Recipient>{{"", "Name"}, {"addr", ""}}));
    EXPECT_EQ(ListOf(message, Kind::Bcc), (std::vector<Recipient>{{"", ""}}));
}

struct HeaderCase {
    const char* name;
    std::vector<std::pair<Kind, Recipient>> recipients;
    const char* toLine;
    const char* ccLine;
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderComposition : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderComposition, WritesSixLinesAndAnEmptyOne) {
    const HeaderCase& c = GetParam();
    MailMessage message;
    message.sender = "me@example.com";
    message.subject = "Hi there";
    for (const auto& [kind, r] : c.recipients) message.AppendRecipient(r.address, r.displayName, kind);
    message.Compose();

    const std::vector<std::string> lines = testing::CrLfLines(message.headerText);
    ASSERT_EQ(lines.size(), 7u) << message.headerText;
    EXPECT_EQ(lines[0], "From: me@example.com");
    EXPECT_EQ(lines[1], c.toLine);
    EXPECT_EQ(lines[2], c.ccLine);
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(Date: [A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4})")))
        << lines[3];
    EXPECT_EQ(lines[4], "Subject: Hi there");
    EXPECT_EQ(lines[5], "X-Mailer: Orvanta");
    EXPECT_EQ(lines[6], "");
    EXPECT_TRUE(message.headerText.ends_with("\r\n\r\n"));
    EXPECT_EQ(message.headerText.find("secret"), std::string::npos) << "a Bcc recipient leaked into the header";
}

INSTANTIATE_TEST_SUITE_P(
    Lists, HeaderComposition,
    ::testing::Values(
        HeaderCase{"NoRecipients", {}, "To: ", "Cc: "},
        HeaderCase{"ToOnlyStillHasCcLine", {{Kind::To, {"a@x", ""}}}, "To: <a@x>", "Cc: "},
        HeaderCase{"NameWithBlankThenBareAddress",
                   {{Kind::To, {"1", "Ann "}}, {Kind::To, {"2", ""}}},
                   "To: Ann <1>,<2>",
                   "Cc: "},
        HeaderCase{"NameWithoutBlankTouchesBracket", {{Kind::To, {"1", "Ann"}}}, "To: Ann<1>", "Cc: "},
        HeaderCase{"MoreCcThanTo",
                   {{Kind::To, {"t", ""}}, {Kind::Cc, {"c1", ""}}, {Kind::Cc, {"c2", "C "}}, {Kind::Cc, {"c3", ""}}},
                   "To: <t>",
                   "Cc: <c1>,C <c2>,<c3>"},
        HeaderCase{"BccNeverShown",
                   {{Kind::To, {"t", ""}}, {Kind::Bcc, {"secret@x", "secret "}}},
                   "To: <t>",
                   "Cc: "}),
    [](const ::testing::TestParamInfo<HeaderCase>& p) { return std::string(p.param.name); });

TEST(BodyComposition, EndsTheBodyWithCrLfOnce) {
    struct Case {
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {"", "\r\n"},
        {"x", "x\r\n"},
        {"\n", "\n\r\n"},
        {"line\r\n", "line\r\n"},
        {"line\n", "line\n\r\n"},
        {"line\r", "line\r\r\n"},
        {std::string("a\0b", 3), std::string("a\0b\r\n", 5)},
    };
    for (const Case& c : cases) {
        MailMessage message;
        message.bodyText = c.body;
        message.Compose();
        EXPECT_EQ(message.bodyText, c.expected);
        message.Compose();
        EXPECT_EQ(message.bodyText, c.expected) << "a second composition changed the body";
    }
}

TEST(Composition, RunsTheStepsThroughTheirVirtualSlotsInOrder) {
    class Recording : public MailMessage {
    public:
        std::vector<std::string> steps;
        void ResetHeader() override { steps.push_back("reset"); MailMessage::ResetHeader(); }
        void BuildHeader() override { steps.push_back("header"); MailMessage::BuildHeader(); }
        void FinishHeader() override { steps.push_back("finish"); MailMessage::FinishHeader(); }
        void BuildBody() override { steps.push_back("body"); MailMessage::BuildBody(); }
        void AppendHeaderLine(std::string_view line) override {
            MailMessage::AppendHeaderLine(std::string("[") + std::string(line) + "]");
        }
    };
    Recording message;
    message.headerText = "stale";
    message.Compose();
    EXPECT_EQ(message.steps, (std::vector<std::string>{"reset", "header", "finish", "body"}));
    EXPECT_TRUE(message.headerText.starts_with("[From: ]\r\n[To: ]\r\n[Cc: ]\r\n[Date: ")) << message.headerText;
    EXPECT_TRUE(message.headerText.ends_with("[X-Mailer: Orvanta]\r\n\r\n"));
}

TEST(Composition, HeaderValuesAreWrittenAsHeldAndRebuiltEachTime) {
    MailMessage message;
    message.subject = "line\r\nInjected: no folding or quoting here";
    message.mailer = "Other";
    message.Compose();
    const std::string first = message.headerText;
    EXPECT_NE(first.find("Subject: line\r\nInjected: no folding or quoting here\r\n"), std::string::npos);
    EXPECT_NE(first.find("X-Mailer: Other\r\n"), std::string::npos);
    EXPECT_NE(message.date, 0);
    message.Compose();
    EXPECT_EQ(message.headerText.size(), first.size()) << "the header was appended to instead of rebuilt";
}

TEST(LineWidth, DefaultsTo76AndTakesAnyValue) {
    MailMessage message;
    EXPECT_EQ(message.GetLineWidth(), 76);
    for (int width : {80, 0, -1}) {
        message.SetLineWidth(width);
        EXPECT_EQ(message.GetLineWidth(), width);
    }
}

}  // namespace
}  // namespace postrix
