// The boundary of a multipart body: the usual one unless a part holds it.
#include "postrix/mail/boundary.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace postrix {
namespace {

constexpr std::string_view kUsual = "ORVANTA_PaRt_BoUnDaRy_05151998";

// ChooseBoundary returns the preferred boundary unless some text holds it anywhere, even inside a
// word. In that case it appends "_" and the generator's value, and asks again while that candidate
// is also held. That is how the last case reaches "_2". made is reset so each case starts at 1.
TEST(Boundary, UsualUnlessAPartHoldsIt) {
    int made = 0;
    const auto counting = [&made]() { return std::to_string(++made); };
    struct Case {
        const char* name;
        std::vector<std::string_view> texts;
        std::string boundary;
    };
    const Case cases[] = {
        {"no texts", {}, std::string(kUsual)},
        {"texts without it", {"Hello", "--ORVANTA_PaRt_BoUnDaRy_0515199"}, std::string(kUsual)},
        {"a line equal to the closing line",
         {"x\r\n--ORVANTA_PaRt_BoUnDaRy_05151998--\r\n"},
         std::string(kUsual) + "_1"},
        {"inside a word of a later text", {"a", "xORVANTA_PaRt_BoUnDaRy_05151998y"}, std::string(kUsual) + "_1"},
        {"the first choice taken too",
         {"ORVANTA_PaRt_BoUnDaRy_05151998 ORVANTA_PaRt_BoUnDaRy_05151998_1"},
         std::string(kUsual) + "_2"},
    };
    for (const Case& c : cases) {
        made = 0;
        EXPECT_EQ(ChooseBoundary(kUsual, c.texts, counting), c.boundary) << c.name;
    }
}

// With a suffix added, the boundary stays at the 70-character multipart limit: 67 'b', then "_",
// then "s1".
TEST(Boundary, LongPreferredIsCutToSeventy) {
    const std::string preferred(70, 'b');
    const std::vector<std::string_view> texts = {preferred};
    const std::string boundary = ChooseBoundary(preferred, texts, [] { return std::string("s1"); });
    EXPECT_EQ(boundary, std::string(67, 'b') + "_s1");
}

TEST(Boundary, RandomSuffixesAreHexAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string suffix = RandomBoundarySuffix();
        // Each suffix is 24 lowercase hex digits, and 1000 draws give 1000 different suffixes.
        EXPECT_EQ(suffix.size(), 24u);
        EXPECT_EQ(suffix.find_first_not_of("0123456789abcdef"), std::string::npos) << suffix;
        seen.insert(suffix);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace postrix
