/*
 * A scripted loopback TCP peer. Builder calls append steps to script_, and Start runs the script
 * on a thread of its own against the first accepted connection. Steps run in order. Received bytes
 * collect in received_ under mutex_, and changed_ announces new data and the client's close.
 * consumed_ marks how far the await steps have matched, so each await only looks past the previous
 * match. The thread reads script_ without locking, so all steps must be added before Start. The
 * destructor sets stop_, which the accept, read and pause loops check.
 */
#include "support/fakesmtpserver.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace postrix::testing {

namespace {

using Clock = std::chrono::steady_clock;
// Longest a single step waits for the client.
constexpr auto kStepLimit = std::chrono::seconds(15);
// Each poll waits at most this long, so stop_ is noticed within about 20 ms.
constexpr auto kPollSlice = std::chrono::milliseconds(20);
// The gap SendPieces puts between consecutive pieces.
constexpr auto kPiecePause = std::chrono::milliseconds(15);

// Loops over partial sends and retries EINTR. MSG_NOSIGNAL makes a write to a closed peer fail
// with an error instead of raising SIGPIPE. Any other error returns false, which ends the script.
bool WriteAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t done = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        sent += static_cast<std::size_t>(done);
    }
    return true;
}

}  // namespace

// On any failure the constructor just returns, leaving listener_ invalid and port_ untouched, and
// Run then does nothing.
FakeSmtpServer::FakeSmtpServer(Family family) {
    const int domain = family == Family::IPv4 ? AF_INET : AF_INET6;
    FileDescriptor fd(::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return;
    int on = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == Family::IPv4) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(sockaddr_in);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    }
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return;
    // A backlog of 4 lets clients finish the handshake in the kernel even before the thread
    // accepts.
    if (::listen(fd.Get(), 4) != 0) return;
    // The socket was bound to port 0, so the port the kernel chose is read back here.
    if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    port_ = ntohs(family == Family::IPv4 ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    listener_ = std::move(fd);
}

// Setting stop_ before the join lets the accept, read and pause loops in Run leave at their next
// check.
FakeSmtpServer::~FakeSmtpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

FakeSmtpServer& FakeSmtpServer::Send(std::string bytes) {
    script_.push_back({Kind::Send, std::move(bytes)});
    return *this;
}

// Every piece after the first is preceded by a Pause; an empty list adds no steps.
FakeSmtpServer& FakeSmtpServer::SendPieces(std::vector<std::string> pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) Pause(kPiecePause);
        Send(std::move(pieces[i]));
    }
    return *this;
}

FakeSmtpServer& FakeSmtpServer::AwaitLine() {
    script_.push_back({Kind::AwaitLine, {}});
    return *this;
}

FakeSmtpServer& FakeSmtpServer::AwaitData() {
    script_.push_back({Kind::AwaitData, {}});
    return *this;
}

FakeSmtpServer& FakeSmtpServer::AwaitBytes(std::size_t count) {
    script_.push_back({Kind::AwaitBytes, {}, {}, count});
    return *this;
}

FakeSmtpServer& FakeSmtpServer::Pause(std::chrono::milliseconds how_long) {
    script_.push_back({Kind::Pause, {}, how_long});
    return *this;
}

FakeSmtpServer& FakeSmtpServer::Silent() {
    script_.push_back({Kind::Silent, {}});
    return *this;
}

FakeSmtpServer& FakeSmtpServer::Close() {
    script_.push_back({Kind::Close, {}});
    return *this;
}

FakeSmtpServer& FakeSmtpServer::Reset() {
    script_.push_back({Kind::Reset, {}});
    return *this;
}

// Answers each awaited line in turn: a 220 greeting, then 250 replies, with one extra 250 per
// recipient, then the 354 reply. It then waits for the data ending in CR LF . CR LF and answers it
// before the final line. When recipients is 0, the 354 follows the second 250 directly.
FakeSmtpServer& FakeSmtpServer::HappySession(int recipients) {
    Send("220 fake.example ESMTP\r\n").AwaitLine().Send("250 fake.example\r\n");
    AwaitLine().Send("250 2.1.0 Ok\r\n");
    for (int i = 0; i < recipients; ++i) AwaitLine().Send("250 2.1.5 Ok\r\n");
    AwaitLine().Send("354 End data with <CR><LF>.<CR><LF>\r\n");
    AwaitData().Send("250 2.0.0 Ok: queued\r\n");
    return AwaitLine().Send("221 2.0.0 Bye\r\n");
}

// Call once: assigning to a thread that is still joinable would terminate the program.
void FakeSmtpServer::Start() {
    thread_ = std::thread([this] { Run(); });
}

