// The --verbose trace line by line: which way each line went, and that no line can drive the terminal or
// run on without end.
#include "postrix/report/trace.h"

#include <gtest/gtest.h>

#include <string>

namespace postrix {
namespace {

TEST(Trace, EachLineAsShown) {
    struct Case {
        TraceEvent event;
        std::string line;
        std::string shown;
    };
    const Case cases[] = {
        {TraceEvent::Sent, "MAIL From: <me@example.com>", "> MAIL From: <me@example.com>\n"},
        {TraceEvent::Received, "250 ok", "< 250 ok\n"},
        {TraceEvent::Note, "connecting to mx port 25", "* connecting to mx port 25\n"},
        {TraceEvent::Received, "", "< \n"},
        {TraceEvent::Received, "550 \x1b[2J not \x07here\r", "< 550 ?[2J not ?here?\n"},
        {TraceEvent::Received,
         "550 \xC2\x9B"
         "31m",
         "< 550 ?31m\n"},
        {TraceEvent::Note, "two\nlines", "* two lines\n"},
        {TraceEvent::Received, "250 J\xC3\xB6rg", "< 250 J\xC3\xB6rg\n"},
        {TraceEvent::Received, std::string(1000, 'x'), "< " + std::string(1000, 'x') + "\n"},
        {TraceEvent::Received, std::string(1001, 'x'), "< " + std::string(1000, 'x') + "...\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(TraceLine(c.event, c.line), c.shown) << c.line;
}

}  // namespace
}  // namespace postrix
