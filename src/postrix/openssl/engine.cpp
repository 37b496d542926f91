#include "postrix/openssl/engine.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "postrix/openssl/handle.h"
#include "postrix/text/systemtext.h"
#include "postrix/tls/diagnostic.h"
#include "postrix/tls/fingerprint.h"

namespace postrix {

namespace {

// The reason of the most recent library error, in the library's words; the error queue is emptied so that
// the next call starts clean.
std::string LibraryReason(const char* fallback) {
    const unsigned long code = ERR_peek_last_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    ERR_clear_error();
    return reason != nullptr ? reason : fallback;
}

// The socket as a session's I/O sees it.
struct Link {
    int fd = -1;
    int error = 0;  // errno of the last socket call that failed
};

// ---- the socket under the session --------------------------------------------------------------------
// OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE on a closed connection; this one
// sends with MSG_NOSIGNAL, so the transport keeps its promise whatever the process does with signals.

int LinkWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
    auto* link = static_cast<Link*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t sent = ::send(link->fd, data, size, MSG_NOSIGNAL);
        if (sent >= 0) {
            *written = static_cast<std::size_t>(sent);
            return 1;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            BIO_set_retry_write(bio);
        } else {
            link->error = errno;
        }
        return 0;
    }
}

int LinkRead(BIO* bio, char* data, std::size_t size, std::size_t* got) {
    auto* link = static_cast<Link*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t received = ::recv(link->fd, data, size, 0);
        if (received > 0) {
            *got = static_cast<std::size_t>(received);
            return 1;
        }
        if (received == 0) return 0;  // end of stream: no retry flag, so the library sees it as such
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            BIO_set_retry_read(bio);
        } else {
            link->error = errno;
        }
        return 0;
    }
}

long LinkControl(BIO*, int command, long, void*) {
    // Writes go straight to the socket, so there is never anything to flush; every other question
    // (kernel TLS, pending bytes, ...) is answered "no".
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int LinkCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// The state the BIO points at belongs to the session, which outlives its SSL and so the BIO.
int LinkDestroy(BIO* bio) {
    BIO_set_data(bio, nullptr);
    return 1;
}

const BIO_METHOD* LinkMethod() {
    static const BioMethodHandle method = [] {
        BioMethodHandle made(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "postrix socket"));
        if (made != nullptr) {
            BIO_meth_set_write_ex(made.get(), LinkWrite);
            BIO_meth_set_read_ex(made.get(), LinkRead);
            BIO_meth_set_ctrl(made.get(), LinkControl);
            BIO_meth_set_create(made.get(), LinkCreate);
            BIO_meth_set_destroy(made.get(), LinkDestroy);
        }
        return made;
    }();
    return method.get();
}

// A key protected by a passphrase would make the library ask for it on the terminal; a program run by
// cron has no one to answer, so such a key is refused.
int NoPassphrase(char*, int, int, void*) { return 0; }

