// When a queued message is tried again, and when it has waited too long.
#pragma once

#include <chrono>
#include <cstdint>

namespace postrix {

struct RetryPolicy {
    std::chrono::seconds firstRetry{5 * 60};        // "queue_retry": the wait after the first failure
    std::chrono::seconds longestRetry{60 * 60};     // "queue_retry_max": the wait never grows past this
    std::chrono::seconds lifetime{5 * 24 * 60 * 60};  // "queue_lifetime": then the message has failed
};

// The wait after the `attempts`-th failed attempt (from 1): policy.firstRetry, doubled with each further
// attempt, never more than policy.longestRetry. `jitter`, from 0 to 1, moves it by up to a tenth either
// way, so that the messages of one outage do not all come back in the same second; the cap holds after
// it. Pure.
std::chrono::seconds RetryDelay(int attempts, const RetryPolicy& policy, double jitter);

// Whether a message queued at `created` has outlived policy.lifetime at `now` (seconds since the epoch).
bool HasExpired(std::int64_t created, std::int64_t now, const RetryPolicy& policy);

}  // namespace postrix