std::string FakeSmtpServer::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

// Returns false if the limit passes first. clientClosed_ is also set when the server closed the
// connection itself.
bool FakeSmtpServer::WaitForClientClose(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return clientClosed_; });
}

// Polls in kPollSlice steps. It returns true after appending one recv's worth of bytes, and false
// on stop_, on the deadline, or when recv returns zero or less, which also marks the client as
// closed and wakes waiters.
bool FakeSmtpServer::ReadMore(int fd, Clock::time_point deadline) {
    while (!stop_ && Clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(kPollSlice.count()));
        if (ready <= 0) continue;
        std::array<char, 4096> buffer{};
        ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        std::lock_guard lock(mutex_);
        if (got <= 0) {
            clientClosed_ = true;
            changed_.notify_all();
            return false;
        }
        received_.append(buffer.data(), static_cast<std::size_t>(got));
        changed_.notify_all();
        return true;
    }
    return false;
}

bool FakeSmtpServer::AwaitText(int fd, const std::string& marker) {
    // Example: after "DATA\r\n", consumed_ is 6. The search for "\r\n.\r\n" then starts at 4, so
    // an empty body "DATA\r\n.\r\n" still matches at 4 and consumed_ becomes 9.
    const auto deadline = Clock::now() + kStepLimit;
    // The end-of-data marker's leading CR LF may be the one that ended the DATA line.
    std::size_t from = marker.size() > 2 && consumed_ >= 2 ? consumed_ - 2 : consumed_;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            std::size_t at = received_.find(marker, from);
            if (at != std::string::npos) {
                // The match and everything before it count as used, so the next await starts after
                // this marker.
                consumed_ = at + marker.size();
                return true;
            }
            // Only the new bytes need looking at next time (plus a marker's length of overlap).
            from = std::max(from, received_.size() >= marker.size() ? received_.size() - marker.size() + 1 : 0);
        }
        // A client close, stop_, or kStepLimit passing without the marker ends the wait with
        // false, which ends the script.
        if (!ReadMore(fd, deadline)) return false;
    }
}

// Consumes exactly count bytes past consumed_ whatever they contain; surplus bytes stay for the
// next step.
bool FakeSmtpServer::AwaitCount(int fd, std::size_t count) {
    const auto deadline = Clock::now() + kStepLimit;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (received_.size() >= consumed_ + count) {
                consumed_ += count;
                return true;
            }
        }
        if (!ReadMore(fd, deadline)) return false;
    }
}

// Only one connection is accepted; later clients stay in the listen queue. Polling lets stop_ end
// the accept wait.
void FakeSmtpServer::Run() {
    if (!listener_.Valid()) return;
    FileDescriptor connection;
    while (!stop_ && !connection.Valid()) {
        pollfd entry{listener_.Get(), POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(kPollSlice.count())) > 0) {
            connection.Reset(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        }
    }
    if (!connection.Valid()) return;
    accepted_ = true;
    const int fd = connection.Get();
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A client that neither reads nor closes must not hold the server's thread (and the test) forever.
    timeval sendLimit{static_cast<time_t>(kStepLimit.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);

    bool open = true;
    // Once a step finds the connection gone, open is false and every remaining step is skipped.
    for (const Step& step : script_) {
        if (stop_ || !open) break;
        switch (step.kind) {
        case Kind::Send: open = WriteAll(fd, step.bytes); break;
        case Kind::AwaitLine: open = AwaitText(fd, "\r\n"); break;
        case Kind::AwaitData: open = AwaitText(fd, "\r\n.\r\n"); break;
        case Kind::AwaitBytes: open = AwaitCount(fd, step.count); break;
        case Kind::Pause: {
            const auto until = Clock::now() + step.pause;
            while (!stop_ && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            break;
        }
        case Kind::Silent: break;  // ends the script; the reading below does the rest
        case Kind::Close:
            connection.Reset();
            open = false;
            break;
        case Kind::Reset: {
            linger abort{1, 0};  // a zero linger time makes close send RST
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            connection.Reset();
            open = false;
            break;
        }
        }
        if (step.kind == Kind::Silent) break;
    }
    // Whatever the script, record the rest until the client goes away.
    if (open) {
        // Each pass allows kStepLimit of quiet, so a client idle longer than that is no longer
        // read.
        while (!stop_ && ReadMore(fd, Clock::now() + kStepLimit)) {}
    }
    if (!open) {
        // We closed; the client can no longer be observed closing, so count it as closed for waiters.
        std::lock_guard lock(mutex_);
        clientClosed_ = true;
        changed_.notify_all();
    }
}

}  // namespace postrix::testing
