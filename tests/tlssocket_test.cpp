// TLS on the TCP layer, against servers that do not play along: data before the handshake, no TLS at all,
// silence, a cancel from another thread, settings that cannot be used. Each must end at once or within
// its bound, having sent nothing it should not.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "postrix/net/tcpsocket.h"
#include "postrix/tls/session.h"
#include "support/fakesmtpserver.h"

namespace postrix {
namespace {

using namespace std::chrono_literals;
using testing::FakeSmtpServer;
using Clock = std::chrono::steady_clock;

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
    const TlsResult result = socket.StartTls("localhost", {}, 5s);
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
    const TlsResult result = socket.StartTls("localhost", {}, 5s);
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
        const TlsResult result = socket.StartTls("localhost", {}, 5s);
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
    TlsResult result = socket.StartTls("localhost", {}, 300ms);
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
    result = cancelled.StartTls("localhost", {}, 30s);
    canceller.join();
    EXPECT_EQ(result.status, TlsStatus::Cancelled);
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST(TlsSocket, UnusableSettingsSendNothing) {
    FakeSmtpServer server;
    server.Silent();
    server.Start();
    TcpSocket socket;
    ASSERT_EQ(socket.Open("127.0.0.1", server.Port(), 5s).status, OpenStatus::Connected);
    TlsSettings settings;
    settings.caFile = "/nonexistent/ca.pem";
    const TlsResult result = socket.StartTls("localhost", settings, 5s);
    EXPECT_EQ(result.status, TlsStatus::SettingsUnusable);
    EXPECT_NE(result.detail.find("/nonexistent/ca.pem"), std::string::npos) << result.detail;
    socket.Close();
    ASSERT_TRUE(server.WaitForClientClose());
    EXPECT_EQ(server.Received(), "");

    const TlsSettingsProblem problem = CheckTlsSettings(settings);
    EXPECT_EQ(problem.field, TlsSettingsField::CaFile);
    EXPECT_FALSE(problem.text.empty());
    EXPECT_TRUE(CheckTlsSettings({}).text.empty());
}

}  // namespace
}  // namespace postrix
