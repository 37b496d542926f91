// The harnesses' own line splitter, kept apart from the code under test so that it checks that code.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// `text` cut at each LF, as the reply reader cuts a reply into lines; the last piece may be empty.
inline std::vector<std::string> FuzzLines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find('\n', at);
        lines.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) return lines;
        at = end + 1;
    }
}
