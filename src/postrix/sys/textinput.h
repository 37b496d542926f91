// A text a user names: a file, a pipe or a device, or standard input, read whole within a limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace postrix {

// Reads everything from `path` ("-": standard input) into `contents`, unchanged, up to `limit` bytes.
// A named file may be a regular file, a pipe or a device (so that "/dev/stdin" and a shell's "<(command)"
// work); it is read until its end, which may wait on the writer. Fails, with a one-line reason in
// `error` and `contents` left cleared, when the file cannot be opened or read, is a directory, holds more
// than `limit` bytes, or holds a NUL byte (binary data, not a text).
bool ReadTextInput(std::string_view path, std::size_t limit, std::string& contents, std::string& error);

}  // namespace postrix
