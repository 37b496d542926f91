// What an SMTP session showed, kept for the caller after it: the greeting, the reply to the end of data,
// how long its parts took and how often the client waited for the server (SmtpClient::GetSessionFacts).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "postrix/smtp/reply.h"
#include "postrix/sys/deadline.h"

namespace postrix {

// Durations on the monotonic clock, each absent when its part did not take place in the session.
struct SessionTimings {
    std::optional<std::chrono::milliseconds> connect;  // the TCP connection (name lookup included)
    std::optional<std::chrono::milliseconds> tls;      // the TLS handshake and its verification
    std::optional<std::chrono::milliseconds> auth;     // the AUTH exchange (RFC 4954), from AUTH to its end
    std::optional<std::chrono::milliseconds> data;     // from the go-ahead (354) to the reply to the end of data
};

struct SessionFacts {
    SmtpReply greeting;      // the server's first reply; empty when none was read
    SmtpReply dataEndReply;  // the reply to the end of data of the last message; empty when none was read
    SessionTimings timings;
    // The octets of the last message after the 354 but the final "." CR LF (DataSize), as measured before
    // MAIL; absent when no message got that far.
    std::optional<std::uint64_t> dataSize;
    // Round trips: each wait for a reply after the client has written something counts once, however many
    // replies it then reads, so a pipelined group (RFC 2920) counts once. The greeting, which answers no
    // command, and the TLS handshake's own exchanges do not count.
    int roundTrips = 0;
};

// Counts round trips as SessionFacts::roundTrips says: Wrote after every write, Waiting before every read.
class RoundTripCounter {
public:
    void Wrote() noexcept { written_ = true; }
    void Waiting(int& count) noexcept {
        if (written_) ++count;
        written_ = false;
    }

private:
    bool written_ = false;
};

// Runs `step` and sets `into` to the time it took, on the monotonic clock; returns what `step` returned.
template <typename Step>
auto Timed(std::optional<std::chrono::milliseconds>& into, Step&& step) {
    const SteadyClock::time_point start = SteadyClock::now();
    struct Stop {
        std::optional<std::chrono::milliseconds>& into;
        SteadyClock::time_point start;
        ~Stop() { into = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start); }
    } stop{into, start};
    return std::forward<Step>(step)();
}

}  // namespace postrix
