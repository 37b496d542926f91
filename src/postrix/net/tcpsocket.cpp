#include "postrix/net/tcpsocket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "postrix/net/connectionorder.h"
#include "postrix/sys/deadline.h"
#include "postrix/text/systemtext.h"

namespace postrix {

namespace {

using Clock = SteadyClock;

// RFC 8305 section 8 recommends 250 ms between connection attempts.
constexpr std::chrono::milliseconds kAttemptDelay{250};

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

std::string NumericAddress(const addrinfo& info) {
    std::array<char, NI_MAXHOST> host{};
    if (getnameinfo(info.ai_addr, info.ai_addrlen, host.data(), host.size(), nullptr, 0, NI_NUMERICHOST) != 0) {
        return "?";
    }
    return host.data();
}

std::string Target(std::string_view host, const std::string& address, int port) {
    std::string text = "connect to ";
    text += host;
    if (address != host) text += " [" + address + "]";
    text += " port " + std::to_string(port);
    return text;
}

// Before waiting for a reply: a server that answers only after our acknowledgement of what it sent
// before (an implicit TLS greeting split in two records, say) would otherwise wait out the delayed ACK,
// some 40 ms. Linux clears the flag again on its own, so it is set anew before every wait. Failing is
// harmless (the ACK is then merely delayed, as without the flag), so the result is not looked at.
void RequestQuickAck([[maybe_unused]] int fd) noexcept {
#ifdef TCP_QUICKACK
    int on = 1;
    [[maybe_unused]] const int result = ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
}

}  // namespace

TcpSocket::TcpSocket() {
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) cancelEventError_ = errno;
    cancelEvent_.Reset(fd);
}

TcpSocket::~TcpSocket() { Close(); }

void TcpSocket::DrainCancelEvent() noexcept {
    std::uint64_t count = 0;
    while (::read(cancelEvent_.Get(), &count, sizeof count) > 0) {}
}

void TcpSocket::Close() noexcept {
    // The close_notify goes out only if the socket takes it at once: closing never waits on the server.
    if (tls_ != nullptr) tls_->Shutdown();
    tls_.reset();
    std::lock_guard lock(mutex_);
    fd_.Reset();
}

std::string TcpSocket::LocalAddress() const {
    std::lock_guard lock(mutex_);
    if (!fd_.Valid()) return {};
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    std::array<char, NI_MAXHOST> host{};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host.data(), host.size(), nullptr, 0,
                      NI_NUMERICHOST) != 0) {
        return {};
    }
    return host.data();
}

bool TcpSocket::IsOpen() const noexcept {
    std::lock_guard lock(mutex_);
    return fd_.Valid();
}

void TcpSocket::ResetCancel() noexcept {
    std::lock_guard lock(mutex_);
    cancelled_ = false;
    if (cancelEvent_.Valid()) DrainCancelEvent();
}

void TcpSocket::Cancel() noexcept {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // Shutting down (not closing) tells the peer at once while the descriptor number stays ours, so a
    // thread blocked on it can never end up polling a descriptor reused by someone else.
    if (fd_.Valid()) ::shutdown(fd_.Get(), SHUT_RDWR);
    if (cancelEvent_.Valid()) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(cancelEvent_.Get(), &one, sizeof one);
    }
}

TcpSocket::WaitResult TcpSocket::Wait(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        if (cancelled_) return WaitResult::Cancelled;
        if ((events & POLLIN) != 0) RequestQuickAck(fd);
        // A deadline already passed still gets one look (a poll that does not wait): what is ready now is
        // taken, so a zero time-out means "no waiting", not "nothing".
        const auto left = TimeLeft(deadline);
        std::array<pollfd, 2> fds{{{fd, events, 0}, {cancelEvent_.Get(), POLLIN, 0}}};
        int wait = left.count() > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left.count());
        int ready = ::poll(fds.data(), fds.size(), wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Failed;
        }
        if (fds[1].revents != 0 || cancelled_) return WaitResult::Cancelled;
        if (fds[0].revents != 0) return WaitResult::Ready;  // errors and hang-ups show in the next call
        if (left.count() == 0) return WaitResult::TimedOut;
    }
}

