// What a TLS client trusts, how a handshake ends, and what an established session shows: the values that
// pass between the transports (net/) and the TLS code, kept apart so that neither needs the other's header.
#pragma once

#include <string>
#include <vector>

namespace postrix {

// What a TLS client trusts and shows. Verification is always on; these only say against what.
struct TlsSettings {
    std::string caFile;                       // PEM file of trusted certificates; empty: the system's store
    std::vector<unsigned char> pinnedSha256;  // 32 bytes: accept the one certificate with this SHA-256, and
                                              // nothing else; empty: verify chain and name
    std::string certFile;                     // client certificate chain (PEM); empty: none
    std::string keyFile;                      // its private key (PEM, not encrypted)
};

enum class TlsStatus {
    Ok,
    SettingsUnusable,  // a file of TlsSettings could not be read or used; nothing was sent
    UnexpectedData,    // the server sent bytes before the handshake began (an injection attempt)
    HandshakeFailed,   // no common protocol (TLS 1.2 at least), not TLS at all, an alert from the server
    NotVerified,       // the server's certificate was not accepted
    Closed,            // the server closed the connection during the handshake
    TimedOut,          // the handshake did not finish within the time allowed
    Cancelled,         // Cancel() was called, or the connection is not open
};

// One certificate of the chain a server presents.
struct TlsCertificateFacts {
    std::string subject;    // RFC 2253 form
    std::string issuer;     // RFC 2253 form
    std::string notBefore;  // its validity, UTC as "2026-12-16T19:30:00Z"
    std::string notAfter;
};

// The facts of an established TLS session, for traces and diagnostics.
struct TlsSessionInfo {
    std::string protocol;     // e.g. "TLSv1.3"
    std::string cipher;       // e.g. "TLS_AES_256_GCM_SHA384"
    std::string subject;      // the server certificate's subject, RFC 2253 form
    std::string fingerprint;  // its SHA-256, "AB:CD:..."
    // The certificates as the server sent them, its own first (what it sends, not what was found in the
    // trusted store: a missing intermediate shows here).
    std::vector<TlsCertificateFacts> chain;
};

struct TlsResult {
    TlsStatus status = TlsStatus::Ok;
    std::string detail;   // one line for a person on failure, e.g. "certificate for mx.example.org is not
                          // trusted: self-signed certificate; its SHA-256 fingerprint is AB:..."
    TlsSessionInfo info;  // filled on success
};

}  // namespace postrix
