// Media types of attachments by file name extension, from the system's table in the mime.types format
// (/etc/mime.types, Debian's media-types package; the format of RFC 4288's registry as mailcap tools read it).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace postrix {

// Lower-case extension (without the dot) -> media type such as "application/pdf".
using MediaTypeTable = std::unordered_map<std::string, std::string>;

// The system's table.
inline constexpr const char* kSystemMediaTypesFile = "/etc/mime.types";

// The media type for a file whose name has no known extension (RFC 2046 section 4.5.1).
inline constexpr std::string_view kDefaultMediaType = "application/octet-stream";

// The table a mime.types text gives: one media type a line followed by its extensions, separated by
// blanks; "#" starts a comment that runs to the end of the line; a line with a type and no extension adds
// nothing. Extensions are taken without regard to case. When an extension is listed more than once, its
// first type is kept. A line whose type is not "token/token" (RFC 2045 section 5.1) is skipped, so that
// no entry can put anything but a media type into a header. Pure.
MediaTypeTable ParseMediaTypes(std::string_view text);

// ParseMediaTypes of the file at `path`; an empty table when it cannot be read.
MediaTypeTable LoadMediaTypes(const std::string& path);

// The table of kSystemMediaTypesFile, read once, on first use, by whichever thread comes first (the others
// wait for it), and never changed afterwards: safe to use from any number of threads.
const MediaTypeTable& SystemMediaTypes();

// The media type of a file named `fileName` by its extension (what follows its last "." when that is not
// its first character), looked up in `table`; kDefaultMediaType when there is no extension or no entry.
std::string MediaTypeFor(std::string_view fileName, const MediaTypeTable& table);

}  // namespace postrix
