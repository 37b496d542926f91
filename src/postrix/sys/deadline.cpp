#include "postrix/sys/deadline.h"

namespace postrix {

SteadyClock::time_point DeadlineAfter(std::chrono::milliseconds timeout) noexcept {
    const auto now = SteadyClock::now();
    if (timeout.count() <= 0) return now;
    // Compared in milliseconds: turning a huge time-out into the clock's finer unit would itself overflow.
    const auto room = std::chrono::floor<std::chrono::milliseconds>(SteadyClock::time_point::max() - now);
    if (timeout >= room) return SteadyClock::time_point::max();
    return now + timeout;
}

std::chrono::milliseconds TimeLeft(SteadyClock::time_point deadline) noexcept {
    const auto now = SteadyClock::now();
    if (deadline <= now) return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

}  // namespace postrix
