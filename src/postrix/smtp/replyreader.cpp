#include "postrix/smtp/replyreader.h"

#include <cerrno>
#include <new>
#include <utility>

#include "postrix/sys/deadline.h"

namespace postrix {

namespace {

// One receive call's worth; the reply itself may span many.
constexpr std::size_t kReceiveChunk = 1024;

// `line` without the CR of its CR LF.
std::string_view WithoutCr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

bool ReplyReader::Prepare() noexcept {
    pending_.clear();
    try {
        buffer_.assign(kReceiveChunk, '\0');
    } catch (const std::bad_alloc&) {
        Release();
        return false;
    }
    return true;
}

void ReplyReader::Release() noexcept {
    buffer_ = std::vector<char>();
    pending_ = std::string();
}

std::variant<SmtpReply, ReplyReadFailure> ReplyReader::Read(Transport& transport, std::chrono::milliseconds timeout,
                                                            const ReplyLineSink& onLine) {
    if (!Prepared()) {
        // Prepare would forget what is kept; a reader that is not prepared keeps nothing anyway.
        if (!Prepare()) return ReplyReadFailure{{IoStatus::Failed, 0, ENOMEM}, false, false};
    }
    const auto deadline = DeadlineAfter(timeout);
    std::size_t lineStart = 0;  // start of the first line not known to be a continuation line
    std::size_t scanFrom = 0;   // where to look for the next line end
    for (;;) {
        for (std::size_t end = pending_.find('\n', scanFrom); end != std::string::npos;
             end = pending_.find('\n', scanFrom)) {
            const std::string_view line = WithoutCr(std::string_view(pending_).substr(lineStart, end - lineStart));
            lineStart = scanFrom = end + 1;
            if (onLine) onLine(line);
            if (line.size() >= 4 && line[3] == '-') continue;

            // The final line: the reply is everything before it and it; what follows is the next reply's.
            std::vector<std::string> lines;
            for (std::size_t at = 0; at <= end;) {
                const std::size_t next = pending_.find('\n', at);
                lines.emplace_back(WithoutCr(std::string_view(pending_).substr(at, next - at)));
                at = next + 1;
            }
            pending_.erase(0, end + 1);
            return SmtpReply::FromLines(std::move(lines));
        }
        scanFrom = pending_.size();

        if (pending_.size() > kMaxReplySize) {
            pending_.clear();
            return ReplyReadFailure{{IoStatus::Ok, 0, 0}, true, true};
        }
        const IoResult got = transport.ReadSome(buffer_, TimeLeft(deadline));
        if (got.status == IoStatus::Ok) {
            pending_.append(buffer_.data(), got.bytes);
            continue;
        }
        const bool withinReply = !pending_.empty();
        pending_.clear();
        return ReplyReadFailure{got, false, withinReply};
    }
}

}  // namespace postrix
