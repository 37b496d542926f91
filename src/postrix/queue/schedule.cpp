/*
 * Works out retry timing from a RetryPolicy: RetryDelay doubles the first wait per attempt up to
 * the cap, applies a jitter of up to a tenth, and rounds to whole seconds no shorter than one.
 * HasExpired measures a message's age from its queued time against the lifetime.
 */
#include "postrix/queue/schedule.h"

#include <algorithm>
#include <cmath>

namespace postrix {

std::chrono::seconds RetryDelay(int attempts, const RetryPolicy& policy, double jitter) {
    const double first = static_cast<double>(std::max<std::int64_t>(policy.firstRetry.count(), 1));
    const double longest = static_cast<double>(std::max(policy.longestRetry, policy.firstRetry).count());
    // Doubling stops at the cap long before the exponent could overflow a double.
    const int doublings = std::clamp(attempts - 1, 0, 62);
    // With the defaults (300 s, cap 3600 s), attempt 3 gives 300·4 = 1200 s, and jitter 0.5 keeps
    // it there. Attempt 5 gives 4800 s, capped to 3600; jitter 1 lifts that to 3960 s, and the
    // final clamp brings it back to 3600.
    const double grown = std::min(first * std::ldexp(1.0, doublings), longest);
    const double moved = grown * (0.9 + 0.2 * std::clamp(jitter, 0.0, 1.0));
    return std::chrono::seconds(static_cast<std::int64_t>(std::llround(std::clamp(moved, 1.0, longest))));
}

bool HasExpired(std::int64_t created, std::int64_t now, const RetryPolicy& policy) {
    return now - created >= policy.lifetime.count();
}

}  // namespace postrix
