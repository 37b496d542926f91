// TLS on the TCP layer, against servers that do not play along: data before the handshake, no TLS at all,
// silence, a cancel from another thread, settings that cannot be used. Each must end at once or within
// its bound, having sent nothing it should not. And the context: the files of the settings are read once.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "postrix/net/tcpsocket.h"
#include "postrix/openssl/engine.h"
#include "postrix/openssl/handle.h"
#include "support/fakesmtpserver.h"
#include "support/tempdirectory.h"

namespace postrix {
namespace {

using namespace std::chrono_literals;
using testing::FakeSmtpServer;
using Clock = std::chrono::steady_clock;

// A context trusting the system's store, as a session with no settings has.
std::shared_ptr<const TlsContext> SystemContext() {
    TlsSettingsProblem problem;
    auto context = OpenSslEngine().MakeContext({}, problem);
    EXPECT_NE(context, nullptr) << problem.text;
    return context;
}

// A self-signed certificate for "CN=test CA", in PEM.
std::string SelfSignedPem() {
    using KeyHandle = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
    KeyHandle key(EVP_EC_gen("P-256"));
    X509Handle certificate(X509_new());
    if (key == nullptr || certificate == nullptr) return {};
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test CA"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) return {};
    BioHandle memory(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(memory.get(), certificate.get());
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// Reads exactly `count` bytes (the test's servers send them in one write).
std::string ReadExactly(TcpSocket& socket, std::size_t count) {
    std::string got;
    while (got.size() < count) {
        std::vector<char> buffer(count - got.size());
        const IoResult result = socket.ReadSome(buffer, 5s);
        if (result.status != IoStatus::Ok) break;
        got.append(buffer.data(), result.bytes);
    }
    return got;
}

TEST(TlsSocket, BytesAfterTheStarttlsReplyAreAnInjectionNotAHandshake) {
    FakeSmtpServer server;
    // The 220 and an attacker's reply, in one write: they arrive together, before any handshake.
    server.AwaitLine().Send("220 go ahead\r\n250 AUTH PLAIN\r\n").Silent();
    server.Start();
    TcpSocket socket;
    ASSERT_EQ(socket.Open("127.0.0.1", server.Port(), 5s).status, OpenStatus::Connected);
    ASSERT_EQ(socket.WriteAll("STARTTLS\r\n", 5s).status, IoStatus::Ok);
    ASSERT_EQ(ReadExactly(socket, 14), "220 go ahead\r\n");
    const TlsResult result = socket.StartTls("localhost", *SystemContext(), 5s);
    EXPECT_EQ(result.status, TlsStatus::UnexpectedData) << result.detail;
    socket.Close();
    ASSERT_TRUE(server.WaitForClientClose());
    EXPECT_EQ(server.Received(), "STARTTLS\r\n");  // no ClientHello went out
}

TEST(TlsSocket, AServerThatDoesNotSpeakTlsFailsTheHandshake) {
    FakeSmtpServer server;
    server.AwaitBytes(1).Send("220 mx.example ESMTP\r\n").Silent();
    server.Start();
    TcpSocket socket;
    ASSERT_EQ(socket.Open("127.0.0.1", server.Port(), 5s).status, OpenStatus::Connected);
    const TlsResult result = socket.StartTls("localhost", *SystemContext(), 5s);
    EXPECT_EQ(result.status, TlsStatus::HandshakeFailed);
    EXPECT_NE(result.detail.find("TLS handshake with localhost failed"), std::string::npos) << result.detail;
}

TEST(TlsSocket, ServerClosingBeforeOrDuringTheHandshake) {
    for (bool waitForHello : {false, true}) {
        SCOPED_TRACE(waitForHello ? "during" : "before");
        FakeSmtpServer server;
        if (waitForHello) server.AwaitBytes(1);
        server.Close();
        server.Start();
        TcpSocket socket;
        ASSERT_EQ(socket.Open("127.0.0.1", server.Port(), 5s).status, OpenStatus::Connected);
        if (!waitForHello) std::this_thread::sleep_for(100ms);  // let the FIN arrive
        const TlsResult result = socket.StartTls("localhost", *SystemContext(), 5s);
        EXPECT_TRUE(result.status == TlsStatus::Closed || result.status == TlsStatus::HandshakeFailed)
            << static_cast<int>(result.status) << " " << result.detail;
    }
}

TEST(TlsSocket, ASilentServerTimesOutAndACancelEndsTheWait) {
    FakeSmtpServer server;
    server.Silent();
    server.Start();
    TcpSocket socket;
    ASSERT_EQ(socket.Open("127.0.0.1", server.Port(), 5s).status, OpenStatus::Connected);
    auto start = Clock::now();
    TlsResult result = socket.StartTls("localhost", *SystemContext(), 300ms);
    EXPECT_EQ(result.status, TlsStatus::TimedOut) << result.detail;
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_LT(Clock::now() - start, 5s);

    FakeSmtpServer second;
    second.Silent();
    second.Start();
    TcpSocket cancelled;
    ASSERT_EQ(cancelled.Open("127.0.0.1", second.Port(), 5s).status, OpenStatus::Connected);
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        cancelled.Cancel();
    });
    start = Clock::now();
    result = cancelled.StartTls("localhost", *SystemContext(), 30s);
    canceller.join();
    EXPECT_EQ(result.status, TlsStatus::Cancelled);
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST(TlsSocket, UnusableSettingsSendNothing) {
    TlsSettings settings;
    settings.caFile = "/nonexistent/ca.pem";
    TlsSettingsProblem problem;
    EXPECT_EQ(OpenSslEngine().MakeContext(settings, problem), nullptr);
    EXPECT_EQ(problem.field, TlsSettingsField::CaFile);
    EXPECT_NE(problem.text.find("/nonexistent/ca.pem"), std::string::npos) << problem.text;

    // A context that makes no session fails the start of TLS with its words, before any byte is sent.
    FakeSmtpServer server;
    server.Silent();
    server.Start();
    TcpSocket socket;
    ASSERT_EQ(socket.Open("127.0.0.1", server.Port(), 5s).status, OpenStatus::Connected);
    const TlsResult result = socket.StartTls("localhost", UnusableTlsContext(problem.text), 5s);
    EXPECT_EQ(result.status, TlsStatus::SettingsUnusable);
    EXPECT_EQ(result.detail, problem.text);
    socket.Close();
    ASSERT_TRUE(server.WaitForClientClose());
    EXPECT_EQ(server.Received(), "");
}

TEST(TlsContext, TheFilesAreReadWhenTheContextIsMadeAndNeverAgain) {
    testing::TempDirectory directory;
    const std::string pem = SelfSignedPem();
    ASSERT_FALSE(pem.empty());
    TlsSettings settings;
    settings.caFile = directory.Write("ca.pem", pem);
    TlsSettingsProblem problem;
    const std::shared_ptr<const TlsContext> context = OpenSslEngine().MakeContext(settings, problem);
    ASSERT_NE(context, nullptr) << problem.text;

    // The file goes bad after the check: a context made now refuses it, the one made before still makes
    // sessions, since it holds what it read.
    directory.Write("ca.pem", "not a certificate\n");
    EXPECT_EQ(OpenSslEngine().MakeContext(settings, problem), nullptr);
    EXPECT_EQ(problem.field, TlsSettingsField::CaFile);
    std::string why;
    for (const char* name : {"mx.example.org", "192.0.2.1", "[2001:db8::1]"}) {
        EXPECT_NE(context->NewSession(0, name, why), nullptr) << name << ": " << why;
    }
}

}  // namespace
}  // namespace postrix
