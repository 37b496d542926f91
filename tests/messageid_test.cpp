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

// Tests the three parts of Message-ID creation: choosing the domain, formatting an ID from a time,
// random bytes and a domain, and making IDs on several threads without repeats. The domain comes
// from the sender's address when that part is a valid domain or bracketed literal, else from the
// host name, else localhost. An ID puts the time and the random bytes, each in lowercase base32,
// between < and @, separated by a dot. For a long domain the random part is cut so the header line
// stays within 78 characters, but never below 16 digits.
TEST(MessageId, DomainFromTheSenderElseTheHost) {
    struct Case {
        std::string sender;
        std::string host;
        std::string domain;
    };
    // Only the text after the last @ is used, with its case kept; a non-ASCII domain becomes its
    // A-label form, and one with no A-label falls back to the host, as do spaces, empty labels and
    // a bare @.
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
        {"j\xC3\xB6rg@b\xC3\xBC"
         "cher.example",
         "vm.example.net", "xn--bcher-kva.example"},
        {"a@\xE2\x99\xA5.example", "vm.example.net", "vm.example.net"},  // no A-label
        {"a@b>c", "", "localhost"},
        {"", "", "localhost"},
        {"", "bad host", "localhost"},
    };
    for (const Case& c : cases) EXPECT_EQ(MessageIdDomain(c.sender, c.host), c.domain) << c.sender << " / " << c.host;
}

TEST(MessageId, FormIsTimeDotRandomAtDomainInBase32) {
    std::array<unsigned char, 16> sixteen{};
    for (std::size_t i = 0; i < sixteen.size(); ++i) sixteen[i] = static_cast<unsigned char>(i);
    const std::string all = "aaaqeayeaudaocajbifqydiob4";  // the 16 bytes 0, 1, ... 15
    const std::string domain30 = std::string(18, 'd') + ".example.com";
    const std::string domain60 = std::string(48, 'd') + ".example.com";
    struct Case {
        const char* name;
        std::uint64_t time;
        std::vector<unsigned char> random;
        std::string domain;
        std::string id;
    };
    // Bits are read from the most significant end and the last digit is padded with zero bits: 64
    // bits of time make 13 digits, so all ones end in 6 (binary 11110); one byte 0xFF makes 74
    // (11111, then 111 and two zero bits); 4 bytes make 7 digits and 16 bytes 26.
    const Case cases[] = {
        {"short",
         0x0005e4a1b2c3d4e5ULL,
         {0x00, 0x9f, 0xa0, 0xff},
         "example.com",
         "<aac6jinsypkok.acp2b7y@example.com>"},
        {"time at both ends", 0, {0xFF}, "x", "<aaaaaaaaaaaaa.74@x>"},
        {"the largest time, no random bytes", 0xFFFFFFFFFFFFFFFFULL, {}, "x", "<7777777777776.@x>"},
        {"16 random bytes, 26 digits",
         0,
         {sixteen.begin(), sixteen.end()},
         "example.com",
         "<aaaaaaaaaaaaa." + all + "@example.com>"},
        // A longer domain takes room from the random digits, so that the line still fits...
        {"domain of 30",
         0,
         {sixteen.begin(), sixteen.end()},
         domain30,
         "<aaaaaaaaaaaaa." + all.substr(0, 66 - 47) + "@" + domain30 + ">"},
        // ...but never more than leaves 16 of them.
        {"domain of 60",
         0,
         {sixteen.begin(), sixteen.end()},
         domain60,
         "<aaaaaaaaaaaaa." + all.substr(0, 16) + "@" + domain60 + ">"},
    };
    for (const Case& c : cases) {
        const std::string id = FormatMessageId(c.time, c.random, c.domain);
        EXPECT_EQ(id, c.id) << c.name;
        // With the 30-character domain the line is exactly 78: 12 for the header name, colon and
        // space, 15 for <, the time digits and the dot, 19 random digits, and 32 for @, the domain
        // and >.
        if (c.domain.size() <= 34) {
            EXPECT_LE(("Message-ID: " + id).size(), 78u) << c.name;
        }
    }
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
    // With example.com all 26 random digits fit, so any one ID shows the layout: the dot at index
    // 14 and the @ at 41.
    const std::string& one = *seen.begin();
    // "<" 13 base32 digits "." 26 base32 digits "@example.com>"
    ASSERT_EQ(one.size(), 1 + 13 + 1 + 26 + 13u) << one;
    EXPECT_EQ(one.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567", 1), 14u) << one;
    EXPECT_EQ(one.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567", 15), 41u) << one;
    EXPECT_EQ(one.substr(41), "@example.com>") << one;
}

}  // namespace
}  // namespace postrix