bool IsDirectory(const char* path) {
    struct stat info {};
    return path != nullptr && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// The context every session of this process would build from `settings`.
SslContextHandle BuildContext(const TlsSettings& settings, TlsSettingsProblem& problem) {
    ERR_clear_error();
    SslContextHandle context(SSL_CTX_new(TLS_client_method()));
    if (context == nullptr) {
        problem = {TlsSettingsField::None, "cannot set up TLS: " + LibraryReason("out of memory")};
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // TLS 1.2 suites as Mozilla's "intermediate" profile has them: ECDHE key exchange (forward secrecy)
    // with an AEAD cipher only; no static RSA, no CBC, no SHA-1 MACs. TLS 1.3 suites are all of that kind.
    if (SSL_CTX_set_cipher_list(context.get(), kTls12Ciphers) != 1) {
        problem = {TlsSettingsField::None, "cannot set up TLS: " + LibraryReason("no usable cipher suite")};
        return nullptr;
    }
    // An end of stream without close_notify is an end of stream: SMTP frames its own replies and data,
    // so a truncation cannot pass unnoticed, and many servers simply close after QUIT.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_default_passwd_cb(context.get(), NoPassphrase);

    if (!settings.caFile.empty()) {
        if (SSL_CTX_load_verify_file(context.get(), settings.caFile.c_str()) != 1) {
            problem = {TlsSettingsField::CaFile,
                       settings.caFile + ": " + LibraryReason("no certificate could be read")};
            return nullptr;
        }
    } else if (settings.pinnedSha256.empty()) {
        // The hashed directory is consulted one certificate at a time as the chain needs it; the bundle
        // file beside it would be parsed whole (some 150 certificates) for every run.
        const char* directory = X509_get_default_cert_dir();
        if (!IsDirectory(directory) || SSL_CTX_load_verify_dir(context.get(), directory) != 1) {
            ERR_clear_error();
            SSL_CTX_set_default_verify_paths(context.get());
        }
    }
    if (!settings.certFile.empty() || !settings.keyFile.empty()) {
        if (SSL_CTX_use_certificate_chain_file(context.get(), settings.certFile.c_str()) != 1) {
            problem = {TlsSettingsField::CertFile,
                       settings.certFile + ": " + LibraryReason("no certificate could be read")};
            return nullptr;
        }
        if (SSL_CTX_use_PrivateKey_file(context.get(), settings.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            const std::string reason = LibraryReason("no private key could be read");
            problem = {
                TlsSettingsField::KeyFile,
                settings.keyFile + ": " +
                    (reason == "key values mismatch" ? "not the key of " + settings.certFile
                                                     : reason + " (a key protected by a passphrase cannot be used)")};
            return nullptr;
        }
        if (SSL_CTX_check_private_key(context.get()) != 1) {
            problem = {TlsSettingsField::KeyFile, settings.keyFile + ": not the key of " + settings.certFile};
            ERR_clear_error();
            return nullptr;
        }
    }
    ERR_clear_error();
    return context;
}

// "[::1]" is how mail settings often write an IPv6 literal; a name may end in the root's dot.
std::string BareServerName(std::string_view name) {
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (name.size() > 1 && name.back() == '.') name.remove_suffix(1);
    return std::string(name);
}

bool IsAddressLiteral(const std::string& name) {
    std::array<unsigned char, 16> bytes{};
    return ::inet_pton(AF_INET, name.c_str(), bytes.data()) == 1 ||
           ::inet_pton(AF_INET6, name.c_str(), bytes.data()) == 1;
}

std::string FingerprintOf(X509* certificate) {
    if (certificate == nullptr) return {};
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest.data(), &length) != 1) return {};
    return FormatFingerprint(std::span<const unsigned char>(digest.data(), length));
}

bool FingerprintMatches(X509* certificate, const std::vector<unsigned char>& pinned) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    return certificate != nullptr && X509_digest(certificate, EVP_sha256(), digest.data(), &length) == 1 &&
           length == pinned.size() && std::memcmp(digest.data(), pinned.data(), length) == 0;
}

std::string AsnText(const ASN1_STRING* text) {
    if (text == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                       static_cast<std::size_t>(ASN1_STRING_length(text)));
}

