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
    std::string text;
    std::uint32_t width;
    std::string expected;  // "/" stands for CR LF
};

TEST(WrapText, RulesTable) {
    const std::string url = "https://reports.example.com/nightly/2026-12-16/summary?host=backup-01&format=html#top";
    ASSERT_GT(url.size(), 80u);
    const std::vector<WrapCase> cases = {
        {"aaaaa bbbb", 10, "aaaaa bbbb"},
        {"aaaaa bbbbb", 10, "aaaaa/bbbbb"},
        {"one two three four five six seven eight nine ten", 10, "one two/three four/five six/seven/eight nine/ten"},
        {"0123456789 0123456789 0123456789", 10, "0123456789/0123456789/0123456789"},
        // A long first word stands alone, without an empty line before it.
        {"abcdefghijklmnopqrstuvwxyz hello", 10, "abcdefghijklmnopqrstuvwxyz/hello"},
        {"hello abcdefghijklmnopqrstuvwxyz", 10, "hello/abcdefghijklmnopqrstuvwxyz"},
        {"abcdefghijklmnopqrstuvwxyz", 10, "abcdefghijklmnopqrstuvwxyz"},
        // Each line on its own: no break reaches back into an earlier line.
        {"hi there\r\nabcdefghijklmnopqrstuvwxyz", 10, "hi there/abcdefghijklmnopqrstuvwxyz"},
        {"Full report at " + url, 80, "Full report at/" + url},
        {"x\r\naaaa bbbbb", 10, "x/aaaa bbbbb"},
        {"x\r\naaaa bbbbbb", 10, "x/aaaa/bbbbbb"},
        // The run of blanks at a break goes; runs between words that stay together are kept.
        {"a  b  c  d  e  f  g  h", 10, "a  b  c  d/e  f  g  h"},
        {"abc    defghijklmnopqrstuvwxyz", 10, "abc/defghijklmnopqrstuvwxyz"},
        // Only spaces break: a tab is part of its word, so a tab-separated line is never cut at its tabs.
        {"aaaa\tbbbb\tcccc dd", 10, "aaaa\tbbbb\tcccc/dd"},
        {"name\tsize\tdate\towner", 10, "name\tsize\tdate\towner"},
        {"aa \tbb cc dd ee", 10, "aa \tbb cc/dd ee"},
        // A lone LF or CR ends a line as CR LF does, and stays as it is.
        {"aaaa bbbb\ncccc dddd eeee", 10, "aaaa bbbb\ncccc dddd/eeee"},
        {"aaaa bbbb\rcccc dddd eeee", 10, "aaaa bbbb\rcccc dddd/eeee"},
        // Blanks that start a line stay with its first piece. Blanks that end it count like any other
        // characters: they stay on its last piece while they fit, and a line they make too long is broken
        // there, the blanks at the break dropped as anywhere else.
        {"   indented text that goes on", 10, "   indented/text that/goes on"},
        {"aaaa bbbb cccc   ", 10, "aaaa bbbb/cccc   "},
        {"aaaa bbbb   ", 10, "aaaa bbbb"},
        {"aaaa bbbbbb    ", 10, "aaaa/bbbbbb    "},
        {"aaaa bbbbbb     ", 10, "aaaa/bbbbbb"},
        {"abcdefghijklmnopqrstuvwxyz  ", 10, "abcdefghijklmnopqrstuvwxyz"},
        {"aaaa bbbb   \r\ncc", 10, "aaaa bbbb/cc"},
        {"             ", 10, ""},
        {"          ", 10, "          "},
        {"aaaa\t\t\t\t\t\t\t", 10, "aaaa\t\t\t\t\t\t\t"},
        // Line ends of the text stay, the last one included; no empty line is added or taken away.
        {"aaaaa bbbbb\r\n", 10, "aaaaa/bbbbb/"},
        {"\r\n\r\naaaaa bbbbb\r\n\r\n", 10, "//aaaaa/bbbbb//"},
        {"", 10, ""},
        // Characters, not bytes, of a UTF-8 text; bytes of any other.
        {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4 \xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6", 11,
         "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4 \xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6"},
        {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4 \xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6", 10,
         "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4/\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6"},
        {"\xE4\xE4\xE4\xE4 bbbbb", 10, "\xE4\xE4\xE4\xE4 bbbbb"},
        {"\xE4\xE4\xE4\xE4\xE4 bbbbb", 10, "\xE4\xE4\xE4\xE4\xE4/bbbbb"},
        // Width 0 wraps nothing; neither does the widest.
        {"one two three four five", 0, "one two three four five"},
        {"one two three four five", 4294967295u, "one two three four five"},
        {"one two three four five", 1, "one/two/three/four/five"},
    };
    for (const auto& c : cases) {
        const TextPlainAgent agent(0, c.width);
        const std::string result = agent.WrapText(c.text);
        EXPECT_EQ(Slashes(result), c.expected) << "text \"" << Slashes(c.text) << "\" width " << c.width;
        EXPECT_EQ(result, ReferenceWrap(c.text, c.width)) << "reference disagrees for \"" << Slashes(c.text) << "\"";
    }
}

TEST(WrapText, WidthEightyKeepsALineOfEightyWhole) {
    const TextPlainAgent agent(0, 80);
    const std::string line80 = std::string(40, 'a') + " " + std::string(39, 'b');
    EXPECT_EQ(agent.WrapText(line80), line80);
    const std::string line81 = line80 + "b";
    EXPECT_EQ(agent.WrapText(line81), std::string(40, 'a') + "\r\n" + std::string(40, 'b'));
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
        " ",
        " ",
        " ",
        "  ",
        "    ",
        "\t",
        "\r\n",
        "\r\n",
        "\r",
        "\n",
        "\v\f",
        "a",
        "bb",
        "ccc",
        "word",
        "longerword",
        "x",
        "\r\n\r\n",
        " \r\n ",
        "\xC3\xA4",
        "\xE6\x97\xA5\xE6\x9C\xAC",
        "\xF0\x9F\x93\xA7",
    };
    std::string text;
    for (std::size_t n = 0; n < pieces; ++n) {
        if (random() % 40 == 0) {
            text += std::string(random() % 150 + 1, 'L');
        } else if (random() % 200 == 0) {
            text += '\xE9';  // Latin-1: the whole text is no longer UTF-8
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

TEST(TextPlainAgent, AppendPartAddsHeaderAndWrappedText) {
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
        {"8-bit, wrapped first", "\xC3\xA9t\xC3\xA9 bbbbbbb", "",
         "Content-Type: text/plain; charset=utf-8\r\n" + qp + "=C3=A9t=C3=A9\r\nbbbbbbb"},
        // The CR LF before the next boundary line is the boundary's: a text's own last line end needs one more.
        {"ASCII ending in a line end", "aaaaa\r\n", "",
         "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7Bit\r\n\r\naaaaa\r\n\r\n"},
        {"ending in a lone LF", "aaaaa\n", "",
         "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7Bit\r\n\r\naaaaa\n\r\n"},
        {"quoted-printable ending in a line end", "caf\xE9\n", "; charset=iso-8859-1",
         "Content-Type: text/plain; charset=iso-8859-1\r\n" + qp + "caf=E9\r\n\r\n"},
        {"empty", "", "", "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7Bit\r\n\r\n"},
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
