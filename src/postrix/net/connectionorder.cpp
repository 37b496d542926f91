#include "postrix/net/connectionorder.h"

#include <sys/socket.h>

namespace postrix {

std::vector<std::size_t> ConnectionOrder(std::span<const int> families) {
    std::vector<std::size_t> v6;
    std::vector<std::size_t> other;
    for (std::size_t i = 0; i < families.size(); ++i) (families[i] == AF_INET6 ? v6 : other).push_back(i);
    std::vector<std::size_t> order;
    order.reserve(families.size());
    // Alternating means a family whose every address is broken costs at most one pacing delay before the
    // other family gets its first try, however many addresses the broken one has.
    for (std::size_t i = 0; i < v6.size() || i < other.size(); ++i) {
        if (i < v6.size()) order.push_back(v6[i]);
        if (i < other.size()) order.push_back(other[i]);
    }
    return order;
}

}  // namespace postrix
