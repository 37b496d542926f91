// Blocking TCP client connections over POSIX sockets, with every wait bounded and a blocking call
// cancellable from another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "postrix/net/transport.h"
#include "postrix/sys/filedescriptor.h"
#include "postrix/tls/context.h"

struct addrinfo;

namespace postrix {

// A TCP client connection.
//
// Open resolves the host with getaddrinfo (an IPv4 or IPv6 literal is taken as it stands, without a name
// look-up; "[::1]" is taken as ::1) and races connections to its addresses as RFC 8305 (Happy Eyeballs
// version 2) sections 4 and 5 describe: IPv6 and IPv4 addresses taken in turn, IPv6 first; a new attempt
// starts 250 ms after the one before it, or at once when that one has failed; the first to connect wins
// and every other attempt is closed. The whole race ends at the time-out given to Open (status TimedOut
// when an attempt was still waiting then, ConnectFailed when every address failed). The connection has
// TCP_NODELAY set, so small writes are not held back waiting for acknowledgements; on Linux every wait
// for data sets TCP_QUICKACK, so no reply is held back waiting for our acknowledgement. Writes use
// MSG_NOSIGNAL: a closed connection never raises SIGPIPE.
//
// Name resolution itself is the system resolver's and is bounded by its own configuration, not by the
// time-out given to Open.
class TcpSocket final : public Transport {
public:
    TcpSocket();
    ~TcpSocket() override;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    OpenResult Open(std::string_view host, int port, std::chrono::milliseconds timeout) override;
    IoResult ReadSome(std::span<char> buffer, std::chrono::milliseconds timeout) override;
    IoResult WriteAll(std::string_view data, std::chrono::milliseconds timeout) override;
    // See Transport::StartTls; the handshake keeps Open's guarantees: bounded by `timeout`, cancellable,
    // no SIGPIPE (postrix/tls/context.h).
    TlsResult StartTls(std::string_view serverName, const TlsContext& context,
                       std::chrono::milliseconds timeout) override;
    void Close() noexcept override;
    bool IsOpen() const noexcept override;
    std::string LocalAddress() const override;
    void Cancel() noexcept override;
    void ResetCancel() noexcept override;

private:
    IoResult TlsReadSome(int fd, std::span<char> buffer, std::chrono::steady_clock::time_point deadline);
    IoResult TlsWriteAll(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline);

    enum class WaitResult { Ready, TimedOut, Cancelled, Failed };
    // Waits until `fd` has one of `events`, the deadline passes or Cancel is called.
    WaitResult Wait(int fd, short events, std::chrono::steady_clock::time_point deadline);
    void DrainCancelEvent() noexcept;
    // The race of Open over the resolved `list`.
    OpenResult ConnectFirst(std::string_view host, int port, const addrinfo* list,
                            std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds timeout);

    FileDescriptor cancelEvent_;  // an eventfd that Cancel signals; polled beside the connection
    int cancelEventError_ = 0;    // errno when cancelEvent_ could not be created
    mutable std::mutex mutex_;    // guards the descriptor number between Close (owner) and Cancel (any thread)
    FileDescriptor fd_;
    std::unique_ptr<TlsSession> tls_;  // while TLS runs on fd_; used and reset by the owning thread only
    std::atomic<bool> cancelled_{false};
};

}  // namespace postrix
