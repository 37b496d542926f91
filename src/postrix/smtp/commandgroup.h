// The commands a pipelining client has written ahead of their replies (RFC 2920).
//
// With PIPELINING a client puts several commands on the wire in one write and reads their replies
// afterwards, in the order the commands went (RFC 2920 section 3.1). SmtpClient notes such commands here, so
// that its dialogue still reads one step per command: a step whose command is already out only reads the
// reply.
#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace postrix {

class CommandGroup {
public:
    // Notes `command` (one whole command line with its CR LF) as written, its reply still to come.
    void Sent(std::string command) { outstanding_.push_back(std::move(command)); }

    // True, and `command` is taken off the group, when it is the oldest command written ahead: its reply is
    // the next one on the connection and the command must not be sent again. False otherwise (the group is
    // unchanged): the command is still to be sent.
    bool TakeIfSent(std::string_view command) {
        if (outstanding_.empty() || outstanding_.front() != command) return false;
        outstanding_.pop_front();
        return true;
    }

    // The oldest command whose reply has not been read, taken off the group; empty when there is none.
    std::string TakeOldest() {
        if (outstanding_.empty()) return {};
        std::string oldest = std::move(outstanding_.front());
        outstanding_.pop_front();
        return oldest;
    }

    bool Empty() const noexcept { return outstanding_.empty(); }
    std::size_t Size() const noexcept { return outstanding_.size(); }
    // Forgets every command: their replies will never be read (the connection is gone).
    void Clear() noexcept { outstanding_.clear(); }

private:
    std::deque<std::string> outstanding_;
};

}  // namespace postrix
