// The client side of one TLS session over a connected non-blocking socket, driven step by step: each call
// does what it can without waiting and says what it waits for, so that the owner (TcpSocket) keeps its own
// deadlines and cancellation around it. OpenSSL 3 does the work.
//
// Verification is always on: TLS 1.2 at least; the chain against the trusted store (TlsSettings::caFile,
// or the system's hashed certificate directory, looked up one certificate at a time instead of parsing a
// whole bundle); the server as the user named it against the certificate (RFC 6125: DNS names for a host
// name, sent as SNI too, RFC 6066 section 3; IP addresses for a literal, never sent as SNI). With a pinned
// fingerprint, the one certificate with that SHA-256 is accepted and nothing else. Writes never raise
// SIGPIPE, and a private key protected by a passphrase is refused instead of prompting on the terminal.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "postrix/tls/opensslhandle.h"
#include "postrix/tls/settings.h"

namespace postrix {

// Which part of TlsSettings a problem is about.
enum class TlsSettingsField { None, CaFile, CertFile, KeyFile };

struct TlsSettingsProblem {
    TlsSettingsField field = TlsSettingsField::None;
    std::string text;  // empty when the settings are usable; else e.g. "/x/ca.pem: no certificate or crl found"
};

// Loads everything `settings` names, the way a session would, and says what cannot be used: for checking
// settings before any connection is made.
TlsSettingsProblem CheckTlsSettings(const TlsSettings& settings);

// The TLS library's name and version, e.g. "OpenSSL 3.0.11 19 Sep 2023".
std::string TlsLibraryVersion();

class TlsSession {
public:
    enum class Progress { Done, WantRead, WantWrite, Closed, Failed };

    // A session for socket `fd` (not owned; it must stay open while the session lives), not yet started.
    // nullptr when `settings` cannot be used, with `problem` saying why.
    static std::unique_ptr<TlsSession> Create(int fd, std::string_view serverName, const TlsSettings& settings,
                                              TlsSettingsProblem& problem);
    TlsSession() = default;  // an empty shell; Create makes usable ones
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Call until it gives Done (the session is verified and ready) or Closed / Failed (then see Failure).
    Progress Handshake();
    // After Handshake failed: NotVerified or HandshakeFailed, with one line for the user.
    TlsResult Failure() const;
    // After Handshake is Done.
    TlsSessionInfo Info() const;

    // Application data: Done with at least one byte read / some bytes written, or what to wait for.
    // Closed on the server's close_notify or end of stream; Failed on a protocol or system error.
    Progress Read(std::span<char> buffer, std::size_t& got);
    Progress Write(std::string_view data, std::size_t& written);
    // errno of the socket call that failed, 0 when the failure was not the system's.
    int SystemError() const noexcept { return link_.error; }

    // Sends close_notify if the socket takes it now; never waits. Nothing after a failure.
    void Shutdown() noexcept;

    // The socket as the session's I/O sees it (public for the I/O functions that OpenSSL calls).
    struct Link {
        int fd = -1;
        int error = 0;  // errno of the last socket call that failed
    };

private:
    Progress Classify(int result);
    static int VerifyCallback(int preverified, X509_STORE_CTX* store);
    static int PinCallback(X509_STORE_CTX* store, void* unused);

    Link link_;
    SslContextHandle context_;
    SslHandle ssl_;
    std::string serverName_;
    std::vector<unsigned char> pinned_;
    X509Handle leaf_;  // the server's certificate, kept from verification for the diagnostics
    bool pinMismatch_ = false;
    bool broken_ = false;
    bool established_ = false;
    std::string failureReason_;  // the library's reason for a failed handshake
};

}  // namespace postrix
