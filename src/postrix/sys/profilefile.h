// Reading values from profile (INI) files: "[section]" lines open a section, "key=value" lines give values.
//
// The format, as people who write such files expect it:
//  - section and key names are compared without regard to ASCII case;
//  - blanks (space, tab) around section names, keys and values are dropped;
//  - a value enclosed in a matching pair of double quotes loses them;
//  - lines whose first non-blank character is ";" or "#" are comments; a ";" inside a value is part of it;
//  - the first occurrence of a key in a section wins, also across repeated "[section]" blocks;
//  - lines end in LF, CR LF or CR; a UTF-8 byte-order mark at the very start is skipped; a value never
//    holds a CR or LF;
//  - a line with no "=" outside a section header is ignored, as is every line before the first section.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postrix/sys/filepermissions.h"

namespace postrix {

class ProfileFile {
public:
    ProfileFile() = default;
    // Wipes every value from memory: a settings file may hold a password.
    ~ProfileFile();
    ProfileFile(ProfileFile&&) noexcept = default;
    ProfileFile& operator=(ProfileFile&&) noexcept = default;
    ProfileFile(const ProfileFile&) = default;
    ProfileFile& operator=(const ProfileFile&) = default;

    // Parses profile text. Never fails: whatever does not fit the format above is ignored.
    static ProfileFile Parse(std::string_view text);

    // The value of `key` in `section`, or nothing when the section or the key is absent.
    // An empty key name never matches.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;

    // True when a "[section]" line names `section`, even with no values under it.
    bool HasSection(std::string_view section) const;

    // The keys of `section`, as written, in file order, each once (compared without regard to case).
    std::vector<std::string> Keys(std::string_view section) const;

private:
    struct Entry {
        std::string section;
        std::string key;
        std::string value;
    };
    std::vector<Entry> entries_;
    std::vector<std::string> sections_;  // every section header, in file order, repeats included
};

// Largest settings file accepted; profile files are small, and a bigger one is almost surely the wrong file.
inline constexpr std::size_t kMaxProfileFileSize = 1024 * 1024;

// Reads the whole file at `path` into `contents`, through InputFile (its type is looked at before it is
// opened). Fails, with a one-line reason in `error`, when the file
// cannot be opened or read, is a directory or anything but a regular file, is larger than
// kMaxProfileFileSize, or holds a NUL byte (a binary file, not a profile).
// When `access` is given, it receives the permission bits and owner of the file that was read, taken from
// the open descriptor (see OpenFileAccess); failing to get them fails the read.
bool ReadProfileText(const std::string& path, std::string& contents, std::string& error, FileAccess* access = nullptr);

// The value of `key` in `section` of `profile`, else `defaultValue`, cut to at most `capacity` - 1 bytes:
// the capacity is that of a zero-terminated buffer, so that a caller sizing one for a value can pass its
// size as it is. A capacity of 0 gives the empty text.
std::string ProfileValue(const ProfileFile& profile, std::string_view section, std::string_view key,
                         std::string_view defaultValue, std::size_t capacity);

}  // namespace postrix
