/*
 * Tests MailMessage: recipients kept in three lists by kind, parsing of ";"-separated recipient
 * lists, and composition of the header and body. Recipients go in through AppendRecipient or
 * AppendRecipientList and come back out through RecipientCount and FetchRecipient by index.
 * Compose runs ResetHeader, BuildHeader, FinishHeader and BuildBody in that order through virtual
 * slots, and fills headerText, bodyText, messageId and date from the public fields. The helpers
 * ListOf and CrLfLines turn these results into vectors, so a failure shows the whole list or
 * header.
 */
#include "postrix/mail/mailmessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/assertioncapture.h"
#include "support/crlflines.h"

// clang-format off
namespace postrix {

// Lets googletest print a Recipient in failure messages as {"name" <address>} instead of raw
// bytes, so a mismatch in ListOf results can be read.
void PrintTo(const Recipient& r, std::ostream* os) { *os << "{\"" << r.displayName << "\" <" << r.address << ">}"; }

namespace {

using Kind = RecipientKind;
// A RecipientKind value that names none of To, Cc or Bcc. The test at the Recipients suite shows
// such a kind stores nothing and counts zero.
const Kind kNoList = static_cast<Kind>(3);

// Reads a kind's list back by index, from 0 to RecipientCount - 1; every fetch inside that range
// must succeed. Each Recipient is filled as {address, displayName}, the order the tables use.
std::vector<Recipient> ListOf(const MailMessage& message, Kind kind) {
    std::vector<Recipient> out;
    for (int i = 0; i < message.RecipientCount(kind); ++i) {
        Recipient r;
        EXPECT_TRUE(message.FetchRecipient(r.address, r.displayName, i, kind));
        out.push_back(r);
    }
    return out;
}
// clang-format on

struct ListCase {
    const char* name;
    const char* text;
    bool result;
    // Brace pairs in the cases are read in this order, so {"1", "Ann "} has address "1" and
    // display name "Ann ".
    std::vector<Recipient> expected;  // {address, displayName}
};
// Names a failing parameter by its case name instead of dumping its fields.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class RecipientListParsing : public ::testing::TestWithParam<ListCase> {};

// The text is split at every ";" and each token is kept as written, a leading blank included.
// Within a token, the text before the first "<" is the display name, untrimmed. The address runs
// up to the next ">", and whatever follows that ">" is dropped. A ">" before any "<", or a "<"
// with no ">", makes the call return false, keeping only the recipients added before the bad
// token. Only the Cc list is touched, so To and Bcc stay empty.
TEST_P(RecipientListParsing, AddsTokensAsWritten) {
    const ListCase& c = GetParam();
    MailMessage message;
    EXPECT_EQ(message.AppendRecipientList(c.text, Kind::Cc), c.result);
    EXPECT_EQ(ListOf(message, Kind::Cc), c.expected);
    EXPECT_EQ(message.RecipientCount(Kind::To), 0);
    EXPECT_EQ(message.RecipientCount(Kind::Bcc), 0);
}

// clang-format off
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

// With a kind outside the three lists, both appends still report success but store nothing.
// RecipientCount gives 0 for 3 and -1 alike, and FetchRecipient fails and leaves its outputs as
// they were.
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
// clang-format on

TEST(Recipients, FetchOutsideTheListLeavesOutputsAlone) {
    // With two recipients the valid indices are 0 and 1. -1, 2 (equal to the count) and 100 are
    // refused without writing the outputs.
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

// Each null text is reported once through the assertion capture, under file "mail/mailmessage",
// and is then taken as empty. So three calls give three reports yet still add recipients. A null
// list, like empty text, yields one empty recipient.
TEST(Recipients, MissingTextsAreReportedAndTakenAsEmpty) {
    testing::AssertionCapture capture;
    MailMessage message;
    EXPECT_TRUE(message.AppendRecipient(nullptr, "Name", Kind::To));
    EXPECT_TRUE(message.AppendRecipient("addr", nullptr, Kind::To));
    EXPECT_TRUE(message.AppendRecipientList(nullptr, Kind::Bcc));
    EXPECT_EQ(capture.Files(), std::vector<std::string>(3, "mail/mailmessage"));
    EXPECT_EQ(ListOf(message, Kind::To), (std::vector<Recipient>{{"", "Name"}, {"addr", ""}}));
    EXPECT_EQ(ListOf(message, Kind::Bcc), (std::vector<Recipient>{{"", ""}}));
}

struct HeaderCase {
    const char* name;
    std::vector<std::pair<Kind, Recipient>> recipients;
    std::vector<std::string> recipientLines;  // between From and Date
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderComposition : public ::testing::TestWithParam<HeaderCase> {};

// The header is From, the recipient lines, Date, Message-ID, Subject and X-Mailer, then an empty
// line: six lines plus n. With one recipient line, for example, there are 7 lines, and Date is at
// index 2.
TEST_P(HeaderComposition, WritesItsLinesAndAnEmptyOne) {
    const HeaderCase& c = GetParam();
    MailMessage message;
    message.sender = "me@example.com";
    message.subject = "Hi there";
    for (const auto& [kind, r] : c.recipients) message.AppendRecipient(r.address, r.displayName, kind);
    message.Compose();

    const std::vector<std::string> lines = testing::CrLfLines(message.headerText);
    const std::size_t n = c.recipientLines.size();
    ASSERT_EQ(lines.size(), 6u + n) << message.headerText;
    EXPECT_EQ(lines[0], "From: me@example.com");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + static_cast<std::ptrdiff_t>(n)),
              c.recipientLines);
    // A date of the form "Mon, 02 Jan 2006 15:04:05 +0000": day name, two-digit day, month name,
    // four-digit year, time and a numeric zone.
    EXPECT_TRUE(std::regex_match(
        lines[n + 1], std::regex(R"(Date: [A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4})")))
        << lines[n + 1];
    // Two runs of 13 and 26 characters from the lower-case a-z and 2-7 alphabet, joined by a dot.
    // The domain comes from the sender's address.
    EXPECT_TRUE(std::regex_match(lines[n + 2], std::regex(R"(Message-ID: <[a-z2-7]{13}\.[a-z2-7]{26}@example\.com>)")))
        << lines[n + 2];
    EXPECT_EQ(lines[n + 3], "Subject: Hi there");
    EXPECT_EQ(lines[n + 4], "X-Mailer: Orvanta");
    EXPECT_EQ(lines[n + 5], "");
    EXPECT_TRUE(message.headerText.ends_with("\r\n\r\n"));
    // The Bcc cases put "secret" in both name and address, so any occurrence in the header means a
    // Bcc recipient was written.
    EXPECT_EQ(message.headerText.find("secret"), std::string::npos) << "a Bcc recipient leaked into the header";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Lists, HeaderComposition,
    ::testing::Values(
        HeaderCase{"NoRecipients", {}, {"To: "}},
        HeaderCase{"NoCcLineWithoutCcRecipients", {{Kind::To, {"a@x", ""}}}, {"To: <a@x>"}},
        HeaderCase{"NameWithBlankThenBareAddress",
                   {{Kind::To, {"1", "Ann "}}, {Kind::To, {"2", ""}}},
                   {"To: Ann <1>,<2>"}},
        HeaderCase{"NameWithoutBlankTouchesBracket", {{Kind::To, {"1", "Ann"}}}, {"To: Ann<1>"}},
        HeaderCase{"MoreCcThanTo",
                   {{Kind::To, {"t", ""}}, {Kind::Cc, {"c1", ""}}, {Kind::Cc, {"c2", "C "}}, {Kind::Cc, {"c3", ""}}},
                   {"To: <t>", "Cc: <c1>,C <c2>,<c3>"}},
        HeaderCase{"BccNeverShown",
                   {{Kind::To, {"t", ""}}, {Kind::Bcc, {"secret@x", "secret "}}},
                   {"To: <t>"}},
        HeaderCase{"BccOnly", {{Kind::Bcc, {"secret@x", ""}}}, {"To: "}}),
    [](const ::testing::TestParamInfo<HeaderCase>& p) { return std::string(p.param.name); });

// Compose appends CR LF unless the body already ends in CR LF. A body ending in a bare LF or CR
// still gets one, so "line\n" becomes "line\n\r\n". A second Compose then finds the CR LF and adds
// nothing. The NUL case checks that the body is handled by its length.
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
// clang-format on

TEST(Composition, RunsTheStepsThroughTheirVirtualSlotsInOrder) {
    // The subclass records the order of the four virtual steps and wraps each header line in
    // brackets. The expected text shows that BuildHeader writes every field through
    // AppendHeaderLine, while the closing empty line bypasses it. The "stale" header must not
    // survive, since the result starts with "[From: ]".
    class Recording : public MailMessage {
    public:
        std::vector<std::string> steps;
        void ResetHeader() override {
            steps.push_back("reset");
            MailMessage::ResetHeader();
        }
        void BuildHeader() override {
            steps.push_back("header");
            MailMessage::BuildHeader();
        }
        void FinishHeader() override {
            steps.push_back("finish");
            MailMessage::FinishHeader();
        }
        void BuildBody() override {
            steps.push_back("body");
            MailMessage::BuildBody();
        }
        // The base appends CR LF after the text it receives, which is why "[From: ]\r\n" appears
        // and not "[From: \r\n]".
        void AppendHeaderLine(std::string_view line) override {
            MailMessage::AppendHeaderLine(std::string("[") + std::string(line) + "]");
        }
    };
    Recording message;
    message.headerText = "stale";
    message.Compose();
    EXPECT_EQ(message.steps, (std::vector<std::string>{"reset", "header", "finish", "body"}));
    EXPECT_TRUE(message.headerText.starts_with("[From: ]\r\n[To: ]\r\n[Date: ")) << message.headerText;
    EXPECT_NE(message.headerText.find("]\r\n[Message-ID: <"), std::string::npos) << message.headerText;
    EXPECT_TRUE(message.headerText.ends_with("[X-Mailer: Orvanta]\r\n\r\n"));
}

// Extra fields follow the X-Mailer line in the order held, with their inner and trailing blanks
// unchanged.
TEST(Composition, ExtraFieldsFollowTheOwnFieldsAsHeld) {
    MailMessage message;
    message.extraFields = {"Reply-To: help@example.org", "X-Job:  nightly  "};
    message.Compose();
    EXPECT_TRUE(
        message.headerText.ends_with("X-Mailer: Orvanta\r\nReply-To: help@example.org\r\nX-Job:  nightly  \r\n\r\n"))
        << message.headerText;
}

// Each Compose rebuilds the header, so an equal size proves nothing was appended. The message ID
// is made on the first Compose and then kept, taking its domain from the bracketed sender address.
// An ID set beforehand is written as given.
TEST(Composition, HeaderIsRebuiltEachTimeAndKeepsItsMessageId) {
    MailMessage message;
    message.sender = "Reports <reports@example.com>";
    message.mailer = "Other";
    message.Compose();
    const std::string first = message.headerText;
    EXPECT_NE(first.find("X-Mailer: Other\r\n"), std::string::npos);
    EXPECT_NE(message.date, 0);
    ASSERT_TRUE(message.messageId.ends_with("@example.com>")) << message.messageId;
    EXPECT_NE(first.find("\r\nMessage-ID: " + message.messageId + "\r\nSubject: "), std::string::npos) << first;
    const std::string id = message.messageId;
    message.Compose();
    EXPECT_EQ(message.headerText.size(), first.size()) << "the header was appended to instead of rebuilt";
    EXPECT_EQ(message.messageId, id) << "composing again must not make the message a new one";

    MailMessage other;
    other.Compose();
    EXPECT_NE(other.messageId, id);
    other.messageId = "<given@example.org>";
    other.Compose();
    EXPECT_NE(other.headerText.find("\r\nMessage-ID: <given@example.org>\r\n"), std::string::npos);
}

// Header values beyond printable ASCII become encoded words; ASCII ones stay exactly as held.
TEST(Composition, HeaderValuesAreEncodedOnlyWhenTheyMustBe) {
    // The charset names the encoded words, so one table checks UTF-8 and ISO-8859-1 output alike.
    struct Case {
        const char* name;
        std::string sender;
        std::string subject;
        Recipient to;
        std::string charset;
        std::vector<std::string> lines;  // expected among the header lines
    };
    // Values beyond printable ASCII, or holding a line break, become encoded words. Names with
    // specials such as "," or "@" are quoted once, even when the sender was quoted already. The
    // doubled blank before "<" in the quoted sender does not reach the From line.
    const Case cases[] = {
        {"ASCII as held",
         "Nightly Reports <r@x>",
         "Re: [ops] disk 91% full",
         {"t@x", "Ops Team "},
         "utf-8",
         {"From: Nightly Reports <r@x>", "To: Ops Team <t@x>", "Subject: Re: [ops] disk 91% full"}},
        {"German subject",
         "r@x",
         "Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln",
         {"t@x", ""},
         "utf-8",
         {"From: r@x", "Subject: =?utf-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?="}},
        {"Japanese subject",
         "r@x",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D",
         {"t@x", ""},
         "utf-8",
         {"Subject: =?utf-8?B?5pel5pys6Kqe44Gu5Lu25ZCN?="}},
        {"display names",
         "J\xC3\xB6rg M\xC3\xBCller <j@x>",
         "Hi",
         {"t@x", "J\xC3\xB6rg"},
         "utf-8",
         {"From: =?utf-8?B?SsO2cmcgTcO8bGxlcg==?= <j@x>", "To: =?utf-8?B?SsO2cmc=?= <t@x>"}},
        {"quoted display name",
         "\"M\xC3\xBCller, J\xC3\xB6rg\" <j@x>",
         "Hi",
         {"t@x", ""},
         "utf-8",
         {"From: =?utf-8?B?TcO8bGxlciwgSsO2cmc=?= <j@x>"}},
        {"another charset", "r@x", "caf\xE9", {"t@x", ""}, "iso-8859-1", {"Subject: =?iso-8859-1?Q?caf=E9?="}},
        {"specials: quoted",
         "Doe, John <john@example.com>",
         "Hi",
         {"t@x", "O'Brien (ops)"},
         "utf-8",
         {"From: \"Doe, John\" <john@example.com>", "To: \"O'Brien (ops)\" <t@x>"}},
        {"quoted sender kept as written",
         "\"Doe, John\"  <john@example.com>",
         "Hi",
         {"t@x", "Ops@Site "},
         "utf-8",
         {"From: \"Doe, John\" <john@example.com>", "To: \"Ops@Site\" <t@x>"}},
        {"a line break never starts a field",
         "r@x",
         "line\r\nInjected: yes",
         {"t@x", "Bo\nBcc: e@x "},
         "utf-8",
         {"Subject: =?utf-8?Q?line=0D=0AInjected=3A_yes?=", "To: =?utf-8?B?Qm8KQmNjOiBlQHg=?= <t@x>"}},
    };
    for (const Case& c : cases) {
        MailMessage message;
        message.sender = c.sender;
        message.subject = c.subject;
        message.charset = c.charset;
        message.AppendRecipient(c.to.address, c.to.displayName, Kind::To);
        message.Compose();
        const std::vector<std::string> lines = testing::CrLfLines(message.headerText);
        for (const std::string& line : c.lines) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << c.name << ": " << line << "\n"
                                                                                << message.headerText;
        }
        // Either text after a newline would mean a CR or LF inside a value had started a header
        // field of its own.
        EXPECT_EQ(message.headerText.find("\nInjected"), std::string::npos) << c.name;
        EXPECT_EQ(message.headerText.find("\nBcc"), std::string::npos) << c.name;
    }
}

// A 30-word subject, 100 recipients and a 2,000-byte extra field force folding. Every line must
// stay within 78 characters. Deleting each CR LF must restore the subject and the tags exactly, so
// folding only adds CR LF before a blank already there.
TEST(Composition, LongHeaderLinesAreFolded) {
    MailMessage message;
    message.sender = "r@example.com";
    std::string subject;
    for (int i = 0; i < 30; ++i) subject += "word" + std::to_string(i) + " ";
    message.subject = subject + "end";
    for (int i = 0; i < 100; ++i) {
        // i % 3 is zero for i = 0, 3, 6, ..., 99, so 34 recipients get a display name with a
        // non-ASCII letter that must be encoded, and the rest get none.
        message.AppendRecipient("user" + std::to_string(i) + "@example.org", i % 3 ? "" : "User \xC3\xA9 ", Kind::To);
    }
    // An added field is folded like the message's own: 2,000 bytes would otherwise make one line of them.
    std::string tags = "X-Tags:";
    while (tags.size() < 2000) tags += " tag" + std::to_string(tags.size());
    message.extraFields = {tags, "X-Job:  nightly  "};
    message.Compose();
    const std::vector<std::string> lines = testing::CrLfLines(message.headerText);
    // Six unfolded fields could not reach this count, so it shows folding took place.
    EXPECT_GT(lines.size(), 30u);
    for (const std::string& line : lines) EXPECT_LE(line.size(), 78u) << line;
    // The subject unfolds to what was set.
    const std::size_t start = message.headerText.find("Subject: ");
    // Cuts from "Subject: " up to the CR LF that starts the X-Mailer line, which leaves just the
    // folded subject field.
    std::string unfolded = message.headerText.substr(start, message.headerText.find("\r\nX-Mailer") - start);
    for (std::size_t at = unfolded.find("\r\n"); at != std::string::npos; at = unfolded.find("\r\n"))
        unfolded.erase(at, 2);
    EXPECT_EQ(unfolded, "Subject: " + message.subject);
    const std::size_t tagsStart = message.headerText.find("X-Tags: ");
    std::string tagsUnfolded = message.headerText.substr(tagsStart, message.headerText.find("\r\nX-Job") - tagsStart);
    for (std::size_t at = tagsUnfolded.find("\r\n"); at != std::string::npos; at = tagsUnfolded.find("\r\n"))
        tagsUnfolded.erase(at, 2);
    EXPECT_EQ(tagsUnfolded, tags);
    EXPECT_TRUE(message.headerText.ends_with("\r\nX-Job:  nightly  \r\n\r\n")) << "a field that fits stays as held";
}

// The width is stored without checks: 0 and -1 come back unchanged, and 76 holds until it is set.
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
