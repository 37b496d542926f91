#include "postrix/mail/textfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "postrix/codec/quotedprintable.h"
#include "postrix/codec/utf8.h"
#include "postrix/mail/textplain.h"
#include "postrix/sys/inputfile.h"
#include "postrix/text/linebreaks.h"
#include "postrix/text/systemtext.h"

namespace postrix {
namespace {

constexpr std::size_t kBlock = 64 * 1024;
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// True when a byte of `word` is zero.
constexpr bool HasZeroByte(std::uint64_t word) { return ((word - kOnes) & ~word & kHighs) != 0; }

// Where the next CR or LF lies from `at`, or the end.
std::size_t FindLineByte(std::string_view text, std::size_t at) {
    const char* const end = text.data() + text.size();
    return static_cast<std::size_t>(FindLineBreak(text.data() + at, end) - text.data());
}

// True when `text` holds a byte above 0x7F.
bool HoldsHighByte(std::string_view text) {
    std::uint64_t any = 0;
    std::size_t at = 0;
    for (; text.size() - at >= 8; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        any |= word;
    }
    for (; at < text.size(); ++at) any |= static_cast<unsigned char>(text[at]);
    return (any & kHighs) != 0;
}

// True when `text` holds a NUL or a byte above 0x7F.
bool HoldsNulOrHighByte(std::string_view text) {
    std::size_t at = 0;
    for (; text.size() - at >= 8; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        if ((word & kHighs) != 0 || HasZeroByte(word)) return true;
    }
    for (; at < text.size(); ++at) {
        if (text[at] == '\0' || (text[at] & 0x80) != 0) return true;
    }
    return false;
}

// Line ends made CR LF, as WithCrLfLineEnds does, over a text given in pieces. Runs that need no change
// (CR LF pairs included) go over in one copy.
class CrLfConverter {
public:
    void Feed(std::string_view piece, std::string& out) {
        std::size_t at = 0;
        if (pendingCr_ && !piece.empty()) {
            pendingCr_ = false;
            out += "\r\n";
            if (piece.front() == '\n') at = 1;
        }
        if (std::memchr(piece.data() + at, '\r', piece.size() - at) == nullptr) {
            // Without a CR every LF stands alone: the LFs are all there is to find.
            for (;;) {
                const void* lf = std::memchr(piece.data() + at, '\n', piece.size() - at);
                if (lf == nullptr) break;
                const auto end = static_cast<std::size_t>(static_cast<const char*>(lf) - piece.data());
                out.append(piece.substr(at, end - at));
                out += "\r\n";
                at = end + 1;
            }
            out.append(piece.substr(at));
            return;
        }
        std::size_t run = at;
        while (at < piece.size()) {
            const std::size_t end = FindLineByte(piece, at);
            if (end == piece.size()) break;
            if (piece[end] == '\r') {
                if (end + 1 == piece.size()) {
                    out.append(piece.substr(run, end - run));
                    pendingCr_ = true;
                    return;
                }
                if (piece[end + 1] == '\n') {
                    at = end + 2;
                    continue;
                }
            }
            out.append(piece.substr(run, end - run));
            out += "\r\n";
            at = run = end + 1;
        }
        out.append(piece.substr(run));
    }
    void Finish(std::string& out) {
        if (pendingCr_) out += "\r\n";
        pendingCr_ = false;
    }

private:
    bool pendingCr_ = false;
};

// TextPlainAgent::AppendWrapped over a text in pieces whose line ends are all CR LF: each line is held until
// its end shows, then wrapped as a whole.
class LineWrapper {
public:
    LineWrapper(std::uint32_t width, bool utf8) : width_(width), utf8_(utf8) {}

