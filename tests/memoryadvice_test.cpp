// The huge-page hint is a hint only: whatever range it is given, the memory keeps its contents.
#include "postrix/sys/memoryadvice.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace postrix {
namespace {

TEST(PreferHugePages, LeavesEveryByteAsItWas) {
    // Big enough for whole 2 MiB blocks however it is aligned; filled before and after the hint, since
    // advice of the wrong kind (MADV_DONTNEED, MADV_FREE) would throw filled pages away.
    std::string buffer(9 << 20, '\0');
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<char>(i * 7 + 3);
    const std::string before = buffer;
    const struct {
        std::size_t offset;
        std::size_t size;
    } ranges[] = {{0, buffer.size()}, {1, buffer.size() - 1}, {4095, 5 << 20}, {0, 4096}, {17, 0}, {0, (2 << 20) + 1}};
    for (const auto& range : ranges) PreferHugePages(buffer.data() + range.offset, range.size);
    PreferHugePages(nullptr, 1 << 30);
    EXPECT_TRUE(buffer == before);
    // Pages first touched after the hint are zero-filled memory like any other.
    std::string fresh;
    fresh.reserve(6 << 20);
    PreferHugePages(fresh.data(), fresh.capacity());
    fresh.assign(6 << 20, 'x');
    EXPECT_EQ(fresh.find_first_not_of('x'), std::string::npos);
}

}  // namespace
}  // namespace postrix
