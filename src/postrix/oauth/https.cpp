#include "postrix/oauth/https.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

#include "postrix/oauth/protocol.h"

namespace postrix {

namespace {

// libcurl is set up once per process, before the first handle; C++ runs a local static's initialiser
// exactly once even when threads race to it, and curl_global_init is not to be called concurrently.
bool CurlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

struct EasyDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

struct Download {
    Secret body;
    bool tooLarge = false;
};

size_t Receive(char* data, size_t size, size_t count, void* user) {
    auto* download = static_cast<Download*>(user);
    const size_t bytes = size * count;
    if (download->body.Size() + bytes > kMaxHttpsResponse) {
        download->tooLarge = true;
        return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    download->body.Append(std::string_view(data, bytes));
    return bytes;
}

struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlTextDeleter {
    void operator()(char* text) const noexcept { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// The same TLS 1.2 suites as the SMTP side's (postrix/openssl/engine.cpp): ECDHE key exchange with an AEAD
// cipher only; no static RSA, no CBC, no SHA-1 MACs. TLS 1.3 suites are all of that kind.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// The host of `url` as its certificate must name it: an IPv6 literal without its brackets. Empty when the
// URL has none.
std::string HostOf(const std::string& url) {
    UrlHandle handle(curl_url());
    char* text = nullptr;
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(handle.get(), CURLUPART_HOST, &text, 0) != CURLUE_OK) {
        return {};
    }
    const CurlText owned(text);
    std::string host(owned.get());
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

bool IsAddressLiteral(const std::string& host) {
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 || ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// What the TLS context of one request is set up with beyond libcurl's own options.
struct TlsRules {
    std::string host;           // the name the server's certificate must carry
    const std::string* caFile;  // one more CA file, or empty
};

// Runs on the context libcurl has made, before the handshake. The server's name is checked by OpenSSL
// against the certificate's subject alternative names only (RFC 6125 section 6.4.4): libcurl would fall
// back to the subject's common name of a certificate without them, and the SMTP side never does. The CA
// file is added to the store libcurl has already filled with the system's CAs: an addition, never a
// replacement, and never a way around verification.
CURLcode SetUpTls(CURL*, void* sslContext, void* user) {
    const auto* rules = static_cast<const TlsRules*>(user);
    auto* context = static_cast<SSL_CTX*>(sslContext);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
    bool named = false;
    if (IsAddressLiteral(rules->host)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(param, rules->host.c_str()) == 1;
    } else {
        X509_VERIFY_PARAM_set_hostflags(param,
                                        X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        named =
            !rules->host.empty() && X509_VERIFY_PARAM_set1_host(param, rules->host.c_str(), rules->host.size()) == 1;
    }
    if (!named) return CURLE_PEER_FAILED_VERIFICATION;
    if (rules->caFile->empty()) return CURLE_OK;
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    return X509_STORE_load_file(store, rules->caFile->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

HttpsResponse PostForm(const std::string& url, const Secret& form, const std::string& caFile,
                       std::chrono::seconds timeout) {
    HttpsResponse response;
    if (url.rfind("https://", 0) != 0) {
        response.error = "not an https:// URL: " + url;
        return response;
    }
    if (!CurlReady()) {
        response.error = "cannot set up libcurl";
        return response;
    }
    EasyHandle easy(curl_easy_init());
    if (!easy) {
        response.error = "cannot set up libcurl";
        return response;
    }
    CURL* handle = easy.get();
    Download download;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    HeaderList headers(curl_slist_append(nullptr, "Accept: application/json"));
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(handle, CURLOPT_SSL_CIPHER_LIST, kTls12Ciphers);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM for time-outs: threads may call this
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, form.View().data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.Size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Receive);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &download);
    const TlsRules rules{HostOf(url), &caFile};
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, SetUpTls);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &rules);
    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        response.error =
            download.tooLarge
                ? "the response from " + url + " is too large"
                : std::string(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result)) + " (" + url + ")";
        return response;
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    response.ok = true;
    response.body = std::move(download.body);
    return response;
}

namespace {

class Library final : public OAuthBackend {
public:
    HttpsResponse PostForm(const std::string& url, const Secret& form, const std::string& caFile,
                           std::chrono::seconds timeout) const noexcept override {
        return postrix::PostForm(url, form, caFile, timeout);
    }
    std::string PkceChallenge(std::string_view verifier) const noexcept override {
        return postrix::PkceChallenge(verifier);
    }
};

}  // namespace

const OAuthBackend& LibraryOAuthBackend() {
    static const Library backend;
    return backend;
}

}  // namespace postrix
