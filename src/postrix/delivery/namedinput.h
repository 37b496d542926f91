// Input a user names on the command line: a text to send (a file, or standard input), and files to attach.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "postrix/config/settings.h"
#include "postrix/mail/textfile.h"

namespace postrix {

// Largest message text read from a file or standard input. A mail text of this size is already far past
// what servers take; a bigger input is almost surely a mistake (a wrong file, a runaway command).
inline constexpr std::size_t kMaxTextInputSize = 64 * 1024 * 1024;

// Whether the text file `path` is one the message may read while it is sent instead of into memory: a
// regular file with a size (not a pipe, a device, or a file such as those under /proc that reports none).
bool IsStreamableText(std::string_view path);

// Checks a text file that IsStreamableText accepts, reading it once a block at a time: false, with a
// one-line reason in `error`, when it cannot be opened or read, holds more than `limit` bytes, or holds a
// NUL byte (binary data, not a text), as ReadTextInput would refuse it. The same reading examines the text
// for its part (ExamineTextFile at the wrap width `width`, looking for the boundary a message starts
// with): `facts` gets what it found, for the message to take instead of reading the file again
// (MimeMessage::bodyTextFileFacts), and `firstNonUtf8Line` the first line that is not UTF-8
// (FirstNonUtf8Line), 0 when none is.
bool CheckTextFile(std::string_view path, std::size_t limit, int width, std::string& error,
                   std::size_t& firstNonUtf8Line, std::optional<TextFileFacts>& facts);

// Whether `path` names a regular file this process can open for reading now, as an attachment must be
// (see InputFile::Open). False with a one-line reason in `error` otherwise. Never waits.
bool CheckAttachable(std::string_view path, std::string& error);

// Reads the --text-file text into settings.messageText, its line ends made CR LF, and looks at every
// attachment, so that a file the user asked for is never left out or sent empty. A text file that is a
// regular file with a size is not read into memory: it is checked (its size against the limit, no NUL
// byte) and examined for its part in one pass a block at a time (settings.textFileFacts), and
// settings.streamTextFile set, so that the message reads it while
// it is sent (MimeMessage::bodyTextFile). On failure returns the
// problem: "cannot read the message text from <path or standard input>: <reason>", or "cannot attach
// <path>: <reason>" for an attachment that CheckAttachable refuses or whose name starts or ends with white
// space; empty on success.
std::string ReadNamedInput(RunSettings& settings);

}  // namespace postrix
