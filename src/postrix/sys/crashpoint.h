// Named points of a durable write where the tests stop the process dead (SIGKILL), to show that a crash
// there loses nothing and delivers nothing twice. Only builds made with POSTRIX_CRASH_POINTS (the test
// builds) have them: elsewhere a crash point is nothing at all.
#pragma once

#include <string_view>

#ifdef POSTRIX_CRASH_POINTS
#include <csignal>
#include <cstdlib>
#endif

namespace postrix {

// With POSTRIX_CRASH_POINTS, ends the process with SIGKILL when the environment variable
// POSTRIX_CRASH_AT names `point`; returns otherwise.
inline void CrashPoint([[maybe_unused]] std::string_view point) noexcept {
#ifdef POSTRIX_CRASH_POINTS
    const char* wanted = std::getenv("POSTRIX_CRASH_AT");
    if (wanted != nullptr && point == wanted) std::raise(SIGKILL);
#endif
}

}  // namespace postrix
