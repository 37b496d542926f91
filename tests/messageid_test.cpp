// Message-IDs: their domain, their form, and that they never repeat.
#include "postrix/mail/messageid.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace postrix {
namespace {

TEST(MessageId, DomainFromTheSenderElseTheHost) {
    struct Case {
        std::string sender;
        std::string host;
        std::string domain;
    };
    const Case cases[] = {
        {"reports@example.com", "vm.example.net", "example.com"},
        {"Nightly Reports <reports@Example.COM>", "vm.example.net", "Example.COM"},
        {"a@b@example.org", "h", "example.org"},
        {"user@[192.0.2.1]", "h", "[192.0.2.1]"},
        {"root", "vm.example.net", "vm.example.net"},
        {"root", "vm", "vm"},
        {"bad@exa mple.com", "vm.example.net", "vm.example.net"},
        {"bad@example..com", "vm.example.net", "vm.example.net"},
        {"bad@.example.com", "vm.example.net", "vm.example.net"},
        {"bad@", "vm.example.net", "vm.example.net"},
        {"bad@[1.2 .3.4]", "vm.example.net", "vm.example.net"},
        {"a@b>c", "", "localhost"},
        {"", "", "localhost"},
        {"", "bad host", "localhost"},
    };
    for (const Case& c : cases) EXPECT_EQ(MessageIdDomain(c.sender, c.host), c.domain) << c.sender << " / " << c.host;
}

TEST(MessageId, FormIsTimeDotRandomAtDomain) {
    const std::array<unsigned char, 4> random{0x00, 0x9f, 0xa0, 0xff};
    EXPECT_EQ(FormatMessageId(0x0005e4a1b2c3d4e5ULL, random, "example.com"), "<0005e4a1b2c3d4e5.009fa0ff@example.com>");
}

TEST(MessageId, UniqueAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kEach = 2500;
    std::mutex mutex;
    std::set<std::string> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            std::vector<std::string> mine;
            for (int i = 0; i < kEach; ++i) mine.push_back(MakeMessageId("reports@example.com"));
            const std::lock_guard<std::mutex> guard(mutex);
            seen.insert(mine.begin(), mine.end());
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
    const std::string& one = *seen.begin();
    // "<" 16 hex "." 32 hex "@example.com>"
    ASSERT_EQ(one.size(), 1 + 16 + 1 + 32 + 13u) << one;
    EXPECT_EQ(one.find_first_not_of("0123456789abcdef", 1), 17u) << one;
    EXPECT_EQ(one.substr(50), "@example.com>") << one;
}

}  // namespace
}  // namespace postrix
