// A message text read from a file while the message is sent, never held whole: the text part of a
// MimeMessage whose text is a file (MimeMessage::bodyTextFile).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "postrix/mail/bodysource.h"
#include "postrix/sys/inputfile.h"

namespace postrix {

// What the text part of a file depends on, found by reading the file once before the part is made.
struct TextFileFacts {
    std::uint64_t size = 0;                // the file's size when examined
    bool ascii = true;                     // no byte above 0x7F: no charset to name
    bool utf8 = true;                      // valid UTF-8 (IsValidUtf8): wrapping counts characters
    bool sevenBit = true;                  // its wrapped form is 7bit data (IsSevenBitText); else quoted-printable
    bool endsLine = false;                 // its last byte is a CR or an LF
    std::uint64_t textSize = 0;            // the bytes of its wrapped form, line ends CR LF: the 7bit part's text
    std::uint64_t dotLines = 0;            // the lines of that form that begin with "."
    std::optional<FileIdentity> identity;  // the file as it was when examined
    bool holdsSought = false;              // it holds the text ExamineTextFile was asked to look for
};

// Reads the file at `path` once for the facts its text part depends on, the text's line ends made CR LF
// and its lines wrapped at `width` on the way. A text beyond ASCII that turns out not to be UTF-8 is read
// a second time when `width` is not 0, for its lines are then wrapped by bytes. Nullopt, with a one-line
// reason in `why`, when it cannot be opened or read. Memory: one block, and with a width the longest line.
// The same reading looks for `sought` (FileHolds) when it is not empty: facts.holdsSought.
std::optional<TextFileFacts> ExamineTextFile(const std::string& path, std::uint32_t width, std::string& why,
                                             std::string_view sought = {});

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
