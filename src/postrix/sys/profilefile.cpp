/*
 * Parses INI-style profile text into section names and (section, key, value) entries, kept in the
 * order of the file, and answers lookups that ignore case. ReadProfileText loads the text through
 * InputFile, with a size cap, and refuses NUL bytes. Parse builds the profile, and Find, Keys and
 * ProfileValue read from it. The destructor wipes every value.
 */
#include "postrix/sys/profilefile.h"

#include <algorithm>
#include <optional>

#include "postrix/sys/inputfile.h"
#include "postrix/sys/secret.h"
#include "postrix/text/asciitext.h"

namespace postrix {
namespace {

// Splits at LF, CR LF or a lone CR, so that no line keeps a line-end character.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        // A CR LF pair ends one line, not two: "a\r\nb" gives "a" and "b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // A last line with no line end is kept. Text that ends in a line end adds no empty line.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

ProfileFile ProfileFile::Parse(std::string_view text) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // A UTF-8 byte order mark at the start is dropped so that it does not become part of the first
    // line.
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());

    ProfileFile profile;
    std::optional<std::string> section;
    for (std::string_view line : SplitLines(text)) {
        line = TrimBlanks(line);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            line.remove_prefix(1);
            // A header without ']' takes the rest of the line as its name, so "[mail" names the
            // section "mail".
            const std::size_t close = line.find(']');
            section = std::string(TrimBlanks(line.substr(0, close)));
            profile.sections_.push_back(*section);
            continue;
        }
        const std::size_t equals = line.find('=');
        // Lines before the first header, and lines without '=', are dropped.
        if (!section || equals == std::string_view::npos) continue;
        std::string_view value = TrimBlanks(line.substr(equals + 1));
        // One pair of surrounding quotes is removed: "\"a b\"" gives a b, and a lone quote stays
        // as it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        profile.entries_.push_back(
            Entry{*section, std::string(TrimBlanks(line.substr(0, equals))), std::string(value)});
    }
    return profile;
}

bool ProfileFile::HasSection(std::string_view section) const {
    for (const std::string& name : sections_) {
        if (EqualsIgnoringCase(name, section)) return true;
    }
    return false;
}

std::vector<std::string> ProfileFile::Keys(std::string_view section) const {
    std::vector<std::string> keys;
    for (const Entry& entry : entries_) {
        if (!EqualsIgnoringCase(entry.section, section)) continue;
        const bool seen = std::any_of(keys.begin(), keys.end(),
                                      [&](const std::string& key) { return EqualsIgnoringCase(key, entry.key); });
        // Each key is listed once, in the order it first appears, whatever case its later repeats
        // use.
        if (!seen) keys.push_back(entry.key);
    }
    return keys;
}

ProfileFile::~ProfileFile() {
    for (Entry& entry : entries_) WipeString(entry.value);
}

std::optional<std::string> ProfileFile::Find(std::string_view section, std::string_view key) const {
    if (key.empty()) return std::nullopt;
    for (const Entry& entry : entries_) {
        // The first matching entry wins, so a repeated key keeps its earliest value.
        if (EqualsIgnoringCase(entry.section, section) && EqualsIgnoringCase(entry.key, key)) return entry.value;
    }
    return std::nullopt;
}

bool ReadProfileText(const std::string& path, std::string& contents, std::string& error, FileAccess* access) {
    std::optional<InputFile> file = InputFile::Open(path, &error);
    if (!file || !file->ReadAll(kMaxProfileFileSize, contents, error)) return false;
    if (access != nullptr) {
        // The file read, not whatever the path names by now.
        const std::optional<FileAccess> read = OpenFileAccess(file->Descriptor(), error);
        if (!read) {
            error = "cannot check who may read it: " + error;
            return false;
        }
        *access = *read;
    }
    if (contents.find('\0') != std::string::npos) {
        error = "binary data (a NUL byte) where text is expected";
        return false;
    }
    return true;
}

std::string ProfileValue(const ProfileFile& profile, std::string_view section, std::string_view key,
                         std::string_view defaultValue, std::size_t capacity) {
    if (capacity == 0) return {};
    const std::optional<std::string> found = profile.Find(section, key);
    std::string value = found ? *found : std::string(defaultValue);
    // Leaves room for a terminator: with capacity 5, "abcdefg" is cut to "abcd". A capacity of 0
    // has already given an empty string.
    if (value.size() > capacity - 1) value.resize(capacity - 1);
    return value;
}

}  // namespace postrix
