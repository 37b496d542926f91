// Folding of long header fields.
#include "postrix/mail/headerfold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace postrix {
namespace {

// Splits at CRLF; like Words, a text ending in CRLF, or an empty text, gives a final empty line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// Only the CRLF is removed and the blank after it stays, so a fold may only insert a CRLF before
// an existing blank. `at` is not advanced after an erase, so adjacent CRLFs are both removed.
std::string Unfold(std::string text) {
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 2);
    return text;
}

// The limit counts characters per line without the CRLF. Trace "Subject: aaaa bbbb cccc" with
// limit 15: "Subject: aaaa" is 13 characters, but adding " bbbb" makes 18. So the fold goes before
// the blank at 13, and " bbbb cccc" (10 characters) fits. Where no usable blank exists, the line
// is left over the limit. The blanks after the name, trailing blanks and commas are never used as
// places to fold.
TEST(HeaderFold, FoldsAtTheLastPlaceThatFits) {
    const std::string word10 = "abcdefghij";
    struct Case {
        const char* name;
        std::string field;
        std::size_t limit;
        std::string folded;
    };
    const Case cases[] = {
        {"fits", "Subject: short", 78, "Subject: short"},
        {"exactly the limit", "Subject: " + std::string(69, 'x'), 78, "Subject: " + std::string(69, 'x')},
        {"before the last blank that fits", "Subject: aaaa bbbb cccc", 15, "Subject: aaaa\r\n bbbb cccc"},
        {"several lines", "S: aa bb cc dd ee", 6, "S: aa\r\n bb cc\r\n dd ee"},
        // Never between the field name and the first word: a reader would keep the fold's blank.
        {"a long first word stays after the name", "Subject: " + word10 + word10 + " x", 12,
         "Subject: " + word10 + word10 + "\r\n x"},
        {"a long first word after several blanks", "Subject:    " + word10, 12, "Subject:    " + word10},
        {"no place at all", "Subject:" + word10, 5, "Subject:" + word10},
        {"a run of blanks folds before its last", "S: aa    bb", 8, "S: aa   \r\n bb"},
        {"tab is a blank", "S: aa\tbb", 6, "S: aa\r\n\tbb"},
        {"trailing blanks are no place", "S: aaaa  ", 4, "S: aaaa  "},
        {"commas are no place", "S: a,b c,d", 5, "S: a,b\r\n c,d"},
    };
    for (const Case& c : cases) EXPECT_EQ(FoldHeaderField(c.field, c.limit), c.folded) << c.name;
}

// On one line, items are joined by a bare comma. A fold comes only after a comma between items,
// which stays at the line's end. Trace limit 15: "To: <a@x>," is 10 characters, while adding
// "<b@x>," would make 16, so the fold comes there. The next line, " <b@x>,<c@x>", is 12
// characters. Commas inside an item are never places to fold. An empty list gives "To: ".
TEST(HeaderFold, AddressListsFoldOnlyBetweenRecipients) {
    struct Case {
        const char* name;
        std::vector<std::string> items;
        std::size_t limit;
        std::string folded;
    };
    const Case cases[] = {
        {"none", {}, 78, "To: "},
        {"one", {"<a@x>"}, 78, "To: <a@x>"},
        {"fits", {"<a@x>", "Ann <b@x>"}, 78, "To: <a@x>,Ann <b@x>"},
        {"after the comma, the comma counted on its line",
         {"<a@x>", "<b@x>", "<c@x>"},
         15,
         "To: <a@x>,\r\n <b@x>,<c@x>"},
        {"a display name with blanks stays whole",
         {"<a@x>", "Ann Marie Lee <b@x>"},
         15,
         "To: <a@x>,\r\n Ann Marie Lee <b@x>"},
        {"a comma inside quotes is no place",
         {"\"Doe, John\" <j@x>", "<b@x>"},
         12,
         "To: \"Doe, John\" <j@x>,\r\n <b@x>"},
        {"a comma inside a quoted local part is no place",
         {"<\"last,first\"@example.org>"},
         10,
         "To: <\"last,first\"@example.org>"},
    };
    for (const Case& c : cases) EXPECT_EQ(FoldAddressList("To", c.items, c.limit), c.folded) << c.name;
}

// Parameters follow "; " and fold only after a semicolon. In "folded", "Content-Type: text/plain;
// charset=utf-8;" is exactly 40 characters, so " format=flowed" moves to the next line. In the
// last row, even the first parameter moves, and its value with blanks stays whole.
TEST(HeaderFold, ParametersFoldOnlyAfterTheirSemicolons) {
    struct Case {
        const char* name;
        std::vector<std::string> parameters;
        std::size_t limit;
        std::string folded;
    };
    const Case cases[] = {
        {"none", {}, 78, "Content-Type: text/plain"},
        {"fits", {"charset=utf-8"}, 78, "Content-Type: text/plain; charset=utf-8"},
        {"folded",
         {"charset=utf-8", "format=flowed"},
         40,
         "Content-Type: text/plain; charset=utf-8;\r\n format=flowed"},
        {"a value with blanks stays whole",
         {"name=\"a b c d e f\""},
         30,
         "Content-Type: text/plain;\r\n name=\"a b c d e f\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FoldParameters("Content-Type: text/plain", c.parameters, c.limit), c.folded) << c.name;
    }
}

// The default limit keeps every line within 78. A hundred items force many folds. Every
// continuation line starts with the fold's blank, and every line but the last ends with ">,".
TEST(HeaderFold, HundredRecipientsFitLinesOf78) {
    std::vector<std::string> items;
    for (int i = 0; i < 100; ++i)
        items.push_back("Person " + std::to_string(i) + " <p" + std::to_string(i) + "@example.com>");
    const std::string folded = FoldAddressList("To", items);
    const std::vector<std::string> lines = Lines(folded);
    EXPECT_GT(lines.size(), 20u);
    std::string expected = "To: ";
    for (std::size_t i = 0; i < items.size(); ++i) expected += (i ? ", " : "") + items[i];
    std::string unfolded;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 78u) << lines[i];
        if (i > 0) {
            EXPECT_TRUE(lines[i].starts_with(" Person ")) << lines[i];
        }
        EXPECT_TRUE(i + 1 == lines.size() || lines[i].ends_with(">,")) << lines[i];
        unfolded += lines[i];
    }
    // Unfolded, the list is the same but for a blank after each comma where it was folded.
    std::string withBlanks = unfolded;
    // Unfolded, the fold's blank already gives ", " between lines, while items on the same line
    // are joined by a bare comma. Inserting a blank after each comma followed directly by the next
    // item rebuilds the ", "-joined list.
    for (std::size_t at = withBlanks.find(">,<"); at != std::string::npos; at = withBlanks.find(">,<", at)) {
        withBlanks.insert(at + 2, " ");
    }
    for (std::size_t at = withBlanks.find(">,P"); at != std::string::npos; at = withBlanks.find(">,P", at)) {
        withBlanks.insert(at + 2, " ");
    }
    EXPECT_EQ(withBlanks, expected);
}

// The fold must keep every line within 78 and only add CRLFs, so removing them restores the field
// exactly.
TEST(HeaderFold, UnfoldingGivesTheFieldBack) {
    std::string field = "Subject:";
    for (int i = 0; i < 300; ++i)
        field += (i % 7 ? " " : "  ") + std::string(static_cast<std::size_t>(i % 13 + 1), 'w');
    const std::string folded = FoldHeaderField(field);
    EXPECT_EQ(Unfold(folded), field);
    for (const std::string& line : Lines(folded)) EXPECT_LE(line.size(), 78u) << line;
}

}  // namespace
}  // namespace postrix
