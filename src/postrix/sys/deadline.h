// Deadlines of bounded waits, on the monotonic clock.
#pragma once

#include <chrono>

namespace postrix {

using SteadyClock = std::chrono::steady_clock;

// The moment `timeout` from now. Never overflows: a time-out too long for the clock (such as
// std::chrono::milliseconds::max()) gives the clock's last moment, a negative one gives now.
SteadyClock::time_point DeadlineAfter(std::chrono::milliseconds timeout) noexcept;

// The time from now until `deadline`, rounded up to whole milliseconds; zero once it has passed.
std::chrono::milliseconds TimeLeft(SteadyClock::time_point deadline) noexcept;

}  // namespace postrix
