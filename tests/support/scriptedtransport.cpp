/*
 * Plays the server's side for SMTP client tests from a fixed list of replies: the constructor
 * makes the first reply (or all) readable, each successful WriteAll releases the next, and
 * ReadSome hands out released bytes in pieces of at most pieceSize. Open, ReadSome, WriteAll and
 * StartTls each pass through Broken, which counts them and, from the chosen one on, makes them
 * fail. Every call is appended to the shared Record for the test to inspect.
 */
#include "support/scriptedtransport.h"

#include <algorithm>
#include <cstring>

namespace postrix::testing {

ScriptedTransport::ScriptedTransport(std::vector<std::string> replies, std::size_t pieceSize, bool allAtOnce,
                                     Failure failure)
    : replies_(std::move(replies)), pieceSize_(std::max<std::size_t>(pieceSize, 1)), released_(0), failure_(failure) {
    // With an empty reply list nothing is released and every read times out.
    const std::size_t first = allAtOnce ? replies_.size() : std::min<std::size_t>(1, replies_.size());
    for (; released_ < first; ++released_) readable_ += replies_[released_];
}

// Once the chosen operation has failed the connection stays broken: every later read or write fails alike.
bool ScriptedTransport::Broken(IoResult& result) {
    // The counter is compared before it grows, so operation 0 is the first counted call; a call
    // that returns early on cancel is not counted.
    if (!broken_ && counter_ == failure_.operation) {
        broken_ = true;
        // The failing call has just been logged, so its index is the last one in operations.
        log_->failedAt = log_->operations.size() - 1;
    }
    ++counter_;
    if (!broken_) return false;
    // Only a Failed status carries an error number; TimedOut or Cancelled carry 0.
    result = {failure_.status, 0, failure_.status == IoStatus::Failed ? ECONNRESET : 0};
    return true;
}

OpenResult ScriptedTransport::Open(std::string_view, int, std::chrono::milliseconds) {
    log_->operations.push_back(Op::Open);
    IoResult failed;
    if (cancelled_) return {OpenStatus::Cancelled, "scripted: cancelled"};
    if (Broken(failed)) {
        switch (failed.status) {
        case IoStatus::TimedOut: return {OpenStatus::TimedOut, "scripted: no connection"};
        case IoStatus::Cancelled: return {OpenStatus::Cancelled, "scripted: cancelled"};
        default: return {OpenStatus::ConnectFailed, "scripted: refused"};
        }
    }
    open_ = true;
    return {OpenStatus::Connected, {}};
}

IoResult ScriptedTransport::ReadSome(std::span<char> buffer, std::chrono::milliseconds) {
    log_->operations.push_back(Op::Read);
    IoResult result;
    if (cancelled_) return {IoStatus::Cancelled, 0, 0};
    if (Broken(result)) return result;
    // Reading before Open or after Close reports Cancelled rather than timing out.
    if (!open_) return {IoStatus::Cancelled, 0, 0};
    // Nothing released and unread acts like a silent server: the read times out.
    if (readable_.empty()) return {IoStatus::TimedOut, 0, 0};
    const std::size_t count = std::min({pieceSize_, buffer.size(), readable_.size()});
    std::memcpy(buffer.data(), readable_.data(), count);
    readable_.erase(0, count);
    return {IoStatus::Ok, count, 0};
}

IoResult ScriptedTransport::WriteAll(std::string_view data, std::chrono::milliseconds) {
    log_->operations.push_back(Op::Write);
    IoResult result;
    if (cancelled_) return {IoStatus::Cancelled, 0, 0};
    if (Broken(result)) return result;
    if (!open_) return {IoStatus::Cancelled, 0, 0};
    log_->written.append(data);
    // One reply per write, whatever was written; once all replies are out, writes release nothing.
    if (released_ < replies_.size()) readable_ += replies_[released_++];
    return {IoStatus::Ok, data.size(), 0};
}

TlsResult ScriptedTransport::StartTls(std::string_view serverName, const TlsContext&, std::chrono::milliseconds) {
    log_->operations.push_back(Op::StartTls);
    log_->tlsServerName = serverName;
    IoResult failed;
    if (Broken(failed)) {
        return {failed.status == IoStatus::TimedOut ? TlsStatus::TimedOut : TlsStatus::Closed, "scripted: broken", {}};
    }
    if (cancelled_ || !open_) return {TlsStatus::Cancelled, "scripted: cancelled or not open", {}};
    // Right after Open (implicit TLS) the first reply stands for the greeting the server sends over TLS;
    // later, bytes waiting unread came before the handshake.
    if (!log_->written.empty() && !readable_.empty()) {
        return {TlsStatus::UnexpectedData, "scripted: data before the handshake", {}};
    }
    // tlsAt records how many bytes were sent in the clear before a successful handshake.
    if (tlsResult_.status == TlsStatus::Ok) log_->tlsAt = log_->written.size();
    return tlsResult_;
}

void ScriptedTransport::Close() noexcept {
    // Close is logged only when open, so repeated closes leave one entry.
    if (open_) log_->operations.push_back(Op::Close);
    open_ = false;
}

}  // namespace postrix::testing