    void Feed(std::string_view piece, std::string& out) {
        if (width_ == 0) {
            out.append(piece);
            return;
        }
        for (;;) {
            const std::size_t lf = piece.find('\n');
            if (lf == std::string_view::npos) {
                line_.append(piece);
                return;
            }
            // A line that lies whole in the piece is wrapped where it lies.
            std::string_view line = piece.substr(0, lf);
            if (!line_.empty()) {
                line_.append(line);
                line = line_;
            }
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            TextPlainAgent::AppendWrappedLine(line, width_, utf8_, out);
            out += "\r\n";
            line_.clear();
            piece.remove_prefix(lf + 1);
        }
    }
    void Finish(std::string& out) {
        if (width_ != 0) TextPlainAgent::AppendWrappedLine(line_, width_, utf8_, out);
        line_.clear();
    }

private:
    std::uint32_t width_;
    bool utf8_;
    std::string line_;
};

// What a text whose line ends are all CR LF, given in pieces, is found to be: whether it is 7bit data
// (IsSevenBitText), its size, and how many of its lines begin with "." (what dot handling, RFC 5321
// section 4.5.2, makes of it follows from the last two). Each piece is searched for its LFs alone.
class CrLfTextShape {
public:
    void Feed(std::string_view piece) {
        size_ += piece.size();
        if (sevenBit_ && HoldsNulOrHighByte(piece)) sevenBit_ = false;
        const char* at = piece.data();
        const char* const end = at + piece.size();
        while (at < end) {
            if (atLineStart_ && *at == '.') ++dotLines_;
            atLineStart_ = false;
            const auto* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            if (lf == nullptr) {
                lineLength_ += static_cast<std::uint64_t>(end - at);
                return;
            }
            // The line's CR is counted here too, but is no octet of the line.
            if (lineLength_ + static_cast<std::uint64_t>(lf - at) > kMaxLineOctets + 1) sevenBit_ = false;
            lineLength_ = 0;
            at = lf + 1;
            atLineStart_ = true;
        }
    }
    // After the last piece: a last line without a line end has no CR either.
    void Finish() {
        if (lineLength_ > kMaxLineOctets) sevenBit_ = false;
    }
    bool SevenBit() const { return sevenBit_; }
    std::uint64_t Size() const { return size_; }
    std::uint64_t DotLines() const { return dotLines_; }

private:
    std::uint64_t size_ = 0;
    std::uint64_t dotLines_ = 0;
    std::uint64_t lineLength_ = 0;
    bool atLineStart_ = true;
    bool sevenBit_ = true;
};

// The text of a file as its 7bit part carries it (line ends made CR LF, lines wrapped), examined piece by
// piece and then dropped: whether it is 7bit data, its size and its lines that begin with ".".
class WrappedExamination {
public:
    WrappedExamination(std::uint32_t width, bool utf8) : wrapper_(width, utf8) {}

    void Feed(std::string_view piece) {
        converted_.clear();
        converter_.Feed(piece, converted_);
        Wrap();
    }
    void Finish() {
        converted_.clear();
        converter_.Finish(converted_);
        Wrap();
        wrapped_.clear();
        wrapper_.Finish(wrapped_);
        Examine();
        shape_.Finish();
    }
    void Into(TextFileFacts& facts) const {
        facts.sevenBit = shape_.SevenBit();
        facts.textSize = shape_.Size();
        facts.dotLines = shape_.DotLines();
    }

private:
    void Wrap() {
        wrapped_.clear();
        wrapper_.Feed(converted_, wrapped_);
        Examine();
    }
    void Examine() { shape_.Feed(wrapped_); }

    CrLfConverter converter_;
    LineWrapper wrapper_;
    CrLfTextShape shape_;
    std::string converted_;
    std::string wrapped_;
};

// IsValidUtf8 over a text in pieces: a character cut by the end of a piece is completed by the next.
class Utf8Check {
public:
    void Feed(std::string_view piece) {
        if (!valid_) return;
        held_.append(piece);
        // Back to the start of the last character, which may still be incomplete (at most 4 bytes).
        std::size_t end = held_.size();
        for (std::size_t back = 0; back < 4 && end > 0; ++back) {
            const auto byte = static_cast<unsigned char>(held_[end - 1]);
            --end;
            if ((byte & 0xC0) != 0x80) break;
        }
        if (end > 0 && !IsValidUtf8(std::string_view(held_).substr(0, end))) valid_ = false;
        held_.erase(0, end);
    }
    bool Valid() { return valid_ && IsValidUtf8(held_); }

private:
    std::string held_;
    bool valid_ = true;
};

// Looks for a text in a text given in pieces. Each piece is searched where it lies; only the bytes around
// a cut between pieces are copied, so that a text cut by a piece's end is found too.
class TextSearch {
public:
    explicit TextSearch(std::string_view sought) : sought_(sought), keep_(sought.empty() ? 0 : sought.size() - 1) {}

