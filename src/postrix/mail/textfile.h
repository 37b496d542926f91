// A message text read from a file while the message is sent, never held whole: the text part of a
// MimeMessage whose text is a file (MimeMessage::bodyTextFile).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "postrix/mail/bodysource.h"

namespace postrix {

// What the text part of a file depends on, found by reading the file once before the part is made.
struct TextFileFacts {
    std::uint64_t size = 0;  // the file's size when examined
    bool ascii = true;       // no byte above 0x7F: no charset to name
    bool utf8 = true;        // valid UTF-8 (IsValidUtf8): wrapping counts characters
    bool sevenBit = true;    // its wrapped form is 7bit data (IsSevenBitText); else quoted-printable
    bool endsLine = false;   // its last byte is a CR or an LF
};

// Reads the file at `path` once (twice when `width` is not 0: the wrapped form is examined too) for the
// facts its text part depends on, the text's line ends made CR LF first. Nullopt, with a one-line reason in
// `why`, when it cannot be opened or read. Memory: one block, and with a width the longest line.
std::optional<TextFileFacts> ExamineTextFile(const std::string& path, std::uint32_t width, std::string& why);

// The text part of the file at `path` as a source: exactly what TextPlainAgent::AppendPartWithWidth
// appends for the file's text with its line ends made CR LF (WithCrLfLineEnds: a bare LF or CR becomes
// CR LF), the parameters "; charset=<charset>" when it is not ASCII, at `width`, given the `facts` that
// ExamineTextFile found. The file is read a block at a time; memory stays that of a block, and with a
// width that of the longest line. The source fails (Fault::Unreadable, naming the file) when the file
// cannot be read or its size is no longer facts.size, when it was opened or when its end was read; with
// no facts (the file could not be examined) it fails at once with Fault::Missing.
std::unique_ptr<BodySource> OpenTextFilePart(const std::string& path, const std::optional<TextFileFacts>& facts,
                                             const std::string& charset, std::uint32_t width);

// Whether the file at `path` holds `text`. A file that cannot be read holds nothing. Memory: one block.
bool FileHolds(const std::string& path, std::string_view text);

}  // namespace postrix