OpenResult TcpSocket::Open(std::string_view host, int port, std::chrono::milliseconds timeout) {
    Close();
    // A cancel made before this call holds until ResetCancel: the caller's cancel may well have been meant
    // for this very attempt, made a moment too early.
    if (cancelled_) return {OpenStatus::Cancelled, "connect to " + std::string(host) + ": cancelled"};
    if (!cancelEvent_.Valid()) {
        return {OpenStatus::SocketNotCreated, "cannot create a socket event: " + ErrorText(cancelEventError_)};
    }
    std::string hostText(host);
    // "[::1]" is how mail settings usually write an IPv6 literal.
    if (hostText.size() > 2 && hostText.front() == '[' && hostText.back() == ']') {
        hostText = hostText.substr(1, hostText.size() - 2);
    }
    if (port < 1 || port > 65535) {
        return {OpenStatus::ConnectFailed, "connect to " + hostText + ": invalid port " + std::to_string(port)};
    }
    if (hostText.empty() || hostText.find('\0') != std::string::npos) {
        return {OpenStatus::NameNotResolved, "cannot resolve host name \"" + hostText + "\""};
    }
    const auto deadline = DeadlineAfter(timeout);
    const std::string service = std::to_string(port);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // An address literal must never cost a resolver query.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* raw = nullptr;
    int status = ::getaddrinfo(hostText.c_str(), service.c_str(), &hints, &raw);
    if (status == EAI_NONAME) {
        hints.ai_flags = AI_NUMERICSERV;
        status = ::getaddrinfo(hostText.c_str(), service.c_str(), &hints, &raw);
    }
    AddrInfoList list(raw);
    if (status != 0) {
        std::string why = status == EAI_SYSTEM ? ErrorText(errno) : ::gai_strerror(status);
        // Only answers that say the name has no address are final; a resolver that could not be asked, or
        // ran out of memory, may well answer on the next try.
        const bool final = status == EAI_NONAME || status == EAI_FAIL || status == EAI_NODATA ||
                           status == EAI_ADDRFAMILY || status == EAI_FAMILY || status == EAI_SERVICE;
        return {final ? OpenStatus::NameNotResolved : OpenStatus::NameLookupFailed,
                "cannot resolve host name " + hostText + ": " + why};
    }

    return ConnectFirst(host, port, list.get(), deadline, timeout);
}

