#include "postrix/mail/textfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "postrix/codec/quotedprintable.h"
#include "postrix/mail/textplain.h"
#include "postrix/sys/inputfile.h"
#include "postrix/text/linebreaks.h"
#include "postrix/text/systemtext.h"

namespace postrix {
namespace {

constexpr std::size_t kBlock = 64 * 1024;

// Which kinds of byte a text holds that make it no 7bit text.
struct ByteKinds {
    bool nul = false;
    bool high = false;  // above 0x7F
};

// The whole text is looked at, without stopping: sixteen bytes at a time (eight where SSE2 is missing),
// with no branch but the loop's.
ByteKinds KindsOfBytes(std::string_view text) noexcept {
    const char* at = text.data();
    const char* const end = at + text.size();
    int nuls = 0;
    int highs = 0;
#if defined(__SSE2__)
    __m128i zeros = _mm_setzero_si128();
    __m128i any = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (; end - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        zeros = _mm_or_si128(zeros, _mm_cmpeq_epi8(bytes, zero));
        any = _mm_or_si128(any, bytes);
    }
    nuls = _mm_movemask_epi8(zeros);
    highs = _mm_movemask_epi8(any);
#endif
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    std::uint64_t zeroWords = 0;
    std::uint64_t anyWord = 0;
    for (; end - at >= 8; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        zeroWords |= (word - kOnes) & ~word;
        anyWord |= word;
    }
    for (; at < end; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        nuls |= byte == 0 ? 1 : 0;
        highs |= byte & 0x80;
    }
    // A borrow can mark a byte above a zero byte as zero too, but never one when no byte is zero.
    return {nuls != 0 || (zeroWords & kHighs) != 0, highs != 0 || (anyWord & kHighs) != 0};
}

// Line ends made CR LF, as WithCrLfLineEnds does, over a text given in pieces. One search for the next
// line break a line; runs that need no change (CR LF pairs included) go over in one copy, and a bare LF
// only gets its CR in front (it then starts the next run). A CR at the end of a piece is held until the
// next byte shows whether it starts a CR LF pair, so that what comes out never ends in a CR.
class CrLfConverter {
public:
    // Appends the converted piece. True when dot handling leaves what was appended unchanged
    // (BodySource::NextForData): neither its first byte nor any that begins a line in it is a ".".
    bool Feed(std::string_view piece, std::string& out) {
        const char* at = piece.data();
        const char* const end = at + piece.size();
        // Room for a line end in every sixteen bytes at once: short lines grow the string as they come.
        out.reserve(out.size() + piece.size() + piece.size() / 16 + 2);
        if (pendingCr_ && at < end) {
            pendingCr_ = false;
            out += "\r\n";
            if (*at == '\n') ++at;
        }
        bool dotLine = at < end && *at == '.';
        const char* run = at;
        while (at < end) {
            const char* const hit = FindLineBreak(at, end);
            if (hit == end) break;
            if (*hit == '\n') {
                out.append(run, static_cast<std::size_t>(hit - run));
                out += '\r';
                run = hit;
                at = hit + 1;
            } else if (hit + 1 == end) {
                out.append(run, static_cast<std::size_t>(hit - run));
                pendingCr_ = true;
                return !dotLine;
            } else if (hit[1] == '\n') {
                at = hit + 2;
            } else {
                out.append(run, static_cast<std::size_t>(hit + 1 - run));
                out += '\n';
                at = run = hit + 1;
            }
            dotLine = dotLine || (at < end && *at == '.');
        }
        out.append(run, static_cast<std::size_t>(end - run));
        return !dotLine;
    }
    void Finish(std::string& out) {
        if (pendingCr_) out += "\r\n";
        pendingCr_ = false;
    }

private:
    bool pendingCr_ = false;
};

// Where the first LF of `text` lies, or its size. In a text whose line ends are CR LF, the line break search
// stops at the CR, and then at once at its LF.
std::size_t FindLineFeed(std::string_view text) {
    const char* const end = text.data() + text.size();
    const char* at = text.data();
    for (;;) {
        at = FindLineBreak(at, end);
        if (at == end || *at == '\n') return static_cast<std::size_t>(at - text.data());
        ++at;
    }
}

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
            const std::size_t lf = FindLineFeed(piece);
            if (lf == piece.size()) {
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

// Reads the whole of `file` a block at a time into `each`, which may stop the reading by returning false;
// false, with `why`, on a read error.
template <class Each>
bool ReadBlocks(InputFile& file, std::string& block, std::string& why, Each each) {
    block.resize(kBlock);
    for (;;) {
        const std::ptrdiff_t got = file.Read(block.data(), block.size());
        if (got < 0) {
            why = ErrorText(errno);
            return false;
        }
        if (got == 0) return true;
        if (!each(std::string_view(block.data(), static_cast<std::size_t>(got)))) return true;
    }
}

}  // namespace

void TextSearch::Feed(std::string_view piece) {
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

TextExamination::TextExamination(std::uint32_t width, std::string_view sought) : width_(width), search_(sought) {}

void TextExamination::Feed(std::string_view piece) {
    if (piece.empty()) return;
    const ByteKinds kinds = KindsOfBytes(piece);
    holdsNul_ = holdsNul_ || kinds.nul;
    // An ASCII text is UTF-8 as it stands: the check starts with the first piece beyond ASCII, at the
    // start of a character since all before it were ASCII.
    if (kinds.high && ascii_) {
        ascii_ = false;
        utf8From_ = fed_;
    }
    const bool badUtf8 = !ascii_ && firstNonUtf8Line_ == 0 && !utf8_.Feed(piece);
    const std::uint64_t lineFeedsBefore = lineFeeds_;
    Shape(piece);
    if (badUtf8) {
        // The bad byte's line: one more than the LFs before it.
        const std::string_view before = piece.substr(0, static_cast<std::size_t>(utf8From_ + utf8_.FaultAt() - fed_));
        firstNonUtf8Line_ =
            lineFeedsBefore + 1 + static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
    }
    search_.Feed(piece);
    last_ = piece.back();
    fed_ += piece.size();
}

void TextExamination::Finish(TextFileFacts& facts) {
    if (!ascii_ && firstNonUtf8Line_ == 0 && !utf8_.Finish()) firstNonUtf8Line_ = lineFeeds_ + 1;
    // A CR held at the end has ended its line already; what is left is a last line with no line end.
    pendingCr_ = false;
    EndLine(false);
    facts.ascii = ascii_;
    facts.utf8 = firstNonUtf8Line_ == 0;
    facts.firstNonUtf8Line = firstNonUtf8Line_;
    facts.holdsNul = holdsNul_;
    facts.sevenBit = ascii_ && !holdsNul_ && !longLine_;
    facts.endsLine = last_ == '\r' || last_ == '\n';
    facts.textSize = textSize_;
    facts.dotLines = dotLines_;
    facts.width = width_;
    facts.sought = search_.Sought();
    facts.holdsSought = search_.Found();
}

namespace {

// Past the line break at `hit` (LF, CR LF or a lone CR) in a piece ending at `end`, counting an LF. A CR
// that ends the piece is held (`pendingCr`): its LF, if any, starts the next piece. Gives `end` then.
const char* PastLineBreak(const char* hit, const char* end, std::uint64_t& lineFeeds, bool& pendingCr) {
    if (*hit == '\n') {
        ++lineFeeds;
        return hit + 1;
    }
    if (hit + 1 == end) {
        pendingCr = true;
        return end;
    }
    if (hit[1] == '\n') {
        ++lineFeeds;
        return hit + 2;
    }
    return hit + 1;
}

}  // namespace

// The piece's lines found one line break search a line; with no width they are measured where they lie.
void TextExamination::Shape(std::string_view piece) {
    const char* at = piece.data();
    const char* const end = at + piece.size();
    if (pendingCr_) {
        // The held CR ended its line; an LF after it is that line end's second byte.
        pendingCr_ = false;
        if (*at == '\n') {
            ++lineFeeds_;
            ++at;
        }
    }
    if (width_ == 0) {
        ShapeUnwrapped(at, end);
        return;
    }
    while (at < end) {
        const char* const hit = FindLineBreak(at, end);
        AddToLine(at, hit, hit != end);
        if (hit == end) return;
        EndLine(true);
        at = PastLineBreak(hit, end, lineFeeds_, pendingCr_);
    }
}

// Shape with no width: each line is measured where it lies, the counts kept in locals meanwhile.
void TextExamination::ShapeUnwrapped(const char* at, const char* const end) {
    std::size_t length = lineLength_;
    bool dot = dotLine_;
    std::uint64_t size = textSize_;
    std::uint64_t dots = dotLines_;
    std::uint64_t lineFeeds = lineFeeds_;
    bool longLine = longLine_;
    while (at < end) {
        const char* const hit = FindLineBreak(at, end);
        if (length == 0 && hit != at) dot = *at == '.';
        length += static_cast<std::size_t>(hit - at);
        if (hit == end) break;
        size += length + 2;
        dots += dot ? 1 : 0;
        longLine = longLine || length > kMaxLineOctets;
        length = 0;
        dot = false;
        at = PastLineBreak(hit, end, lineFeeds, pendingCr_);
    }
    lineLength_ = length;
    dotLine_ = dot;
    textSize_ = size;
    dotLines_ = dots;
    lineFeeds_ = lineFeeds;
    longLine_ = longLine;
}

void TextExamination::AddToLine(const char* from, const char* to, bool ends) {
    const auto size = static_cast<std::size_t>(to - from);
    if (ends && held_.empty()) {
        // A line whole in the piece is looked at where it lies.
        WrapLine(std::string_view(from, size));
        return;
    }
    held_.append(from, size);
    if (!ends) return;
    WrapLine(held_);
    held_.clear();
}

void TextExamination::WrapLine(std::string_view line) {
    if (line.size() <= width_) {
        CountLine(line.size(), !line.empty() && line.front() == '.');
        return;
    }
    // Wrapped as UTF-8: the sizes matter only for an ASCII text, which wraps the same either way.
    wrapped_.clear();
    TextPlainAgent::AppendWrappedLine(line, width_, true, wrapped_);
    // Its pieces, each but the last ended by the CR LF of a break.
    const std::string_view text = wrapped_;
    for (std::size_t at = 0;;) {
        const std::size_t crlf = text.find("\r\n", at);
        const std::size_t end = crlf == std::string_view::npos ? text.size() : crlf;
        CountLine(end - at, end > at && text[at] == '.');
        if (crlf == std::string_view::npos) return;
        textSize_ += 2;
        at = crlf + 2;
    }
}

// The line ends (`ended`: with a line end, which becomes CR LF; else at the end of the text).
void TextExamination::EndLine(bool ended) {
    if (width_ == 0) {
        CountLine(lineLength_, dotLine_);
        lineLength_ = 0;
        dotLine_ = false;
    } else if (!ended && !held_.empty()) {
        WrapLine(held_);
        held_.clear();
    }
    if (ended) textSize_ += 2;
}

void TextExamination::CountLine(std::size_t length, bool dot) {
    textSize_ += length;
    dotLines_ += dot ? 1 : 0;
    longLine_ = longLine_ || length > kMaxLineOctets;
}

namespace {

// The text part of one file: header, then the text converted, wrapped and encoded a block at a time.
class TextFileSource final : public BodySource {
public:
    TextFileSource(std::string path, InputFile file, const TextFileFacts& facts, const std::string& charset,
                   std::uint32_t width)
        : path_(std::move(path)), file_(std::move(file)), facts_(facts), width_(width), wrapper_(width, facts.utf8) {
        const std::string parameters = facts.ascii ? std::string() : "; charset=" + charset;
        header_ = "Content-Type: text/plain";
        if (facts.sevenBit) {
            header_ += parameters + "\r\nContent-Transfer-Encoding: 7Bit\r\n\r\n";
        } else {
            header_ += (parameters.empty() ? "; charset=utf-8" : parameters) +
                       "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
        }
    }

    bool Next(std::string& out) override { return Step(out, nullptr); }

    bool NextForData(std::string& out, bool& asData) override {
        asData = false;
        return Step(out, &asData);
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
    // Next, telling `asData` (when asked) whether the bytes appended are data as they are.
    bool Step(std::string& out, bool* asData) {
        if (done_ || GetFault() != Fault::None) return false;
        if (!headerOut_) {
            headerOut_ = true;
            const std::optional<FileIdentity> now = file_.Identity();
            if (!now || now->size != facts_.size || (facts_.identity && *now != *facts_.identity)) return Changed();
            out += header_;
            return true;
        }
        if (block_.size() != kBlock) block_.resize(kBlock);
        const std::ptrdiff_t got = file_.Read(block_.data(), block_.size());
        if (got < 0)
            return Fail(Fault::Unreadable, "cannot read the message text from " + path_ + ": " + ErrorText(errno));
        read_ += static_cast<std::uint64_t>(got);
        if (read_ > facts_.size) return Changed();
        const std::string_view piece(block_.data(), static_cast<std::size_t>(got));
        if (facts_.sevenBit && width_ == 0) {
            // Nothing to wrap: the lines go out as they are converted.
            if (got > 0) {
                const bool unchanged = converter_.Feed(piece, out);
                if (asData != nullptr) *asData = unchanged;
            } else {
                converter_.Finish(out);
            }
        } else {
            converted_.clear();
            if (got > 0) {
                converter_.Feed(piece, converted_);
            } else {
                converter_.Finish(converted_);
            }
        }
        if (facts_.sevenBit && width_ != 0) {
            wrapper_.Feed(converted_, out);
            if (got == 0) wrapper_.Finish(out);
        } else if (!facts_.sevenBit) {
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

    bool Changed() {
        return Fail(Fault::Unreadable, "cannot read the message text from " + path_ +
                                           ": it changed while it was sent (" + std::to_string(facts_.size) +
                                           " bytes when examined, " + std::to_string(read_) + " read)");
    }

    std::string path_;
    InputFile file_;
    TextFileFacts facts_;
    std::uint32_t width_;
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
                                             std::string_view sought, const TextFileLimits& limits) {
    std::optional<InputFile> file = InputFile::Open(path, &why);
    if (!file) return std::nullopt;
    TextFileFacts facts;
    facts.identity = file->Identity();
    facts.size = facts.identity ? facts.identity->size : 0;
    TextExamination examination(width, sought);
    std::string block;
    std::uint64_t total = 0;
    bool refused = false;
    const bool read = ReadBlocks(*file, block, why, [&](std::string_view piece) {
        // Counted while reading: the file may grow meanwhile.
        total += piece.size();
        if (total > limits.maxSize) {
            why = "larger than " + std::to_string(limits.maxSize) + " bytes";
            refused = true;
            return false;
        }
        examination.Feed(piece);
        if (limits.refuseNul && examination.HoldsNul()) {
            why = "holds a NUL byte (not a text)";
            refused = true;
            return false;
        }
        return true;
    });
    if (!read || refused) return std::nullopt;
    examination.Finish(facts);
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
    ReadBlocks(*file, block, why, [&](std::string_view piece) {
        search.Feed(piece);
        return !search.Found();
    });
    return search.Found();
}

}  // namespace postrix
