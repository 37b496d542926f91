// A TLS context made on a thread of its own: what it gives once made or failed, and that every waiter,
// from any thread, sees the one result only after the maker has finished.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "postrix/tls/pendingcontext.h"

namespace postrix {
namespace {

// Makes no session, and says which context was asked: enough to see that sessions come from it.
class NamedContext final : public TlsContext {
public:
    explicit NamedContext(std::string name) : name_(std::move(name)) {}
    std::unique_ptr<TlsSession> NewSession(int fd, std::string_view serverName,
                                           std::string& problem) const noexcept override {
        problem = name_ + " asked for fd " + std::to_string(fd) + " and " + std::string(serverName);
        return nullptr;
    }

private:
    std::string name_;
};

TEST(PendingTlsContext, GivesWhatItsMakerMadeOrWhyItMadeNothing) {
    struct Case {
        const char* name;
        PendingTlsContext::Maker make;
        std::string ready;    // what Ready gives
        std::string session;  // the problem NewSession gives
    };
    const std::vector<Case> cases = {
        {"made", [](std::string&) { return std::make_shared<const NamedContext>("made"); }, "",
         "made asked for fd 7 and mx.example"},
        {"failed",
         [](std::string& problem) {
             problem = "ca.pem: no certificate or crl found";
             return std::shared_ptr<const TlsContext>();
         },
         "ca.pem: no certificate or crl found", "ca.pem: no certificate or crl found"},
        {"failed without saying why", [](std::string&) { return std::shared_ptr<const TlsContext>(); },
         "no TLS context was made", "no TLS context was made"},
        {"threw", [](std::string&) -> std::shared_ptr<const TlsContext> { throw std::runtime_error("no memory left"); },
         "cannot make the TLS context: no memory left", "cannot make the TLS context: no memory left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PendingTlsContext pending(c.make);
        EXPECT_EQ(pending.Ready(), c.ready);
        EXPECT_EQ(pending.Ready(), c.ready);  // asked again: the same
        std::string problem = "left over";
        EXPECT_EQ(pending.NewSession(7, "mx.example", problem), nullptr);
        EXPECT_EQ(problem, c.session);
    }
}

TEST(PendingTlsContext, EveryWaiterSeesTheResultOnlyOnceTheMakerHasFinished) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    const PendingTlsContext pending([&](std::string& problem) {
        released.wait();
        problem = "slow and failed";
        finished = true;
        return std::shared_ptr<const TlsContext>();
    });
    std::vector<std::future<std::string>> waiters;
    for (int i = 0; i < 8; ++i) {
        waiters.push_back(std::async(std::launch::async, [&pending, &finished, i] {
            std::string problem;
            if (i % 2 == 0) {
                problem = pending.Ready();
            } else {
                pending.NewSession(3, "mx.example", problem);
            }
            return finished ? problem : std::string("answered before the maker finished");
        }));
    }
    // None may have an answer while the maker still waits.
    for (auto& waiter : waiters) {
        EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    }
    release.set_value();
    for (auto& waiter : waiters) EXPECT_EQ(waiter.get(), "slow and failed");
}

TEST(PendingTlsContext, DestroyingItWaitsForTheMaker) {
    // The maker writes into the object; destroyed early, the object must outlive it (the sanitizers see
    // a write after the end otherwise).
    std::atomic<bool> finished{false};
    {
        const PendingTlsContext pending([&](std::string& problem) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            problem = "made after a while";
            finished = true;
            return std::shared_ptr<const TlsContext>();
        });
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace postrix
