// A TLS context made on a thread of its own while its owner goes on, so that loading the TLS library and
// the trusted certificates (a few milliseconds) overlaps with what a program does before its first
// handshake: reading the rest of its settings, composing the message, connecting, the greeting and EHLO.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "postrix/tls/context.h"

namespace postrix {

class PendingTlsContext final : public TlsContext {
public:
    // Makes the context: the context, or nullptr with the problem (one line) in `problem`.
    using Maker = std::function<std::shared_ptr<const TlsContext>(std::string& problem)>;

    // Starts `make` on a thread of its own; when no thread can be started, runs it here. A `make` that
    // throws counts as one that failed with the exception's text.
    explicit PendingTlsContext(Maker make);
    // Waits for the thread.
    ~PendingTlsContext() override;
    PendingTlsContext(const PendingTlsContext&) = delete;
    PendingTlsContext& operator=(const PendingTlsContext&) = delete;

    // Waits until the context is made: empty when it was, else the problem `make` gave. Any thread may
    // call it, any number of times.
    std::string Ready() const noexcept override;
    // Waits as Ready does, then makes the session with the context made, or gives nullptr with the problem.
    std::unique_ptr<TlsSession> NewSession(int fd, std::string_view serverName,
                                           std::string& problem) const noexcept override;

private:
    void Make(const Maker& make) noexcept;
    void Wait() const noexcept;

    // Written by the thread alone, read only after Wait, whose join orders the two.
    std::shared_ptr<const TlsContext> made_;
    std::string problem_;
    mutable std::once_flag joined_;
    mutable std::thread thread_;
};

}  // namespace postrix
