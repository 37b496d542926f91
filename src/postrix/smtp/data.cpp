#include "postrix/smtp/data.h"

#include <algorithm>
#include <cstring>

namespace postrix {

namespace {

// What DotEscaper makes of `text` on its own, counted instead of written.
std::uint64_t EscapedLength(std::string_view text) {
    std::uint64_t length = 0;
    bool atLineStart = true;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\r' || c == '\n') {
            // CR LF, a lone CR and a lone LF all become one CR LF.
            if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
            length += 2;
            atLineStart = true;
            continue;
        }
        if (atLineStart && c == '.') ++length;
        atLineStart = false;
        ++length;
    }
    return length;
}

}  // namespace

void DotEscaper::Feed(std::string_view slice, std::string& out) {
    const char* at = slice.data();
    const char* const end = at + slice.size();
    while (at < end) {
        const char c = *at;
        if (pendingCr_) {
            // A CR is either the start of a CR LF pair or a line end of its own: both end the line as CR LF.
            pendingCr_ = false;
            out += "\r\n";
            atLineStart_ = true;
            if (c == '\n') {
                ++at;
                continue;
            }
        }
        if (c == '\r') {
            pendingCr_ = true;
            ++at;
            continue;
        }
        if (c == '\n') {
            out += "\r\n";
            atLineStart_ = true;
            ++at;
            continue;
        }
        if (atLineStart_ && c == '.') out += '.';
        atLineStart_ = false;
        // The rest of the line goes over as it is. Two memchr scans find its end far faster than a search
        // for either byte at once, which tests every byte against both: big texts are escaped at close to
        // the speed of a copy.
        const char* lineEnd = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (lineEnd == nullptr) lineEnd = end;
        if (const void* cr = std::memchr(at, '\r', static_cast<std::size_t>(lineEnd - at))) {
            lineEnd = static_cast<const char*>(cr);
        }
        out.append(at, static_cast<std::size_t>(lineEnd - at));
        at = lineEnd;
    }
}

void DotEscaper::Finish(std::string& out) {
    if (pendingCr_) out += "\r\n";
    pendingCr_ = false;
    atLineStart_ = true;
}

std::string EscapeData(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 2);
    DotEscaper escaper;
    escaper.Feed(text, out);
    escaper.Finish(out);
    return out;
}

std::string_view EndOfData(std::string_view header, std::string_view body) {
    // Every CR and every LF comes out as part of a CR LF, so the escaped data ends a line exactly when the
    // last byte of the last text that has one is a CR or an LF.
    const std::string_view last = body.empty() ? header : body;
    if (last.empty() || last.back() == '\r' || last.back() == '\n') return ".\r\n";
    return "\r\n.\r\n";
}

std::uint64_t DataSize(std::string_view header, std::string_view body) {
    const std::size_t lastLineEnd = EndOfData(header, body).size() - 3;  // all of it but "." CR LF
    return EscapedLength(header) + EscapedLength(body) + lastLineEnd;
}

DataChunks::DataChunks(std::string_view header, std::string_view body) : texts_{header, body} {
    // Room for the whole of an ordinary message with its doubled dots and end, and no more than two pieces'
    // worth for a large one.
    piece_.reserve(std::min(header.size() + body.size() + body.size() / 32 + 8, 2 * kDataChunk));
}

bool DataChunks::Fill() {
    while (text_ < std::size(texts_)) {
        const std::string_view text = texts_[text_];
        if (at_ < text.size()) {
            escaper_.Feed(text.substr(at_, kDataChunk), piece_);
            at_ += kDataChunk;
            if (piece_.size() >= kDataChunk) return true;
            continue;
        }
        // Each text is escaped on its own: its last line end is settled before the next begins.
        escaper_.Finish(piece_);
        ++text_;
        at_ = 0;
    }
    return false;
}

}  // namespace postrix
