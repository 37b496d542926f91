// Cancel() from another thread, at any moment of a session: the session ends promptly, as a failure
// unless it had already finished, and the client is usable again afterwards. Also built with
// ThreadSanitizer by the test command, which checks the cancel's shared state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "postrix/mail/mailmessage.h"
#include "postrix/smtp/client.h"
#include "support/fakesmtpserver.h"

namespace postrix {
namespace {

using namespace std::chrono_literals;
using testing::FakeSmtpServer;

MailMessage Message() {
    MailMessage message;
    message.sender = "alice@example.org";
    message.AppendRecipient("bob@example.org", "", RecipientKind::To);
    message.bodyText = "Hello";
    return message;
}

// The client waits for replies that never come; a cancel from another thread must end each wait at once,
// whichever call is waiting.
TEST(SmtpCancelConcurrency, EndsTheWaitOfWhicheverCallIsBlocked) {
    struct Case {
        const char* name;
        void (*script)(FakeSmtpServer&);
        bool connectFirst;
    };
    const Case cases[] = {
        {"greeting", [](FakeSmtpServer& s) { s.Silent(); }, false},
        {"reply to MAIL", [](FakeSmtpServer& s) { s.Send("220 hi\r\n").AwaitLine().Send("250 hello\r\n").Silent(); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSmtpServer server;
        c.script(server);
        server.Start();
        SmtpClient client("127.0.0.1", server.Port());  // default waits: minutes
        if (c.connectFirst) {
            ASSERT_TRUE(client.Connect()) << client.GetLastFailureDetail();
        }
        std::atomic<bool> cancelled{false};
        std::thread canceller([&] {
            while (server.Received().empty() && !server.Accepted()) std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(50ms);
            client.Cancel();
            cancelled = true;
        });
        const auto start = std::chrono::steady_clock::now();
        MailMessage message = Message();
        const bool ok = c.connectFirst ? client.SendMessage(&message) : client.Connect();
        canceller.join();
        EXPECT_FALSE(ok);
        EXPECT_TRUE(cancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        EXPECT_EQ(client.GetLastFailure(), SmtpFailure::ConnectionLost);
        EXPECT_FALSE(client.IsConnected());
        client.Disconnect();
    }
}

// Cancels land at random moments of whole sessions; every session ends, and the client starts each new
// one afresh (the cancel is spent by the call it stopped).
TEST(SmtpCancelConcurrency, CancelsAtRandomMomentsNeverHangOrLeak) {
    std::mt19937 random(11);
    for (int round = 0; round < 30; ++round) {
        FakeSmtpServer server;
        server.HappySession();
        server.Start();
        SmtpClient client("127.0.0.1", server.Port());
        client.SetTimeout(10s);
        const auto delay = std::chrono::microseconds(random() % 3000);
        std::thread canceller([&] {
            std::this_thread::sleep_for(delay);
            client.Cancel();
        });
        MailMessage message = Message();
        const bool ok = client.Connect() && client.SendMessage(&message);
        canceller.join();
        client.Disconnect();
        EXPECT_TRUE(ok || client.GetLastFailure() != SmtpFailure::None);
        // A cancel that came after the session's last call stops the next call, and that one only: the
        // session after it must go through.
        FakeSmtpServer next;
        next.HappySession();
        next.Start();
        client.SetServer("127.0.0.1", next.Port());
        MailMessage again = Message();
        bool nextOk = client.Connect() && client.SendMessage(&again);
        if (!nextOk) {
            client.Disconnect();
            FakeSmtpServer third;
            third.HappySession();
            third.Start();
            client.SetServer("127.0.0.1", third.Port());
            nextOk = client.Connect() && client.SendMessage(&again);
        }
        EXPECT_TRUE(nextOk) << "round " << round << ": " << client.GetLastFailureDetail();
        client.Disconnect();
    }
}

}  // namespace
}  // namespace postrix
