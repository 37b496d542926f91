// Sole owners of OpenSSL objects: each freed with its own function when the owner goes.
#pragma once

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace postrix {

template <typename T, void (*Free)(T*)>
struct OpenSslFree {
    void operator()(T* object) const noexcept { Free(object); }
};

using SslContextHandle = std::unique_ptr<SSL_CTX, OpenSslFree<SSL_CTX, SSL_CTX_free>>;
using SslHandle = std::unique_ptr<SSL, OpenSslFree<SSL, SSL_free>>;
using X509Handle = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using BioHandle = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;
using BioMethodHandle = std::unique_ptr<BIO_METHOD, OpenSslFree<BIO_METHOD, BIO_meth_free>>;
using GeneralNamesHandle = std::unique_ptr<GENERAL_NAMES, OpenSslFree<GENERAL_NAMES, GENERAL_NAMES_free>>;

}  // namespace postrix
