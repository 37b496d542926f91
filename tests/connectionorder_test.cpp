// The order of connection attempts over the addresses of one name.
#include "postrix/net/connectionorder.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <vector>

namespace postrix {
namespace {

// These short names let each row read as its list of families.
constexpr int v6 = AF_INET6;
constexpr int v4 = AF_INET;

// Each row maps address families, in the order given, to the indices to try. Trace {v4, v4, v6,
// v6}: the IPv6 indices 2,3 and the IPv4 indices 0,1 alternate, IPv6 first, giving 2,0,3,1. In
// {v6, v6, v6, v4} the IPv4 family runs out, so the remaining IPv6 indices follow in their own
// order: 0,3,1,2.
TEST(ConnectionOrder, TakesTheFamiliesInTurnIPv6First) {
    struct Case {
        std::vector<int> families;
        std::vector<std::size_t> order;
    };
    const Case cases[] = {
        {{}, {}},
        {{v4}, {0}},
        {{v6}, {0}},
        {{v4, v4, v4}, {0, 1, 2}},
        {{v6, v4}, {0, 1}},
        {{v4, v6}, {1, 0}},
        {{v4, v4, v6, v6}, {2, 0, 3, 1}},
        {{v6, v6, v6, v4}, {0, 3, 1, 2}},
        {{v4, v6, v4, v4}, {1, 0, 2, 3}},
        {{v6, v4, v6, v4, v6}, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        // PrintToString labels a failing row with its family list.
        EXPECT_EQ(ConnectionOrder(c.families), c.order) << ::testing::PrintToString(c.families);
    }
}

}  // namespace
}  // namespace postrix
