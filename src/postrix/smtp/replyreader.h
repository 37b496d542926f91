// ReplyReader: reads complete SMTP replies (RFC 5321 section 4.2) from a Transport, however their bytes
// arrive, and keeps what came after a reply for the next one.
//
// A reply is lines up to CR LF (or a bare LF, which some servers send and which can mean nothing else
// here), continued while the fourth character of a line is "-". The reader knows nothing of the dialogue:
// which code a step expects, and how a failure is worded, are its caller's (see SmtpClient).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "postrix/net/transport.h"
#include "postrix/smtp/reply.h"

namespace postrix {

// Why no complete reply could be read.
struct ReplyReadFailure {
    // The transport call that failed (Closed, TimedOut, Cancelled, Failed with its errno); status Ok when
    // the reply grew too long instead. Failed with ENOMEM when no receive buffer could be had.
    IoResult io;
    bool tooLong = false;      // the reply passed kMaxReplySize bytes without ending
    bool withinReply = false;  // part of a reply had come before the failure
};

// Receives each line of a reply (without its line end) as soon as it has been read, before the reply is
// complete: a reply that never ends still shows what came of it.
using ReplyLineSink = std::function<void(std::string_view line)>;

class ReplyReader {
public:
    // Largest reply (all its lines with their line ends) accepted (RFC 5321 section 4.5.3.1.5 allows 512
    // bytes a line); a longer one is a failure, not an ever-growing buffer.
    static constexpr std::size_t kMaxReplySize = 64 * 1024;

    // Makes the reader ready for a new connection: its receive buffer allocated, nothing kept. False
    // when the memory could not be had; it then holds nothing.
    bool Prepare() noexcept;
    // True between a successful Prepare (or a Read, which prepares a reader that is not) and Release.
    bool Prepared() const noexcept { return !buffer_.empty(); }
    // Frees the buffer and whatever was kept.
    void Release() noexcept;

    // Reads one complete reply. Bytes kept from before are used first; bytes after the reply's last line
    // are kept for the next call. The transport is asked at least once even when `timeout` is 0, so bytes
    // that have already arrived are taken without waiting; in all it waits at most `timeout`. Each line
    // goes to `onLine` as it is read. A reply is returned whatever its code (one that is no SMTP reply at
    // all included: see SmtpReply::HasReplyCode). On failure (the transport's, or a reply longer than
    // kMaxReplySize) nothing is kept: the conversation is out of step, and the caller gives it up.
    std::variant<SmtpReply, ReplyReadFailure> Read(Transport& transport, std::chrono::milliseconds timeout,
                                                   const ReplyLineSink& onLine = {});

    // The bytes received after the last reply read and not yet part of one (after the 220 to STARTTLS,
    // any at all means someone else is speaking: RFC 3207 section 6).
    std::size_t Kept() const noexcept { return pending_.size(); }
    // Forgets the bytes kept (the connection they came on is given up).
    void Discard() noexcept { pending_.clear(); }

private:
    std::vector<char> buffer_;  // one receive call's worth; a reply may span many
    std::string pending_;       // bytes received and not yet part of a reply read
};

}  // namespace postrix
