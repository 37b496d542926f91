#include "postrix/tls/pendingcontext.h"

#include <exception>
#include <system_error>
#include <utility>

namespace postrix {

PendingTlsContext::PendingTlsContext(Maker make) {
    try {
        thread_ = std::thread([this, make = std::move(make)] { Make(make); });
    } catch (const std::system_error&) {
        // Out of threads (a process or user limit): the context is made now, as if it had been waited for.
        Make(make);
    }
}

PendingTlsContext::~PendingTlsContext() { Wait(); }

void PendingTlsContext::Make(const Maker& make) noexcept {
    try {
        std::string problem;
        made_ = make(problem);
        if (made_ == nullptr) problem_ = problem.empty() ? "no TLS context was made" : std::move(problem);
    } catch (const std::exception& error) {
        made_ = nullptr;
        problem_ = std::string("cannot make the TLS context: ") + error.what();
    }
}

void PendingTlsContext::Wait() const noexcept {
    // call_once lets one caller join and makes every other wait for that join to end.
    std::call_once(joined_, [this] {
        if (thread_.joinable()) thread_.join();
    });
}

std::string PendingTlsContext::Ready() const noexcept {
    Wait();
    return problem_;
}

std::unique_ptr<TlsSession> PendingTlsContext::NewSession(int fd, std::string_view serverName,
                                                          std::string& problem) const noexcept {
    Wait();
    if (made_ == nullptr) {
        problem = problem_;
        return nullptr;
    }
    return made_->NewSession(fd, serverName, problem);
}

}  // namespace postrix
