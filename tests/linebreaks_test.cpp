// The search for the next CR or LF that dot handling and streamed texts run over every byte.
#include "postrix/text/linebreaks.h"

#include <gtest/gtest.h>

#include <string>

namespace postrix {
namespace {

// Every length up to past two of the widest steps, every place of the break, both breaks, and bytes that
// differ from CR and LF in one bit or in the high bit only: the first break is found, and nothing else.
TEST(FindLineBreak, FindsTheFirstCrOrLfAtEveryPlace) {
    for (const char filler : {'x', '\x0C', '\x0B', '\x8A', '\x8D', '\0'}) {
        for (std::size_t length = 0; length <= 40; ++length) {
            const std::string none(length, filler);
            EXPECT_EQ(FindLineBreak(none.data(), none.data() + length), none.data() + length)
                << "no break in " << length << " bytes";
            for (const char lineBreak : {'\r', '\n'}) {
                for (std::size_t at = 0; at < length; ++at) {
                    std::string text = none;
                    text[at] = lineBreak;
                    if (at + 1 < length) text[length - 1] = '\n';  // a later break is not the one found
                    EXPECT_EQ(FindLineBreak(text.data(), text.data() + length), text.data() + at)
                        << int(lineBreak) << " at " << at << " of " << length << " bytes";
                    // Searched from later on, the search starts where it is told.
                    if (at > 0) {
                        EXPECT_EQ(FindLineBreak(text.data() + 1, text.data() + length), text.data() + at);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace postrix
