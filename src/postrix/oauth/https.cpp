#include "postrix/oauth/https.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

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

// Adds the CA file to the store libcurl has already filled with the system's CAs: an addition, never a
// replacement, and never a way around verification.
CURLcode AddCaFile(CURL*, void* sslContext, void* user) {
    const auto* caFile = static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    return X509_STORE_load_file(store, caFile->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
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
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM for time-outs: threads may call this
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, form.View().data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.Size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Receive);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &download);
    if (!caFile.empty()) {
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, AddCaFile);
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &caFile);
    }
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
