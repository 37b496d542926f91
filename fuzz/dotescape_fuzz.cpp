// Dot handling fed in arbitrary slices: the same bytes as the whole-text form; only CR LF line ends, every
// line that starts with "." has one more in front, and the data can never hold CR LF "." CR LF before its
// end-of-data marker.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzzcheck.h"
#include "postrix/smtp/data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte seeds the slice sizes; the rest is the text.
    std::uint32_t seed = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string whole = postrix::EscapeData(text);
    std::string sliced;
    postrix::DotEscaper escaper;
    postrix::DotEscaper counter;
    std::uint64_t counted = 0;
    for (std::size_t at = 0; at < text.size();) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t length = std::min<std::size_t>(text.size() - at, (seed >> 16) % 9);
        escaper.Feed(text.substr(at, length), sliced);
        counted += counter.Count(text.substr(at, length));
        at += length;
    }
    escaper.Finish(sliced);
    counted += counter.FinishCount();
    FUZZ_CHECK(sliced == whole, "slices give other bytes than the whole text");
    FUZZ_CHECK(counted == whole.size(), "the count is not the size of the escaped text");

    // Line ends: every CR is followed by LF and every LF preceded by CR.
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (whole[i] == '\r') FUZZ_CHECK(i + 1 < whole.size() && whole[i + 1] == '\n', "a bare CR");
        if (whole[i] == '\n') FUZZ_CHECK(i > 0 && whole[i - 1] == '\r', "a bare LF");
    }
    // Undoing the escape (a leading "." of each line dropped) gives the text with its line ends made CR LF.
    std::string normalised;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\r' || text[i] == '\n') {
            normalised += "\r\n";
        } else {
            normalised += text[i];
        }
    }
    std::string unescaped;
    bool lineStart = true;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (lineStart && whole[i] == '.') {
            FUZZ_CHECK(i + 1 < whole.size() && whole[i + 1] == '.', "a line-leading dot not doubled");
            ++i;
        }
        unescaped += whole[i];
        lineStart = whole[i] == '\n';
    }
    FUZZ_CHECK(unescaped == normalised, "the escape changed more than line ends and leading dots");
    // As sent: after the header block's empty line and before the marker.
    const std::string wire = "\r\n" + whole;
    FUZZ_CHECK(wire.find("\r\n.\r\n") == std::string::npos, "the data ends itself early");
    return 0;
}
