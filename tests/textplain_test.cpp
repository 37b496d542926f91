#include "postrix/mail/textplain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/assertioncapture.h"
#include "support/referencewrap.h"

namespace postrix {
namespace {

using testing::ReferenceWrap;

// Rows are written with "/" for CR LF in the results, as the rules' own table does.
std::string Slashes(const std::string& text) {
    std::string shown;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text.compare(at, 2, "\r\n") == 0) {
            shown += '/';
            ++at;
        } else {
            shown += text[at];
        }
    }
    return shown;
}

struct WrapCase {
    const char* text;
    std::uint32_t width;
    const char* expected;  // "/" stands for CR LF
};

TEST(WrapText, RulesTable) {
    const std::vector<WrapCase> cases = {
        {"aaaaa bbbbb", 10, "aaaaa bbbbb"},
        {"aaaaa bbbbbb", 10, "aaaaa/bbbbbb"},
        {"one two three four five six seven eight nine ten", 10, "one two/three four/five six seven/eight nine/ten"},
        {"0123456789 0123456789 0123456789", 10, "0123456789/0123456789/0123456789"},
        {"abcdefghijklmnopqrstuvwxyz hello", 10, "/abcdefghijklmnopqrstuvwxyz hello"},
        {"hello abcdefghijklmnopqrstuvwxyz", 10, "hello/abcdefghijklmnopqrstuvwxyz"},
        {"hi there\r\nabcdefghijklmnopqrstuvwxyz", 10, "hi/there/abcdefghijklmnopqrstuvwxyz"},
        {"x\r\naaaa bbbb", 10, "x/aaaa bbbb"},
        {"x\r\naaaa bbbbb", 10, "x/aaaa/bbbbb"},
        {"a  b  c  d  e  f  g  h", 10, "a  b  c  d/e  f  g  h"},
        {"abc   defghijklmnopqrstuvwxyz", 10, "abc/defghijklmnopqrstuvwxyz"},
        {"abc    defghijklmnopqrstuvwxyz", 10, "abc/d/efghijklmnopqrstuvwxyz"},
        {"aaaa\tbbbb\tcccc dd", 10, "/aaaa\tbbbb\tcccc dd"},
        {"aaaa bbbb\ncccc dddd eeee", 10, "aaaa/bbbb\ncccc dddd/eeee"},
        // Further rows.
        {"", 10, ""},
        {"a lone\rCR does not restart the count", 10, "a lone\rCR/does not/restart the/count"},
        // A line made by a break is counted from the next position only, so it can run past the width.
        {"trailing blanks at a break      x", 10, "trailing/blanks at a/break      x"},
        // Trailing blanks at a break vanish and leave the text ending in CR LF.
        {"w     ", 1, "w/"},
        // Width 0 breaks at the start first (no blank seen yet), then at the blank.
        {"ab cd", 0, "/ab/cd"},
        {"one two three four five", 4294967295u, "one two three four five"},
        {"one two three four five", 2147483648u, "one two three four five"},
    };
    for (const auto& c : cases) {
        const TextPlainAgent agent(0, c.width);
        const std::string result = agent.WrapText(c.text);
        EXPECT_EQ(Slashes(result), c.expected) << "text \"" << c.text << "\" width " << c.width;
        EXPECT_EQ(result, ReferenceWrap(c.text, c.width)) << "reference disagrees for \"" << c.text << "\"";
    }
}

TEST(WrapText, WidthEightyKeepsALineOfEightyOneWhole) {
    const TextPlainAgent agent(0, 80);
    const std::string line81 = std::string(40, 'a') + " " + std::string(40, 'b');
    EXPECT_EQ(agent.WrapText(line81), line81);
    const std::string line82 = line81 + "b";
    EXPECT_EQ(agent.WrapText(line82), std::string(40, 'a') + "\r\n" + std::string(41, 'b'));
}

TEST(WrapText, NullTextIsReportedAndGivesEmptyText) {
    const TextPlainAgent agent(0, 10);
    testing::AssertionCapture capture;
    EXPECT_EQ(agent.WrapText(nullptr), "");
    EXPECT_EQ(capture.Files(), std::vector<std::string>{"mail/textplain"});
}

// Random texts made of the pieces that steer the rules: blanks (single and in runs), tabs, CR LF, lone CR
// and lone LF, short and long words.
std::string RandomText(std::mt19937& random, std::size_t pieces) {
    static const std::vector<std::string> kPieces = {
        " ",    " ", " ",  "  ",  "    ", "\t",         "\r\n", "\r\n",     "\r",     "\n",
        "\v\f", "a", "bb", "ccc", "word", "longerword", "x",    "\r\n\r\n", " \r\n ",
    };
    std::string text;
    for (std::size_t n = 0; n < pieces; ++n) {
        if (random() % 40 == 0) {
            text += std::string(random() % 150 + 1, 'L');
        } else {
            text += kPieces[random() % kPieces.size()];
        }
    }
    return text;
}

