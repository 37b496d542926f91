// A message text read from a file while the message is sent, never held whole: the text part of a
// MimeMessage whose text is a file (MimeMessage::bodyTextFile).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "postrix/codec/utf8.h"
#include "postrix/mail/bodysource.h"
#include "postrix/sys/inputfile.h"

namespace postrix {

// What the text part of a file depends on, found by reading the file once before the part is made.
struct TextFileFacts {
    std::uint64_t size = 0;              // the file's size when examined
    bool ascii = true;                   // no byte above 0x7F: no charset to name
    bool utf8 = true;                    // valid UTF-8 (IsValidUtf8): wrapping counts characters
    std::uint64_t firstNonUtf8Line = 0;  // the first line (from 1, lines ending at LF) not UTF-8; 0: none
    bool holdsNul = false;               // a NUL byte: binary data rather than a text
    bool sevenBit = true;                // its wrapped form is 7bit data (IsSevenBitText); else quoted-printable
    bool endsLine = false;               // its last byte is a CR or an LF
    // Of a 7bit text (the only one whose part is counted without being read):
    std::uint64_t textSize = 0;            // the bytes of its wrapped form, line ends CR LF: the 7bit part's text
    std::uint64_t dotLines = 0;            // the lines of that form that begin with "."
    std::optional<FileIdentity> identity;  // the file as it was when examined
    std::uint32_t width = 0;               // the width its lines were wrapped at
    std::string sought;                    // the text it was searched for
    bool holdsSought = false;              // it holds that text
};

// Looks for a text in a text given in pieces. Each piece is searched where it lies; only the bytes around
// a cut between pieces are copied, so that a text cut by a piece's end is found too.
class TextSearch {
public:
    explicit TextSearch(std::string_view sought) : sought_(sought), keep_(sought.empty() ? 0 : sought.size() - 1) {}

    void Feed(std::string_view piece);
    bool Found() const noexcept { return found_; }
    const std::string& Sought() const noexcept { return sought_; }

private:
    std::string sought_;
    std::size_t keep_;  // the bytes of a cut that may hold the start of `sought_`
    std::string tail_;  // the last keep_ bytes fed
    bool found_ = false;
};

// The facts of a text given in pieces cut anywhere (all of TextFileFacts but the file's size and
// identity), found in one pass over each piece without copying it: its line ends taken as CR LF (a bare
// LF or CR becomes CR LF), its lines wrapped at `width` (0: not wrapped) as TextPlainAgent wraps a UTF-8
// text, and `sought` looked for when it is not empty. Memory: with a width, the longest line.
class TextExamination {
public:
    explicit TextExamination(std::uint32_t width, std::string_view sought = {});

    void Feed(std::string_view piece);
    // Whether a NUL byte has been fed.
    bool HoldsNul() const noexcept { return holdsNul_; }
    // After the last piece: the facts of the whole text.
    void Finish(TextFileFacts& facts);

private:
    void Shape(std::string_view piece);
    void ShapeUnwrapped(const char* at, const char* end);
    // With a width: more of the current line, which ends with it when `ends`.
    void AddToLine(const char* from, const char* to, bool ends);
    void WrapLine(std::string_view line);
    void EndLine(bool ended);
    void CountLine(std::size_t length, bool dot);

    std::uint32_t width_;
    TextSearch search_;
    std::uint64_t fed_ = 0;        // bytes fed before the current piece
    std::uint64_t lineFeeds_ = 0;  // LF bytes of the pieces shaped
    bool ascii_ = true;
    bool holdsNul_ = false;
    std::uint64_t utf8From_ = 0;  // where the validator's text starts (the pieces before were ASCII)
    Utf8Validator utf8_;
    std::uint64_t firstNonUtf8Line_ = 0;
    char last_ = 0;
    bool pendingCr_ = false;      // the last piece ended with a CR, whose LF may start the next
    std::size_t lineLength_ = 0;  // with no width: the bytes of the current line so far
    bool dotLine_ = false;        // with no width: the current line begins with "."
    std::string held_;            // with a width: the current line so far, when cut by a piece's end
    std::string wrapped_;         // a long line wrapped
    bool longLine_ = false;       // a line of the wrapped text over kMaxLineOctets
    std::uint64_t textSize_ = 0;
    std::uint64_t dotLines_ = 0;
};

// What makes ExamineTextFile refuse a file as no text to send.
struct TextFileLimits {
    std::uint64_t maxSize = UINT64_MAX;  // a file of more bytes: "larger than <maxSize> bytes"
    bool refuseNul = false;              // a NUL byte: "holds a NUL byte (not a text)"
};

// Reads the file at `path` once for the facts its text part depends on (TextExamination, at `width`,
// looking for `sought` when it is not empty). Nullopt, with a
// one-line reason in `why`, when it cannot be opened or read (the system's reason) or `limits` refuse it,
// reading stopping at the first block that shows it: a block is checked for the size first, then for a
// NUL byte. Memory: one block, and with a width the longest line.
std::optional<TextFileFacts> ExamineTextFile(const std::string& path, std::uint32_t width, std::string& why,
                                             std::string_view sought = {}, const TextFileLimits& limits = {});

// The text part of the file at `path` as a source: exactly what TextPlainAgent::AppendPartWithWidth
// appends for the file's text with its line ends made CR LF (WithCrLfLineEnds: a bare LF or CR becomes
// CR LF), the parameters "; charset=<charset>" when it is not ASCII, at `width`, given the `facts` that
// ExamineTextFile found. The file is read a block at a time; memory stays that of a block, and with a
// width that of the longest line. The source fails (Fault::Unreadable, naming the file) when the file
// cannot be read, or is no longer the file examined (facts.identity) when the part starts, or its size is
// no longer facts.size when its end was read; with no facts (the file could not be examined) it fails at
// once with Fault::Missing. Counted (NextCounted), a 7bit text that ends its last line is not read: its
// size comes from the facts.
std::unique_ptr<BodySource> OpenTextFilePart(const std::string& path, const std::optional<TextFileFacts>& facts,
                                             const std::string& charset, std::uint32_t width);

// Whether the file at `path` holds `text`. A file that cannot be read holds nothing. Memory: one block.
bool FileHolds(const std::string& path, std::string_view text);

}  // namespace postrix
