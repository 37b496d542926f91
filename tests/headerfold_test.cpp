// Folding of long header fields.
#include "postrix/mail/headerfold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace postrix {
namespace {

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

std::string Unfold(std::string text) {
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 2);
    return text;
}

TEST(HeaderFold, FoldsAtTheLastPlaceThatFits) {
    const std::string word10 = "abcdefghij";
    struct Case {
        const char* name;
        std::string field;
        FoldStyle style;
        std::size_t limit;
        std::string folded;
    };
    const Case cases[] = {
        {"fits", "Subject: short", FoldStyle::Unstructured, 78, "Subject: short"},
        {"exactly the limit", "Subject: " + std::string(69, 'x'), FoldStyle::Unstructured, 78,
         "Subject: " + std::string(69, 'x')},
        {"before the last blank that fits", "Subject: aaaa bbbb cccc", FoldStyle::Unstructured, 15,
         "Subject: aaaa\r\n bbbb cccc"},
        {"several lines", "S: aa bb cc dd ee", FoldStyle::Unstructured, 6, "S: aa\r\n bb cc\r\n dd ee"},
        {"a long word stays whole", "Subject: " + word10 + word10 + " x", FoldStyle::Unstructured, 12,
         "Subject:\r\n " + word10 + word10 + "\r\n x"},
        {"no place at all", "Subject:" + word10, FoldStyle::Unstructured, 5, "Subject:" + word10},
        {"a run of blanks folds before its last", "S: aa    bb", FoldStyle::Unstructured, 8, "S: aa   \r\n bb"},
        {"tab is a blank", "S: aa\tbb", FoldStyle::Unstructured, 6, "S: aa\r\n\tbb"},
        {"trailing blanks are no place", "S: aaaa  ", FoldStyle::Unstructured, 4, "S:\r\n aaaa  "},
        {"commas do not fold unstructured text", "S: a,b,c,d", FoldStyle::Unstructured, 5, "S:\r\n a,b,c,d"},
        {"address list after the comma", "To: <a@x>,<b@x>,<c@x>", FoldStyle::AddressList, 16,
         "To: <a@x>,<b@x>,\r\n <c@x>"},
        {"address list inside a display name too", "To: Ann Lee <a@x>,<b@x>", FoldStyle::AddressList, 12,
         "To: Ann Lee\r\n <a@x>,<b@x>"},
        {"comma followed by a blank folds at the blank", "To: <a@x>, <b@x>", FoldStyle::AddressList, 12,
         "To: <a@x>,\r\n <b@x>"},
    };
    for (const Case& c : cases) EXPECT_EQ(FoldHeaderField(c.field, c.style, c.limit), c.folded) << c.name;
}

TEST(HeaderFold, HundredRecipientsFitLinesOf78) {
    std::string field = "To: ";
    for (int i = 0; i < 100; ++i)
        field +=
            (i ? "," : "") + std::string("Person ") + std::to_string(i) + " <p" + std::to_string(i) + "@example.com>";
    const std::string folded = FoldHeaderField(field, FoldStyle::AddressList);
    const std::vector<std::string> lines = Lines(folded);
    EXPECT_GT(lines.size(), 20u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 78u) << lines[i];
        if (i > 0) {
            EXPECT_TRUE(lines[i].starts_with(" ")) << lines[i];
        }
        EXPECT_NE(lines[i].find_first_not_of(" \t"), std::string::npos) << "a line of blanks only";
    }
    // Unfolded, the list is the same but for a blank after each comma where it was folded.
    std::string expected = Unfold(folded);
    for (std::size_t at = expected.find(", "); at != std::string::npos; at = expected.find(", ", at)) {
        expected.erase(at + 1, 1);
    }
    EXPECT_EQ(expected, field);
}

TEST(HeaderFold, UnfoldingGivesTheFieldBack) {
    std::string field = "Subject:";
    for (int i = 0; i < 300; ++i)
        field += (i % 7 ? " " : "  ") + std::string(static_cast<std::size_t>(i % 13 + 1), 'w');
    const std::string folded = FoldHeaderField(field, FoldStyle::Unstructured);
    EXPECT_EQ(Unfold(folded), field);
    for (const std::string& line : Lines(folded)) EXPECT_LE(line.size(), 78u) << line;
}

}  // namespace
}  // namespace postrix
