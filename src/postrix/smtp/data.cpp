#include "postrix/smtp/data.h"

#include <algorithm>
#include <cstring>

#include "postrix/text/asciitext.h"
#include "postrix/text/linebreaks.h"

namespace postrix {

namespace {

// Appends what it is given.
struct AppendTo {
    std::string& out;
    void Copy(const char* from, std::size_t size) { out.append(from, size); }
    void Put(std::string_view text) { out.append(text); }
};

// Counts what it is given.
struct CountInto {
    std::uint64_t& count;
    void Copy(const char*, std::size_t size) { count += size; }
    void Put(std::string_view text) { count += text.size(); }
};

// The dot handling of one slice, given the state the slices before it left. Runs of bytes that need no
// change (CR LF pairs included) go over in one copy; only a bare line break or a line that starts with "."
// breaks a run.
template <class Sink>
void EscapeSlice(std::string_view slice, bool& atLineStart, bool& pendingCr, Sink sink) {
    const char* at = slice.data();
    const char* const end = at + slice.size();
    if (pendingCr && at < end) {
        // A CR is either the start of a CR LF pair or a line end of its own: both end the line as CR LF.
        pendingCr = false;
        sink.Put("\r\n");
        atLineStart = true;
        if (*at == '\n') ++at;
    }
    const char* run = at;
    while (at < end) {
        if (atLineStart) {
            atLineStart = false;
            if (*at == '.') {
                sink.Copy(run, static_cast<std::size_t>(at - run));
                sink.Put(".");
                run = at;
            }
        }
        const char* hit = FindLineBreak(at, end);
        if (hit == end) {
            at = end;
            break;
        }
        atLineStart = true;
        if (*hit == '\r') {
            if (hit + 1 == end) {
                // Whether it starts a CR LF pair shows with the next slice.
                sink.Copy(run, static_cast<std::size_t>(hit - run));
                pendingCr = true;
                return;
            }
            if (hit[1] == '\n') {
                at = hit + 2;
                continue;
            }
        }
        sink.Copy(run, static_cast<std::size_t>(hit - run));
        sink.Put("\r\n");
        at = run = hit + 1;
    }
    sink.Copy(run, static_cast<std::size_t>(at - run));
}

// What DotEscaper makes of `text` on its own, counted instead of written.
std::uint64_t EscapedLength(std::string_view text) {
    DotEscaper escaper;
    return escaper.Count(text) + escaper.FinishCount();
}

}  // namespace

void DotEscaper::Feed(std::string_view slice, std::string& out) {
    EscapeSlice(slice, atLineStart_, pendingCr_, AppendTo{out});
}

void DotEscaper::Finish(std::string& out) {
    if (pendingCr_) out += "\r\n";
    pendingCr_ = false;
    atLineStart_ = true;
}

std::uint64_t DotEscaper::Count(std::string_view slice) {
    std::uint64_t count = 0;
    EscapeSlice(slice, atLineStart_, pendingCr_, CountInto{count});
    return count;
}

std::uint64_t DotEscaper::FinishCount() {
    const std::uint64_t count = pendingCr_ ? 2 : 0;
    pendingCr_ = false;
    atLineStart_ = true;
    return count;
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

bool MeasureData(std::string_view header, BodySource& body, DataMeasure& measure) {
    DotEscaper escaper;
    std::uint64_t size = escaper.Count(header) + escaper.FinishCount();
    bool highBytes = HoldsNonAscii(header);
    char last = header.empty() ? 0 : header.back();
    std::string piece;
    for (bool more = true; more;) {
        piece.clear();
        std::uint64_t plainLines = 0;
        more = body.NextCounted(piece, plainLines);
        size += escaper.Count(piece) + plainLines;
        highBytes = highBytes || HoldsNonAscii(piece);
        if (plainLines > 0) last = '\n';
        if (!piece.empty()) last = piece.back();
    }
    if (body.GetFault() != BodySource::Fault::None) return false;
    size += escaper.FinishCount();
    // The CR LF the end of data puts before its "." when the last line has none (EndOfData).
    if (last != 0 && last != '\r' && last != '\n') size += 2;
    measure = {size, highBytes};
    return true;
}

DataChunks::DataChunks(std::string_view header, BodySource& body) : header_(header), body_(&body) {
    piece_.reserve(2 * kDataChunk);
}

DataChunks::DataChunks(std::string_view header, std::string_view body)
    : header_(header), ownBody_(std::make_unique<TextBodySource>(body)), body_(ownBody_.get()) {
    // Room for the whole of an ordinary message with its doubled dots and end, and no more than two pieces'
    // worth for a large one.
    piece_.reserve(std::min(header.size() + body.size() + body.size() / 32 + 8, 2 * kDataChunk));
}

bool DataChunks::Fill() {
    while (!headerDone_) {
        if (headerAt_ < header_.size()) {
            escaper_.Feed(header_.substr(headerAt_, kDataChunk), piece_);
            headerAt_ += kDataChunk;
            last_ = header_.back();
            if (piece_.size() >= kDataChunk) return true;
            continue;
        }
        // Each text is escaped on its own: its last line end is settled before the next begins.
        escaper_.Finish(piece_);
        headerDone_ = true;
    }
    while (!bodyDone_) {
        raw_.clear();
        bool asData = false;
        const bool more = body_->NextForData(raw_, asData);
        if (!raw_.empty()) last_ = raw_.back();
        if (asData && !escaper_.HoldsCr()) {
            escaper_.PassOver(raw_);
            if (piece_.empty()) {
                piece_.swap(raw_);
            } else {
                piece_.append(raw_);
            }
        } else {
            escaper_.Feed(raw_, piece_);
        }
        if (!more) {
            bodyDone_ = true;
            if (Failed()) return false;
            escaper_.Finish(piece_);
            raw_ = {};
            return false;
        }
        if (piece_.size() >= kDataChunk) return true;
    }
    return false;
}

std::string_view DataChunks::End() const {
    if (last_ == 0 || last_ == '\r' || last_ == '\n') return ".\r\n";
    return "\r\n.\r\n";
}

}  // namespace postrix