OpenResult TcpSocket::ConnectFirst(std::string_view host, int port, const addrinfo* list, Clock::time_point deadline,
                                   std::chrono::milliseconds timeout) {
    std::vector<const addrinfo*> addresses;
    std::vector<int> families;
    for (const addrinfo* info = list; info != nullptr; info = info->ai_next) {
        addresses.push_back(info);
        families.push_back(info->ai_family);
    }
    const std::vector<std::size_t> order = ConnectionOrder(families);

    struct Attempt {
        FileDescriptor fd;
        std::string address;
    };
    std::vector<Attempt> inFlight;
    std::size_t next = 0;           // index into `order` of the next address to try
    auto nextStart = Clock::now();  // when that try may start at the latest
    int createError = 0;
    std::string lastFailure;
    std::string lastAddress(host);
    // The winner gets the connection; every other attempt still in flight is closed when `inFlight` goes.
    auto win = [&](FileDescriptor connected, const std::string& address) -> OpenResult {
        int on = 1;
        ::setsockopt(connected.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard lock(mutex_);
        if (cancelled_) return {OpenStatus::Cancelled, Target(host, address, port) + ": cancelled"};
        fd_ = std::move(connected);
        return {OpenStatus::Connected, {}};
    };

    bool lookedAfterDeadline = false;
    for (;;) {
        if (cancelled_) return {OpenStatus::Cancelled, Target(host, lastAddress, port) + ": cancelled"};
        auto now = Clock::now();
        // RFC 8305 section 5: a new attempt every 250 ms, or at once when nothing is left in flight. The
        // first one starts even when no time is left, as a single connect always did; no later one does.
        if (next < order.size() && (next == 0 || now < deadline) && (inFlight.empty() || now >= nextStart)) {
            const addrinfo& info = *addresses[order[next++]];
            FileDescriptor candidate(
                ::socket(info.ai_family, info.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, info.ai_protocol));
            if (!candidate.Valid()) {
                createError = errno;
                continue;
            }
            lastAddress = NumericAddress(info);
            if (::connect(candidate.Get(), info.ai_addr, info.ai_addrlen) == 0) {
                return win(std::move(candidate), lastAddress);
            }
            const int error = errno;
            if (error != EINPROGRESS && error != EINTR) {
                lastFailure = Target(host, lastAddress, port) + ": " + ErrorText(error);
                continue;
            }
            inFlight.push_back({std::move(candidate), lastAddress});
            nextStart = now + kAttemptDelay;
            continue;
        }
        if (inFlight.empty()) break;  // every address has failed
        // Once the time is up, one more poll that does not wait: a connection made by now still counts.
        if (now >= deadline && !lookedAfterDeadline) {
            lookedAfterDeadline = true;
        } else if (now >= deadline) {
            // A name with several addresses is named alone: the time ran out for all of them together.
            const std::string named = order.size() == 1 ? inFlight.front().address : std::string(host);
            return {OpenStatus::TimedOut,
                    Target(host, named, port) + ": no connection within " + DurationText(timeout)};
        }

        auto until = deadline;
        if (next < order.size()) until = std::min(until, nextStart);
        const auto left = TimeLeft(until);
        std::vector<pollfd> fds;
        fds.reserve(inFlight.size() + 1);
        for (const Attempt& attempt : inFlight) fds.push_back({attempt.fd.Get(), POLLOUT, 0});
        fds.push_back({cancelEvent_.Get(), POLLIN, 0});
        const int wait =
            left.count() > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(std::max<long>(left.count(), 0));
        const int ready = ::poll(fds.data(), fds.size(), wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            lastFailure = Target(host, lastAddress, port) + ": " + ErrorText(errno);
            break;
        }
        if (fds.back().revents != 0 || cancelled_) {
            return {OpenStatus::Cancelled, Target(host, lastAddress, port) + ": cancelled"};
        }
        // Walk backwards so that removing a failed attempt leaves the indices still to visit unchanged.
        for (std::size_t i = inFlight.size(); i-- > 0;) {
            if (fds[i].revents == 0) continue;
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            if (error == 0) return win(std::move(inFlight[i].fd), inFlight[i].address);
            lastFailure = Target(host, inFlight[i].address, port) + ": " + ErrorText(error);
            // The newest attempt failing early is what lets the next one go without waiting its turn.
            if (i + 1 == inFlight.size()) nextStart = Clock::now();
            inFlight.erase(inFlight.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (lastFailure.empty()) {
        return {OpenStatus::SocketNotCreated, "cannot create a socket: " + ErrorText(createError)};
    }
    return {OpenStatus::ConnectFailed, lastFailure};
}

IoResult TcpSocket::ReadSome(std::span<char> buffer, std::chrono::milliseconds timeout) {
    const auto deadline = DeadlineAfter(timeout);
    const int fd = fd_.Get();  // only this (the owning) thread closes it
    if (fd < 0) return {IoStatus::Cancelled, 0, 0};
    if (tls_ != nullptr) return TlsReadSome(fd, buffer, deadline);
    for (;;) {
        if (cancelled_) return {IoStatus::Cancelled, 0, 0};
        ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got > 0) return {IoStatus::Ok, static_cast<std::size_t>(got), 0};
        if (got == 0) return {buffer.empty() ? IoStatus::Ok : IoStatus::Closed, 0, 0};
        int error = errno;
        if (error == EINTR) continue;
        if (error != EAGAIN && error != EWOULDBLOCK) return {IoStatus::Failed, 0, error};
        switch (Wait(fd, POLLIN, deadline)) {
        case WaitResult::Ready: break;
        case WaitResult::TimedOut: return {IoStatus::TimedOut, 0, 0};
        case WaitResult::Cancelled: return {IoStatus::Cancelled, 0, 0};
        case WaitResult::Failed: return {IoStatus::Failed, 0, errno};
        }
    }
}

IoResult TcpSocket::WriteAll(std::string_view data, std::chrono::milliseconds timeout) {
    const auto deadline = DeadlineAfter(timeout);
    const int fd = fd_.Get();
    if (fd < 0) return {IoStatus::Cancelled, 0, 0};
    if (tls_ != nullptr) return TlsWriteAll(fd, data, deadline);
    std::size_t sent = 0;
    while (sent < data.size()) {
        if (cancelled_) return {IoStatus::Cancelled, sent, 0};
        ssize_t done = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (done >= 0) {
            sent += static_cast<std::size_t>(done);
            continue;
        }
        int error = errno;
        if (error == EINTR) continue;
        if (error != EAGAIN && error != EWOULDBLOCK) return {IoStatus::Failed, sent, error};
        switch (Wait(fd, POLLOUT, deadline)) {
        case WaitResult::Ready: break;
        case WaitResult::TimedOut: return {IoStatus::TimedOut, sent, 0};
        case WaitResult::Cancelled: return {IoStatus::Cancelled, sent, 0};
        case WaitResult::Failed: return {IoStatus::Failed, sent, errno};
        }
    }
    return {IoStatus::Ok, sent, 0};
}

// ---- TLS ----------------------------------------------------------------------------------------------

TlsResult TcpSocket::StartTls(std::string_view serverName, const TlsContext& context,
                              std::chrono::milliseconds timeout) {
    const auto deadline = DeadlineAfter(timeout);
    const int fd = fd_.Get();
    if (fd < 0 || cancelled_) return {TlsStatus::Cancelled, "cancelled", {}};
    if (tls_ != nullptr) return {TlsStatus::HandshakeFailed, "TLS is already running on this connection", {}};

    // In TLS the client speaks first; any byte already here was not asked for. After a STARTTLS it is
    // what an attacker queued to be read as if it had come over TLS (RFC 3207 section 6), so it is
    // neither read nor answered.
    char probe = 0;
    const ssize_t waiting = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (waiting > 0) {
        return {TlsStatus::UnexpectedData, "the server sent data before the TLS handshake began", {}};
    }
    if (waiting == 0) return {TlsStatus::Closed, "the server closed the connection before the TLS handshake", {}};

    std::string problem;
    std::unique_ptr<TlsSession> session = context.NewSession(fd, serverName, problem);
    if (session == nullptr) return {TlsStatus::SettingsUnusable, problem, {}};
    for (;;) {
        if (cancelled_) return {TlsStatus::Cancelled, "cancelled", {}};
        short events = POLLIN;
        switch (session->Handshake()) {
        case TlsSession::Progress::Done: {
            TlsResult done{TlsStatus::Ok, {}, session->Info()};
            tls_ = std::move(session);
            return done;
        }
        case TlsSession::Progress::WantRead: break;
        case TlsSession::Progress::WantWrite: events = POLLOUT; break;
        case TlsSession::Progress::Closed:
            return {TlsStatus::Closed, "the server closed the connection during the TLS handshake", {}};
        case TlsSession::Progress::Failed: return session->Failure();
        }
        switch (Wait(fd, events, deadline)) {
        case WaitResult::Ready: break;
        case WaitResult::TimedOut: return {TlsStatus::TimedOut, "no TLS handshake within " + DurationText(timeout), {}};
        case WaitResult::Cancelled: return {TlsStatus::Cancelled, "cancelled", {}};
        case WaitResult::Failed: return {TlsStatus::HandshakeFailed, "TLS handshake: " + ErrorText(errno), {}};
        }
    }
}

IoResult TcpSocket::TlsReadSome(int fd, std::span<char> buffer, Clock::time_point deadline) {
    for (;;) {
        if (cancelled_) return {IoStatus::Cancelled, 0, 0};
        std::size_t got = 0;
        short events = POLLIN;
        switch (tls_->Read(buffer, got)) {
        case TlsSession::Progress::Done: return {IoStatus::Ok, got, 0};
        case TlsSession::Progress::WantRead: break;
        case TlsSession::Progress::WantWrite: events = POLLOUT; break;
        case TlsSession::Progress::Closed: return {IoStatus::Closed, 0, 0};
        case TlsSession::Progress::Failed:
            return {IoStatus::Failed, 0, tls_->SystemError() != 0 ? tls_->SystemError() : EPROTO};
        }
        switch (Wait(fd, events, deadline)) {
        case WaitResult::Ready: break;
        case WaitResult::TimedOut: return {IoStatus::TimedOut, 0, 0};
        case WaitResult::Cancelled: return {IoStatus::Cancelled, 0, 0};
        case WaitResult::Failed: return {IoStatus::Failed, 0, errno};
        }
    }
}

IoResult TcpSocket::TlsWriteAll(int fd, std::string_view data, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        if (cancelled_) return {IoStatus::Cancelled, sent, 0};
        std::size_t written = 0;
        short events = POLLOUT;
        switch (tls_->Write(data.substr(sent), written)) {
        case TlsSession::Progress::Done: sent += written; continue;
        case TlsSession::Progress::WantRead: events = POLLIN; break;
        case TlsSession::Progress::WantWrite: break;
        case TlsSession::Progress::Closed: return {IoStatus::Failed, sent, EPIPE};
        case TlsSession::Progress::Failed:
            return {IoStatus::Failed, sent, tls_->SystemError() != 0 ? tls_->SystemError() : EPROTO};
        }
        switch (Wait(fd, events, deadline)) {
        case WaitResult::Ready: break;
        case WaitResult::TimedOut: return {IoStatus::TimedOut, sent, 0};
        case WaitResult::Cancelled: return {IoStatus::Cancelled, sent, 0};
        case WaitResult::Failed: return {IoStatus::Failed, sent, errno};
        }
    }
    return {IoStatus::Ok, sent, 0};
}

}  // namespace postrix
