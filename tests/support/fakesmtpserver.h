// A scripted SMTP server in a thread of the test process, on an ephemeral loopback port.
//
// It accepts one connection and plays its script step by step: send bytes (whole, or in separate writes),
// wait for the client's next command line or for the end of its message data, stay silent, close, reset.
// Every byte the client sends is recorded. No step waits longer than a few seconds, so a client that
// misbehaves fails its test instead of hanging it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "postrix/net/tcpsocket.h"

namespace postrix::testing {

class FakeSmtpServer {
public:
    enum class Family { IPv4, IPv6 };

    // Listens on 127.0.0.1 (or ::1) on a port the system chooses. Check Listening(): binding ::1 fails on a
    // machine without IPv6.
    explicit FakeSmtpServer(Family family = Family::IPv4);
    // Stops the script wherever it is and closes everything.
    ~FakeSmtpServer();
    FakeSmtpServer(const FakeSmtpServer&) = delete;
    FakeSmtpServer& operator=(const FakeSmtpServer&) = delete;

    bool Listening() const { return listener_.Valid(); }
    int Port() const { return port_; }

    // Script steps, added before Start().
    FakeSmtpServer& Send(std::string bytes);                      // one write
    FakeSmtpServer& SendPieces(std::vector<std::string> pieces);  // one write each, a short pause between
    FakeSmtpServer& AwaitLine();                    // until the client has sent one more line (up to CR LF)
    FakeSmtpServer& AwaitData();                    // until the client has sent the end-of-data marker "\r\n.\r\n"
    FakeSmtpServer& AwaitBytes(std::size_t count);  // until the client has sent `count` more bytes
    FakeSmtpServer& Pause(std::chrono::milliseconds how_long);
    FakeSmtpServer& Silent();  // ends the script: send nothing more, keep reading until the client closes
    FakeSmtpServer& Close();   // close the connection normally (FIN)
    FakeSmtpServer& Reset();   // abort the connection (RST)

    // A whole well-behaved session for `recipients` RCPT commands: greeting, HELO, MAIL, RCPTs, DATA, data,
    // QUIT, each answered with the usual code.
    FakeSmtpServer& HappySession(int recipients = 1);

    // Starts the thread that accepts one client and plays the script. When the script ends the server keeps
    // reading until the client closes.
    void Start();

    // Every byte the client has sent so far.
    std::string Received() const;
    // Waits until the client has closed its side (or the connection broke); false after `limit`.
    bool WaitForClientClose(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // True when a client connected at all.
    bool Accepted() const { return accepted_; }

private:
    enum class Kind { Send, AwaitLine, AwaitData, AwaitBytes, Pause, Silent, Close, Reset };
    struct Step {
        Kind kind;
        std::string bytes;
        std::chrono::milliseconds pause{0};
        std::size_t count = 0;
    };

    void Run();
    // Reads more from the client into the record; false when the client closed or time ran out.
    bool ReadMore(int fd, std::chrono::steady_clock::time_point deadline);
    bool AwaitText(int fd, const std::string& marker);
    bool AwaitCount(int fd, std::size_t count);

    FileDescriptor listener_;
    int port_ = 0;
    std::vector<Step> script_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> accepted_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string received_;
    bool clientClosed_ = false;
    std::size_t consumed_ = 0;  // bytes of received_ already matched by Await steps
};

}  // namespace postrix::testing
