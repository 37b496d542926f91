// Messages composed on several threads at once share the process-wide agents; each must still come out
// exactly as it would alone. Also built with ThreadSanitizer by the test command.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "postrix/mail/appoctetstream.h"
#include "postrix/mail/mediatypes.h"
#include "postrix/mail/mimemessage.h"
#include "postrix/mail/textplain.h"

namespace postrix {
namespace {

std::string ExpectedBody(const std::string& text, std::uint32_t width) {
    return "This is a multi-part message in MIME format.\r\n\r\n--ORVANTA_PaRt_BoUnDaRy_05151998\r\n"
           "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7Bit\r\n\r\n" +
           TextPlainAgent::WrapText(text, width) + "\r\n--ORVANTA_PaRt_BoUnDaRy_05151998--\r\n";
}

TEST(MimeMessageConcurrency, ThreadsComposingAtDifferentWidthsEachGetTheirOwn) {
    std::string text;
    for (int word = 0; word < 60; ++word) text += std::string(static_cast<std::size_t>(word % 9 + 1), 'w') + " ";
    text += "end";
    const std::vector<std::uint32_t> widths = {10, 20, 40, 80};
    std::vector<std::string> expected;
    for (const std::uint32_t width : widths) expected.push_back(ExpectedBody(text, width));
    ASSERT_NE(expected[0], expected[3]);

    // All threads are released together, so that the first messages of the process (which register the
    // shared agents) are made at the same moment too.
    std::atomic<int> ready{0};
    std::vector<int> wrong(widths.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < widths.size(); ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < static_cast<int>(widths.size())) std::this_thread::yield();
            for (int round = 0; round < 300; ++round) {
                MimeMessage message;
                message.SetLineWidth(static_cast<std::int32_t>(widths[t]));
                message.bodyText = text;
                message.Compose();
                if (message.bodyText != expected[t]) ++wrong[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < widths.size(); ++t) {
        EXPECT_EQ(wrong[t], 0) << "messages wrapped at another thread's width, thread of width " << widths[t];
    }
    EXPECT_EQ(MimeMessage::AgentRegistry().AgentCount(), 2u) << "one pair of agents for the whole process";
}

// The system's media type table is read by whichever thread needs it first; the others wait for it and
// all see the one table.
TEST(MimeMessageConcurrency, TheMediaTypeTableIsReadOnceWhicheverThreadComesFirst) {
    constexpr int kThreads = 4;
    std::atomic<int> ready{0};
    std::vector<const MediaTypeTable*> seen(kThreads, nullptr);
    std::vector<std::string> headers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            OctetStreamAgent agent(ApplicationOctetStream);
            headers[static_cast<std::size_t>(t)] = agent.BuildSubHeader("dir/report.pdf", "", 0, false);
            seen[static_cast<std::size_t>(t)] = &SystemMediaTypes();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seen[static_cast<std::size_t>(t)], seen[0]);
        EXPECT_TRUE(headers[static_cast<std::size_t>(t)].starts_with("Content-Type: application/pdf\r\n"))
            << headers[static_cast<std::size_t>(t)];
    }
}

}  // namespace
}  // namespace postrix
