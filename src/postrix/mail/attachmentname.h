// The name under which a file is attached (the "filename" parameter of RFC 2183, "name" of RFC 2046
// section 4.5.1): taken from the path, checked, and given a plain ASCII stand-in for older readers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace postrix {

// The last component of `path`: what follows its last "/" or "\", or a leading drive letter and colon;
// its base name and its extension (from the last ".") each cut to 255 bytes. The name as it stands
// otherwise, whatever it holds.
std::string AttachmentFileName(std::string_view path);

// Why a file called `name` cannot be attached, in words a caller can show (the name in them made safe for
// a terminal with TerminalLine); empty when it can. Refused: a name holding a control character (C0, DEL,
// or C1 U+0080 to U+009F), which no header may carry and which could only be meant to forge lines, and a
// name that is not valid UTF-8, which a reader would show wrongly. Pure.
std::string AttachmentNameProblem(std::string_view name);

// A stand-in for `name` that any reader takes, for those that do not know RFC 2231: every character that
// is not printable ASCII, and every """ and "\", becomes one "_" (a UTF-8 sequence counts as one
// character). When that is longer than `maxLength`, the base name is cut and the extension kept (unless
// the extension alone is longer than half of `maxLength`). Pure.
std::string AsciiFallbackName(std::string_view name, std::size_t maxLength);

}  // namespace postrix
