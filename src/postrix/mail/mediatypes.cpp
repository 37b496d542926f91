/*
 * Builds an extension-to-media-type map from mime.types text and answers lookups by file name.
 * ParseMediaTypes does the parsing, LoadMediaTypes feeds it a file read whole, and
 * SystemMediaTypes keeps one table for the process in a function-local static. MediaTypeFor lowers
 * the extension before the lookup and falls back to kDefaultMediaType.
 */
#include "postrix/mail/mediatypes.h"

#include <algorithm>
#include <optional>

#include "postrix/codec/mimeparameter.h"
#include "postrix/sys/inputfile.h"
#include "postrix/text/asciitext.h"

namespace postrix {
namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = LowerAscii(c);
    return lower;
}

bool IsMediaType(std::string_view text) {
    const std::size_t slash = text.find('/');
    return slash != std::string_view::npos && IsMimeToken(text.substr(0, slash)) && IsMimeToken(text.substr(slash + 1));
}

}  // namespace

MediaTypeTable ParseMediaTypes(std::string_view text) {
    MediaTypeTable table;
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        // Drops a "#" comment; with no "#", find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));

        std::string_view type;
        for (std::size_t at = 0; at < line.size();) {
            at = line.find_first_not_of(kWhiteSpace, at);
            if (at == std::string_view::npos) break;
            // When the word runs to the line's end, find gives npos, which is clamped to the line
            // size.
            const std::size_t end = std::min(line.find_first_of(kWhiteSpace, at), line.size());
            const std::string_view word = line.substr(at, end - at);
            at = end;
            if (type.empty()) {
                type = word;
                // A first word that is not "token/token" abandons the line: "image/jpeg jpeg jpg
                // JPE" adds jpeg, jpg and jpe, while "bad x" adds nothing.
                if (!IsMediaType(type)) break;
            } else if (IsMimeToken(word)) {
                table.emplace(Lower(word), std::string(type));  // emplace keeps an earlier entry
            }
        }
    }
    return table;
}

MediaTypeTable LoadMediaTypes(const std::string& path) {
    // A regular file only, and of a sensible size: the table is read into memory whole.
    constexpr std::size_t kMaxTableSize = 16 * 1024 * 1024;
    std::optional<InputFile> file = InputFile::Open(path);
    std::string text;
    std::string error;
    // An open or read that fails gives an empty table, and MediaTypeFor then returns
    // kDefaultMediaType for every name.
    if (!file || !file->ReadAll(kMaxTableSize, text, error)) return {};
    return ParseMediaTypes(text);
}

const MediaTypeTable& SystemMediaTypes() {
    // Built once, safely, by the first caller; immutable afterwards.
    static const MediaTypeTable table = LoadMediaTypes(kSystemMediaTypesFile);
    return table;
}

std::string MediaTypeFor(std::string_view fileName, const MediaTypeTable& table) {
    const std::size_t dot = fileName.rfind('.');
    // dot > 0 leaves ".profile" without an extension, and dot + 1 < size does the same for
    // "name."; "Report.PDF" looks up "pdf".
    if (dot != std::string_view::npos && dot > 0 && dot + 1 < fileName.size()) {
        const auto entry = table.find(Lower(fileName.substr(dot + 1)));
        if (entry != table.end()) return entry->second;
    }
    return std::string(kDefaultMediaType);
}

}  // namespace postrix