    void Feed(std::string_view piece) {
        if (found_ || sought_.empty()) return;
        std::string across = tail_;
        across.append(piece.substr(0, keep_));
        found_ = across.find(sought_) != std::string::npos || piece.find(sought_) != std::string_view::npos;
        if (piece.size() >= keep_) {
            tail_.assign(piece.substr(piece.size() - keep_));
        } else {
            tail_.append(piece);
            tail_.erase(0, tail_.size() - std::min(tail_.size(), keep_));
        }
    }
    bool Found() const { return found_; }

private:
    std::string_view sought_;
    std::size_t keep_;  // the bytes of a cut that may hold the start of `sought_`
    std::string tail_;  // the last keep_ bytes fed
    bool found_ = false;
};

// Reads the whole of `file` a block at a time into `each`; false, with `why`, on a read error.
template <class Each>
bool ReadBlocks(InputFile& file, std::string& block, std::string& why, Each each) {
    for (;;) {
        block.resize(kBlock);
        const std::ptrdiff_t got = file.Read(block.data(), block.size());
        if (got < 0) {
            why = ErrorText(errno);
            return false;
        }
        if (got == 0) return true;
        block.resize(static_cast<std::size_t>(got));
        each(std::string_view(block));
    }
}

// The text part of one file: header, then the text converted, wrapped and encoded a block at a time.
class TextFileSource final : public BodySource {
public:
    TextFileSource(std::string path, InputFile file, const TextFileFacts& facts, const std::string& charset,
                   std::uint32_t width)
        : path_(std::move(path)), file_(std::move(file)), facts_(facts), wrapper_(width, facts.utf8) {
        const std::string parameters = facts.ascii ? std::string() : "; charset=" + charset;
        header_ = "Content-Type: text/plain";
        if (facts.sevenBit) {
            header_ += parameters + "\r\nContent-Transfer-Encoding: 7Bit\r\n\r\n";
        } else {
            header_ += (parameters.empty() ? "; charset=utf-8" : parameters) +
                       "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
        }
    }

    bool Next(std::string& out) override {
        if (done_ || GetFault() != Fault::None) return false;
        if (!headerOut_) {
            headerOut_ = true;
            const std::optional<FileIdentity> now = file_.Identity();
            if (!now || now->size != facts_.size || (facts_.identity && *now != *facts_.identity)) return Changed();
            out += header_;
            return true;
        }
        block_.resize(kBlock);
        const std::ptrdiff_t got = file_.Read(block_.data(), block_.size());
        if (got < 0)
            return Fail(Fault::Unreadable, "cannot read the message text from " + path_ + ": " + ErrorText(errno));
        read_ += static_cast<std::uint64_t>(got);
        if (read_ > facts_.size) return Changed();
        converted_.clear();
        if (got > 0) {
            converter_.Feed(std::string_view(block_.data(), static_cast<std::size_t>(got)), converted_);
        } else {
            converter_.Finish(converted_);
        }
        if (facts_.sevenBit) {
            wrapper_.Feed(converted_, out);
            if (got == 0) wrapper_.Finish(out);
        } else {
            wrapped_.clear();
            wrapper_.Feed(converted_, wrapped_);
            if (got == 0) wrapper_.Finish(wrapped_);
            encoder_.Feed(wrapped_, out);
        }
        if (got > 0) return true;
        if (read_ != facts_.size || file_.Size() != facts_.size) return Changed();
        if (!facts_.sevenBit) encoder_.Finish(out);
        if (facts_.endsLine) out += "\r\n";
        done_ = true;
        return false;
    }

