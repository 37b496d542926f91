// The secret holder keeps its bytes whole through growth, moves and truncation, and lets go of them.
#include "postrix/sys/secret.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace postrix {
namespace {

TEST(Secret, KeepsItsBytesThroughGrowthAndMoves) {
    Secret secret("ab");
    std::string expected = "ab";
    for (int i = 0; i < 200; ++i) {  // many reallocations
        secret.Append(std::string(7, static_cast<char>('a' + i % 26)));
        expected += std::string(7, static_cast<char>('a' + i % 26));
    }
    char* grown = secret.Grow(3);
    grown[0] = '\0';
    grown[2] = 'z';
    expected += std::string("\0\0z", 3);
    EXPECT_EQ(secret.View(), expected);

    Secret moved(std::move(secret));
    EXPECT_TRUE(secret.Empty());
    EXPECT_EQ(moved.View(), expected);
    Secret assigned("old");
    assigned = std::move(moved);
    EXPECT_EQ(assigned.View(), expected);

    assigned.Truncate(5);
    EXPECT_EQ(assigned.View(), expected.substr(0, 5));
    assigned.Truncate(50);  // longer than it is: nothing changes
    EXPECT_EQ(assigned.Size(), 5u);
    assigned.Wipe();
    EXPECT_TRUE(assigned.Empty());
    EXPECT_EQ(assigned.View(), "");
}

TEST(Secret, WipeStringClearsEvenBeyondItsLength) {
    std::string text(100, 's');
    text.resize(3);  // the other 97 bytes are still in the allocation
    const char* storage = text.data();
    WipeString(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data(), storage);  // the same allocation, now all zeros
    for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(storage[i], '\0') << i;
}

}  // namespace
}  // namespace postrix
