// The narrow seam between the SMTP client and the network: open a connection, read some bytes, write all
// bytes, close, and cancel a blocking call from another thread.
//
// TcpSocket (postrix/net/tcpsocket.h) is the real implementation; tests hand the client scripted ones that split
// the server's bytes into pieces of any size or make a chosen operation fail.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "postrix/tls/context.h"
#include "postrix/tls/settings.h"

namespace postrix {

enum class OpenStatus {
    Connected,
    NameNotResolved,   // the host name has no address: it does not exist, or has no address of use
    NameLookupFailed,  // the resolver could not answer now (no name server reachable, no memory): try later
    SocketNotCreated,  // no socket could be created (descriptor limit, no memory, no such address family)
    ConnectFailed,     // every address refused or could not be reached
    TimedOut,          // no connection within the time allowed
    Cancelled,         // Cancel() was called
};

struct OpenResult {
    OpenStatus status = OpenStatus::Connected;
    std::string detail;  // one line for a person, e.g. "connect to 127.0.0.1 port 25: Connection refused"
};

enum class IoStatus {
    Ok,
    Closed,     // the peer closed the connection (read: end of stream)
    TimedOut,   // nothing could be read or written within the time allowed
    Cancelled,  // Cancel() was called, or the connection is not open
    Failed,     // a system error; IoResult::error holds errno
};

struct IoResult {
    IoStatus status = IoStatus::Ok;
    std::size_t bytes = 0;  // read: bytes stored; write: bytes sent before the status was reached
    int error = 0;          // errno for IoStatus::Failed, 0 otherwise
};

class Transport {
public:
    virtual ~Transport() = default;

    // Connects to `host` (a name or an IPv4/IPv6 literal) on `port`, closing any earlier connection first.
    // The whole attempt, over every address of the name, takes at most `timeout`.
    virtual OpenResult Open(std::string_view host, int port, std::chrono::milliseconds timeout) = 0;

    // Waits at most `timeout` for at least one byte and stores up to buffer.size() bytes.
    virtual IoResult ReadSome(std::span<char> buffer, std::chrono::milliseconds timeout) = 0;

    // Sends every byte of `data` within `timeout` for the whole call (callers send large data in chunks).
    // Never raises SIGPIPE: a write to a closed connection fails with IoStatus::Failed (EPIPE).
    virtual IoResult WriteAll(std::string_view data, std::chrono::milliseconds timeout) = 0;

    // Starts TLS on the open connection as its client (RFC 8446 / 5246), at once for implicit TLS
    // (RFC 8314) or after the server's 220 to STARTTLS (RFC 3207): fails with UnexpectedData, sending
    // nothing, when the server has already sent bytes the client has not asked for. Verifies the server's
    // certificate against `serverName` as the user gave it (a host name, checked against the certificate's
    // DNS names and sent as SNI; an IP literal, plain or in brackets, checked against its IP addresses and
    // not sent), or against the pinned fingerprint of the settings `context` was made from; a context
    // that makes no session (UnusableTlsContext) gives SettingsUnusable. TLS 1.2 at least. After success,
    // ReadSome and WriteAll carry the session and Close ends it with a close_notify. On failure the
    // connection must be closed: what went over it is not to be trusted.
    // The default refuses: a transport that cannot speak TLS says so instead of sending in the clear.
    virtual TlsResult StartTls(std::string_view serverName, const TlsContext& context,
                               std::chrono::milliseconds timeout) {
        (void)serverName;
        (void)context;
        (void)timeout;
        return {TlsStatus::HandshakeFailed, "this connection cannot use TLS", {}};
    }

    // Releases the connection; harmless when it is not open. Call from the thread that uses the transport.
    virtual void Close() noexcept = 0;

    // True from a successful Open until Close (a cancelled or broken connection stays "open" until closed).
    virtual bool IsOpen() const noexcept = 0;

    // The numeric address of our end of the open connection ("192.0.2.1", "2001:db8::1"), for the HELO
    // name when the host has no fully qualified one; empty when not open or not known. A transport that
    // wraps another should give the wrapped one's.
    virtual std::string LocalAddress() const { return {}; }

    // May be called from any thread: makes a blocking Open, ReadSome, WriteAll or StartTls in progress return
    // IoStatus::Cancelled / OpenStatus::Cancelled at once and shuts the connection down, so the peer sees
    // it closed. The cancel holds until ResetCancel: every Open, ReadSome and WriteAll until then (also an
    // Open that starts after the cancel) fails the same way at once, so a cancel made just before the call
    // it was meant for is not lost. The descriptor itself is released by the next Close.
    virtual void Cancel() noexcept = 0;

    // Ends a cancel, once the call it was meant for has returned; harmless when there is none. Call from
    // the thread that uses the transport.
    virtual void ResetCancel() noexcept = 0;
};

}  // namespace postrix
