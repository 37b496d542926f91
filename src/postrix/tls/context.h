// A TLS client context, made once from TlsSettings, and the sessions it makes: the seam between the
// transports (net/) and the TLS library, which sits behind it (postrix/openssl/context.h), so that code
// using TLS names no library type and a program can load the library only when a session needs it.
//
// Everything TlsSettings names is read when the context is made, and only then: checking the settings
// before connecting and the sessions of the connection use the same certificates, read once.
//
// Every call is noexcept: the engine may sit in a module with a C++ runtime of its own (the program's is
// linked in statically), and no exception may cross from one runtime into the other. A session that runs
// out of memory ends the program.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "postrix/tls/settings.h"

namespace postrix {

// Which part of TlsSettings a problem is about.
enum class TlsSettingsField { None, CaFile, CertFile, KeyFile };

struct TlsSettingsProblem {
    TlsSettingsField field = TlsSettingsField::None;
    std::string text;  // empty when the settings are usable; else e.g. "/x/ca.pem: no certificate or crl found"
};

// The client side of one TLS session over a connected non-blocking socket, driven step by step: each call
// does what it can without waiting and says what it waits for, so that the owner (TcpSocket) keeps its
// own deadlines and cancellation around it. Writes never raise SIGPIPE.
class TlsSession {
public:
    enum class Progress { Done, WantRead, WantWrite, Closed, Failed };

    virtual ~TlsSession() = default;

    // Call until it gives Done (the session is verified and ready) or Closed / Failed (then see Failure).
    virtual Progress Handshake() noexcept = 0;
    // After Handshake failed: NotVerified or HandshakeFailed, with one line for the user.
    virtual TlsResult Failure() const noexcept = 0;
    // After Handshake is Done.
    virtual TlsSessionInfo Info() const noexcept = 0;

    // Application data: Done with at least one byte read / some bytes written, or what to wait for.
    // Closed on the server's close_notify or end of stream; Failed on a protocol or system error.
    virtual Progress Read(std::span<char> buffer, std::size_t& got) noexcept = 0;
    virtual Progress Write(std::string_view data, std::size_t& written) noexcept = 0;
    // errno of the socket call that failed, 0 when the failure was not the system's.
    virtual int SystemError() const noexcept = 0;

    // Sends close_notify if the socket takes it now; never waits. Nothing after a failure.
    virtual void Shutdown() noexcept = 0;
};

// What every session of a connection trusts and shows, loaded once. Immutable once made, so one context
// may serve any number of sessions, also from several threads at once.
//
// Verification is always on: TLS 1.2 at least; the chain against the trusted store (TlsSettings::caFile,
// or the system's); the server as the user named it against the certificate (RFC 6125: DNS names for a
// host name, sent as SNI too, RFC 6066 section 3; IP addresses for a literal, never sent as SNI). With a
// pinned fingerprint, the one certificate with that SHA-256 is accepted and nothing else.
class TlsContext {
public:
    virtual ~TlsContext() = default;

    // A session for socket `fd` (not owned; it must stay open while the session lives), not yet started,
    // that verifies the server as `serverName` ("mx.example.org", "192.0.2.1", "[2001:db8::1]"). nullptr
    // with `problem` (one line) when no session can be made for that name or the library has no memory.
    virtual std::unique_ptr<TlsSession> NewSession(int fd, std::string_view serverName,
                                                   std::string& problem) const noexcept = 0;
};

// A context that makes no session: what settings that could not be used give, so that the failure shows
// when TLS starts, with the words of the check (TlsStatus::SettingsUnusable).
class UnusableTlsContext final : public TlsContext {
public:
    explicit UnusableTlsContext(std::string problem) : problem_(std::move(problem)) {}
    std::unique_ptr<TlsSession> NewSession(int, std::string_view, std::string& problem) const noexcept override {
        problem = problem_;
        return nullptr;
    }

private:
    std::string problem_;
};

// A TLS library: makes contexts and names itself.
class TlsEngine {
public:
    virtual ~TlsEngine() = default;

    // A context from `settings`, every file it names read now; nullptr with `problem` saying what cannot
    // be used (a file that cannot be read, holds no certificate or key, a key that is not the
    // certificate's or is protected by a passphrase).
    virtual std::shared_ptr<const TlsContext> MakeContext(const TlsSettings& settings,
                                                          TlsSettingsProblem& problem) const noexcept = 0;

    // The library's name and version, e.g. "OpenSSL 3.0.11 19 Sep 2023".
    virtual std::string Version() const noexcept = 0;
};

// The interface number a module holding a TlsEngine is asked for: it answers only to its own.
inline constexpr unsigned kTlsModuleInterface = 1;

}  // namespace postrix