// The names a certificate is for: its subjectAltName DNS names and IP addresses, or, lacking those, its
// subject's common name (which verification then ignores, RFC 6125 section 6.4.4), each with its kind.
std::vector<CertificateName> CertificateNames(X509* certificate) {
    std::vector<CertificateName> names;
    if (certificate == nullptr) return names;
    GeneralNamesHandle alternatives(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    if (alternatives != nullptr) {
        for (int i = 0; i < sk_GENERAL_NAME_num(alternatives.get()); ++i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives.get(), i);
            if (name->type == GEN_DNS) {
                names.push_back({CertificateName::Kind::DnsName, AsnText(name->d.dNSName)});
            } else if (name->type == GEN_IPADD) {
                const int length = ASN1_STRING_length(name->d.iPAddress);
                std::array<char, INET6_ADDRSTRLEN> text{};
                const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : 0;
                if (family != 0 && ::inet_ntop(family, ASN1_STRING_get0_data(name->d.iPAddress), text.data(),
                                               text.size()) != nullptr) {
                    names.push_back({CertificateName::Kind::IpAddress, text.data()});
                }
            }
        }
    }
    if (names.empty()) {
        X509_NAME* subject = X509_get_subject_name(certificate);
        const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
        if (at >= 0) {
            names.push_back({CertificateName::Kind::CommonName,
                             AsnText(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)))});
        }
    }
    ERR_clear_error();
    return names;
}