    bool NextCounted(std::string& out, std::uint64_t& plainLines) override {
        // A 7bit text that ends its last line is whole CR LF lines of ASCII, and then the CR LF the part
        // adds: the examination counted them, so the file, checked to be the one examined, need not be read.
        if (!headerOut_ || read_ != 0 || done_ || GetFault() != Fault::None || !facts_.sevenBit || !facts_.endsLine ||
            !facts_.identity) {
            return Next(out);
        }
        plainLines += facts_.textSize + facts_.dotLines + 2;
        done_ = true;
        return false;
    }

private:
    bool Changed() {
        return Fail(Fault::Unreadable, "cannot read the message text from " + path_ +
                                           ": it changed while it was sent (" + std::to_string(facts_.size) +
                                           " bytes when examined, " + std::to_string(read_) + " read)");
    }

    std::string path_;
    InputFile file_;
    TextFileFacts facts_;
    std::string header_;
    bool headerOut_ = false;
    bool done_ = false;
    std::uint64_t read_ = 0;
    std::string block_;
    std::string converted_;
    std::string wrapped_;
    CrLfConverter converter_;
    LineWrapper wrapper_;
    QuotedPrintableEncoder encoder_;
};

class FailedSource final : public BodySource {
public:
    FailedSource(Fault fault, std::string problem) { Fail(fault, std::move(problem)); }
    bool Next(std::string&) override { return false; }
};

}  // namespace

std::optional<TextFileFacts> ExamineTextFile(const std::string& path, std::uint32_t width, std::string& why,
                                             std::string_view sought) {
    std::optional<InputFile> file = InputFile::Open(path, &why);
    if (!file) return std::nullopt;
    TextFileFacts facts;
    facts.identity = file->Identity();
    facts.size = facts.identity ? facts.identity->size : 0;
    Utf8Check utf8;
    // Wrapped as UTF-8 while it is read: it is so unless a byte shows otherwise, and an ASCII text wraps
    // the same either way.
    WrappedExamination wrapped(width, true);
    TextSearch search(sought);
    std::string block;
    char last = 0;
    const bool read = ReadBlocks(*file, block, why, [&](std::string_view piece) {
        facts.ascii = facts.ascii && !HoldsHighByte(piece);
        if (width != 0 && !facts.ascii) utf8.Feed(piece);
        wrapped.Feed(piece);
        search.Feed(piece);
        last = piece.back();
    });
    if (!read) return std::nullopt;
    facts.holdsSought = search.Found();
    wrapped.Finish();
    facts.utf8 = facts.ascii || utf8.Valid();
    facts.endsLine = last == '\r' || last == '\n';
    if (facts.utf8) {
        wrapped.Into(facts);
        return facts;
    }
    // Not UTF-8 after all: its long lines are wrapped by bytes, not characters.
    std::optional<InputFile> again = InputFile::Open(path, &why);
    if (!again) return std::nullopt;
    WrappedExamination byBytes(width, false);
    if (!ReadBlocks(*again, block, why, [&](std::string_view piece) { byBytes.Feed(piece); })) return std::nullopt;
    byBytes.Finish();
    byBytes.Into(facts);
    return facts;
}

std::unique_ptr<BodySource> OpenTextFilePart(const std::string& path, const std::optional<TextFileFacts>& facts,
                                             const std::string& charset, std::uint32_t width) {
    std::string why = "it could not be examined";
    std::optional<InputFile> file;
    if (facts) file = InputFile::Open(path, &why);
    if (!file) {
        return std::make_unique<FailedSource>(BodySource::Fault::Missing,
                                              "cannot read the message text from " + path + ": " + why);
    }
    return std::make_unique<TextFileSource>(path, std::move(*file), *facts, charset, width);
}

bool FileHolds(const std::string& path, std::string_view text) {
    std::optional<InputFile> file = InputFile::Open(path);
    if (!file || text.empty()) return false;
    TextSearch search(text);
    std::string block;
    std::string why;
    ReadBlocks(*file, block, why, [&](std::string_view piece) { search.Feed(piece); });
    return search.Found();
}

}  // namespace postrix
