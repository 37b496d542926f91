// Seams the tests reach a running program by, in builds made with POSTRIX_TEST_SEAMS (the test builds)
// only: elsewhere a crash point is nothing at all and the clock is the system's.
//   - named points of a durable write where the process stops dead (SIGKILL), to show that a crash there
//     loses nothing and delivers nothing twice;
//   - the queue's clock, so that a retry or an expiry is tested without waiting for it.
#pragma once

#include <ctime>
#include <string_view>

#ifdef POSTRIX_TEST_SEAMS
#include <csignal>
#include <cstdlib>
#endif

namespace postrix {

// With POSTRIX_TEST_SEAMS, ends the process with SIGKILL when the environment variable POSTRIX_CRASH_AT
// names `point`; returns otherwise.
inline void CrashPoint([[maybe_unused]] std::string_view point) noexcept {
#ifdef POSTRIX_TEST_SEAMS
    const char* wanted = std::getenv("POSTRIX_CRASH_AT");
    if (wanted != nullptr && point == wanted) std::raise(SIGKILL);
#endif
}

// The time the queue goes by, in seconds since the epoch: the system's, or with POSTRIX_TEST_SEAMS the
// environment variable POSTRIX_TEST_NOW when it is set.
inline std::time_t QueueNow() noexcept {
#ifdef POSTRIX_TEST_SEAMS
    if (const char* now = std::getenv("POSTRIX_TEST_NOW")) return static_cast<std::time_t>(std::atoll(now));
#endif
    return std::time(nullptr);
}

}  // namespace postrix