std::string NameText(const X509_NAME* name) {
    if (name == nullptr) return {};
    BioHandle memory(BIO_new(BIO_s_mem()));
    if (memory == nullptr) return {};
    X509_NAME_print_ex(memory.get(), name, 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory.get(), &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::string SubjectOf(X509* certificate) {
    return certificate != nullptr ? NameText(X509_get_subject_name(certificate)) : std::string();
}

// "2026-12-16T19:30:00Z"; empty when the time cannot be read.
std::string TimeText(const ASN1_TIME* time) {
    std::tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return {};
    std::array<char, 32> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text.data(), length);
}

std::vector<TlsCertificateFacts> ChainOf(const SSL* ssl) {
    std::vector<TlsCertificateFacts> chain;
    // The client's view of the chain holds the server's own certificate first (SSL_get_peer_cert_chain(3)).
    const STACK_OF(X509)* sent = SSL_get_peer_cert_chain(ssl);
    const int count = sent != nullptr ? sk_X509_num(sent) : 0;
    for (int i = 0; i < count; ++i) {
        X509* certificate = sk_X509_value(sent, i);
        chain.push_back({SubjectOf(certificate), NameText(X509_get_issuer_name(certificate)),
                         TimeText(X509_get0_notBefore(certificate)), TimeText(X509_get0_notAfter(certificate))});
    }
    ERR_clear_error();
    return chain;
}

class OpenSslSession final : public TlsSession {
public:
    // Set up by OpenSslContext::NewSession before any use.
    Link link_;
    SslHandle ssl_;
    std::string serverName_;
    std::vector<unsigned char> pinned_;

    Progress Handshake() noexcept override;
    TlsResult Failure() const noexcept override;
    TlsSessionInfo Info() const noexcept override;
    Progress Read(std::span<char> buffer, std::size_t& got) noexcept override;
    Progress Write(std::string_view data, std::size_t& written) noexcept override;
    int SystemError() const noexcept override { return link_.error; }
    void Shutdown() noexcept override;

    static int VerifyCallback(int preverified, X509_STORE_CTX* store);
    static int PinCallback(X509_STORE_CTX* store, void* unused);

private:
    Progress Classify(int result);

    X509Handle leaf_;  // the server's certificate, kept from verification for the diagnostics
    bool pinMismatch_ = false;
    bool broken_ = false;
    bool established_ = false;
    std::string failureReason_;  // the library's reason for a failed handshake
};

class OpenSslContext final : public TlsContext {
public:
    OpenSslContext(SslContextHandle context, std::vector<unsigned char> pinned)
        : context_(std::move(context)), pinned_(std::move(pinned)) {}

    std::unique_ptr<TlsSession> NewSession(int fd, std::string_view serverName,
                                           std::string& problem) const noexcept override;

private:
    SslContextHandle context_;
    std::vector<unsigned char> pinned_;
};

class OpenSsl final : public TlsEngine {
public:
    std::shared_ptr<const TlsContext> MakeContext(const TlsSettings& settings,
                                                  TlsSettingsProblem& problem) const noexcept override {
        problem = {};
        SslContextHandle context = BuildContext(settings, problem);
        if (context == nullptr) return nullptr;
        if (!settings.pinnedSha256.empty()) {
            // A pinned certificate replaces chain and name checks: that is how a user trusts a self-signed
            // relay, and it is no weaker, since only the one certificate matches.
            SSL_CTX_set_cert_verify_callback(context.get(), OpenSslSession::PinCallback, nullptr);
        }
        return std::make_shared<const OpenSslContext>(std::move(context), settings.pinnedSha256);
    }

    std::string Version() const noexcept override { return OpenSSL_version(OPENSSL_VERSION); }
};

std::unique_ptr<TlsSession> OpenSslContext::NewSession(int fd, std::string_view serverName,
                                                       std::string& problem) const noexcept {
    problem.clear();
    auto session = std::make_unique<OpenSslSession>();
    session->link_.fd = fd;
    session->serverName_ = BareServerName(serverName);
    session->pinned_ = pinned_;
    ERR_clear_error();
    // The SSL holds its own reference to the context: what it trusts was loaded once, when the context
    // was made, and is not read again.
    session->ssl_.reset(SSL_new(context_.get()));
    const BIO_METHOD* method = LinkMethod();
    BioHandle bio(method != nullptr ? BIO_new(method) : nullptr);
    if (session->ssl_ == nullptr || bio == nullptr) {
        problem = "cannot set up TLS: " + LibraryReason("out of memory");
        return nullptr;
    }
    BIO_set_data(bio.get(), &session->link_);
    SSL_set_bio(session->ssl_.get(), bio.get(), bio.get());
    bio.release();  // the SSL owns it now
    SSL_set_app_data(session->ssl_.get(), session.get());
    SSL_set_verify(session->ssl_.get(), SSL_VERIFY_PEER, OpenSslSession::VerifyCallback);

    const std::string& name = session->serverName_;
    X509_VERIFY_PARAM* param = SSL_get0_param(session->ssl_.get());
    bool named = false;
    if (IsAddressLiteral(name)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1;
    } else {
        // RFC 6125 section 6.4.4: the name is checked against the subject alternative names only; a
        // certificate that names the server only in its common name is not for it.
        X509_VERIFY_PARAM_set_hostflags(param,
                                        X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        named = SSL_set_tlsext_host_name(session->ssl_.get(), name.c_str()) == 1 &&
                SSL_set1_host(session->ssl_.get(), name.c_str()) == 1;
    }
    if (!named) {
        problem = "cannot check a certificate against the server name \"" + name + "\"";
        ERR_clear_error();
        return nullptr;
    }
    SSL_set_connect_state(session->ssl_.get());
    return session;
}

OpenSslSession* SessionOf(X509_STORE_CTX* store) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    return ssl != nullptr ? static_cast<OpenSslSession*>(SSL_get_app_data(ssl)) : nullptr;
}

int OpenSslSession::VerifyCallback(int preverified, X509_STORE_CTX* store) {
    OpenSslSession* self = SessionOf(store);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (self != nullptr && self->leaf_ == nullptr && leaf != nullptr && X509_up_ref(leaf) == 1) self->leaf_.reset(leaf);
    return preverified;
}

int OpenSslSession::PinCallback(X509_STORE_CTX* store, void*) {
    OpenSslSession* self = SessionOf(store);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (self == nullptr || leaf == nullptr) return 0;
    if (self->leaf_ == nullptr && X509_up_ref(leaf) == 1) self->leaf_.reset(leaf);
    if (FingerprintMatches(leaf, self->pinned_)) return 1;
    self->pinMismatch_ = true;
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

TlsSession::Progress OpenSslSession::Classify(int result) {
    const int error = SSL_get_error(ssl_.get(), result);
    switch (error) {
    case SSL_ERROR_NONE: return Progress::Done;
    case SSL_ERROR_WANT_READ: return Progress::WantRead;
    case SSL_ERROR_WANT_WRITE: return Progress::WantWrite;
    case SSL_ERROR_ZERO_RETURN: return Progress::Closed;
    case SSL_ERROR_SYSCALL:
        broken_ = true;
        if (link_.error == 0) {
            ERR_clear_error();
            return Progress::Closed;
        }
        failureReason_ = ErrorText(link_.error);
        ERR_clear_error();
        return Progress::Failed;
    default:
        broken_ = true;
        failureReason_ = LibraryReason("TLS protocol error");
        return Progress::Failed;
    }
}

TlsSession::Progress OpenSslSession::Handshake() noexcept {
    ERR_clear_error();
    const Progress progress = Classify(SSL_do_handshake(ssl_.get()));
    if (progress == Progress::Done) established_ = true;
    // A certificate refused in a callback can end the handshake in any of these ways.
    if ((progress == Progress::Closed || progress == Progress::Failed) &&
        (pinMismatch_ || SSL_get_verify_result(ssl_.get()) != X509_V_OK)) {
        return Progress::Failed;
    }
    return progress;
}

TlsResult OpenSslSession::Failure() const noexcept {
    const long verified = SSL_get_verify_result(ssl_.get());
    if (pinMismatch_ || verified != X509_V_OK) {
        const std::string fingerprint = FingerprintOf(leaf_.get());
        CertificateProblem problem = CertificateProblem::NotTrusted;
        if (pinMismatch_) {
            problem = CertificateProblem::NotPinned;
        } else if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH) {
            problem = CertificateProblem::WrongName;
        }
        return {
            TlsStatus::NotVerified,
            CertificateProblemText(problem, serverName_,
                                   IsAddressLiteral(serverName_) ? ServerNameKind::IpAddress : ServerNameKind::HostName,
                                   X509_verify_cert_error_string(verified), CertificateNames(leaf_.get()), fingerprint),
            {}};
    }
    std::string reason = failureReason_.empty() ? std::string("the server ended it") : failureReason_;
    // Words for the two failures users meet most: an old server, and a port that does not speak TLS.
    if (reason == "unsupported protocol" || reason == "tlsv1 alert protocol version" ||
        reason == "no protocols available") {
        reason += " (the server offers no TLS 1.2 or newer)";
    } else if (reason == "wrong version number" || reason == "packet length too long" ||
               reason == "record layer failure") {
        reason += " (the server does not speak TLS on this port)";
    }
    return {TlsStatus::HandshakeFailed, "TLS handshake with " + serverName_ + " failed: " + reason, {}};
}

TlsSessionInfo OpenSslSession::Info() const noexcept {
    TlsSessionInfo info;
    info.protocol = SSL_get_version(ssl_.get());
    const char* cipher = SSL_get_cipher_name(ssl_.get());
    info.cipher = cipher != nullptr ? cipher : "";
    X509* peer = SSL_get0_peer_certificate(ssl_.get());
    info.subject = SubjectOf(peer);
    info.fingerprint = FingerprintOf(peer);
    info.chain = ChainOf(ssl_.get());
    return info;
}

TlsSession::Progress OpenSslSession::Read(std::span<char> buffer, std::size_t& got) noexcept {
    got = 0;
    if (buffer.empty()) return Progress::Done;
    ERR_clear_error();
    const int result = SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &got);
    return Classify(result);
}

TlsSession::Progress OpenSslSession::Write(std::string_view data, std::size_t& written) noexcept {
    written = 0;
    if (data.empty()) return Progress::Done;
    ERR_clear_error();
    const int result = SSL_write_ex(ssl_.get(), data.data(), data.size(), &written);
    return Classify(result);
}

void OpenSslSession::Shutdown() noexcept {
    if (!established_ || broken_ || ssl_ == nullptr) return;
    ERR_clear_error();
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
}

}  // namespace

const TlsEngine& OpenSslEngine() {
    static const OpenSsl engine;
    return engine;
}

}  // namespace postrix