TEST(WrapText, MatchesReferenceOnRandomTexts) {
    std::mt19937 random(2024);
    std::vector<std::uint32_t> widths;
    for (std::uint32_t width = 0; width <= 100; ++width) widths.push_back(width);
    for (std::uint32_t huge : {1000u, 65536u, 2147483647u, 2147483648u, 4294967294u, 4294967295u}) {
        widths.push_back(huge);
    }
    for (const std::uint32_t width : widths) {
        const TextPlainAgent agent(0, width);
        for (int round = 0; round < 60; ++round) {
            const std::string text = RandomText(random, random() % 120);
            ASSERT_EQ(agent.WrapText(text), ReferenceWrap(text, width))
                << "width " << width << " text \"" << Slashes(text) << "\"";
            // Wrapped in place behind text already there, which no break may reach into, however white
            // its end.
            std::string body = "header \r\n \t";
            TextPlainAgent::AppendWrapped(text, width, body);
            ASSERT_EQ(body, "header \r\n \t" + ReferenceWrap(text, width))
                << "width " << width << " text \"" << Slashes(text) << "\"";
        }
    }
}

TEST(TextPlainAgent, PartHeaderDependsOnParametersOnly) {
    TextPlainAgent agent(0, 10);
    EXPECT_EQ(agent.GetContentType(), "text/plain");
    const std::string plain = "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7Bit\r\n\r\n";
    EXPECT_EQ(agent.BuildSubHeader("text", "", 0, false), plain);
    EXPECT_EQ(agent.BuildSubHeader("other text", "", 7, true), plain);
    EXPECT_EQ(agent.BuildSubHeader(nullptr, nullptr, 3, true), plain);
    EXPECT_EQ(agent.BuildSubHeader("", "; charset=us-ascii", 0, false),
              "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7Bit\r\n\r\n");
}

TEST(TextPlainAgent, AppendPartAddsHeaderAndWrappedTextWithoutLineEnd) {
    TextPlainAgent agent(0, 10);
    std::string body = "before\r\n";
    EXPECT_TRUE(agent.AppendPart("aaaaa bbbbbb", "", 0, false, body));
    EXPECT_EQ(body, "before\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 7Bit\r\n\r\naaaaa\r\nbbbbbb");

    // A changed width applies to the next part.
    agent.SetLineWidth(20);
    body.clear();
    EXPECT_TRUE(agent.AppendPart("aaaaa bbbbbb", "", 0, false, body));
    EXPECT_TRUE(body.ends_with("\r\n\r\naaaaa bbbbbb"));

    // A width given with the call holds for that call only.
    body.clear();
    EXPECT_TRUE(agent.AppendPartWithWidth("aaaaa bbbbbb", "", 0, false, 10, body));
    EXPECT_TRUE(body.ends_with("\r\n\r\naaaaa\r\nbbbbbb"));
    EXPECT_EQ(agent.LineWidth(), 20u);

    testing::AssertionCapture capture;
    body.clear();
    EXPECT_TRUE(agent.AppendPart(nullptr, "", 0, false, body));
    EXPECT_EQ(body, "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7Bit\r\n\r\n");
    EXPECT_EQ(capture.Files(), std::vector<std::string>{"mail/textplain"});
}

TEST(TextPlainAgent, TextThatIsNotSevenBitGoesQuotedPrintable) {
    const std::string qp = "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    struct Case {
        const char* name;
        std::string content;
        std::string parameters;
        std::string appended;
    };
    const Case cases[] = {
        {"ASCII stays 7bit", "aaaaa bbbbbb", "",
         "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7Bit\r\n\r\naaaaa\r\nbbbbbb"},
        {"8-bit, wrapped first", "\xC3\xA9t\xC3\xA9 bbbbbb", "",
         "Content-Type: text/plain; charset=utf-8\r\n" + qp + "=C3=A9t=C3=A9\r\nbbbbbb"},
        {"a charset given is kept", "caf\xE9", "; CharSet=iso-8859-1",
         "Content-Type: text/plain; CharSet=iso-8859-1\r\n" + qp + "caf=E9"},
        {"a parameter that is no charset", "caf\xE9", "; format=flowed",
         "Content-Type: text/plain; format=flowed; charset=utf-8\r\n" + qp + "caf=E9"},
    };
    for (const Case& c : cases) {
        TextPlainAgent agent(0, 10);
        std::string body = "before\r\n";
        EXPECT_TRUE(agent.AppendPart(c.content, c.parameters, 0, false, body));
        EXPECT_EQ(body, "before\r\n" + c.appended) << c.name;
    }
}

}  // namespace
}  // namespace postrix
