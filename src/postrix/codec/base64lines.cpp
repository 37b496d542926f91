/*
 * Turns a byte stream that arrives in pieces into base64 lines ended by CR LF, cut exactly where
 * they would fall if the bytes came at once. Feed first completes the line left open in held_ by
 * the previous piece, then encodes every whole line of the new piece straight into the output, and
 * keeps the tail (always fewer than bytesPerLine_ bytes) in held_. Finish writes that tail as the
 * padded last line. The encoder is reused only after Finish, which empties held_.
 */
#include "postrix/codec/base64lines.h"

#include <algorithm>
#include <cstring>

#include "postrix/codec/base64.h"
#include "postrix/text/debugcheck.h"

namespace postrix {
namespace {

constexpr const char* kSourceFile = "codec/base64lines";
constexpr std::size_t kDefaultBytesPerLine = 54;

// The multiple of 3 keeps "=" padding out of full lines, and the upper bound keeps a held line
// within held_.
bool UsableLineLength(std::size_t bytesPerLine) {
    return bytesPerLine > 0 && bytesPerLine % 3 == 0 && bytesPerLine <= Base64LineEncoder::kMaxBytesPerLine;
}

// Appends one line per whole `bytesPerLine` of `data`, in one resize, and returns the bytes used.
std::size_t AppendLines(const unsigned char* data, std::size_t size, std::size_t bytesPerLine, std::string& out) {
    // Bytes past the last whole line are left for the caller; with 100 bytes at 54 a line, one
    // line is written and 54 returned.
    const std::size_t lines = size / bytesPerLine;
    if (lines == 0) return 0;
    // Each line is 4/3 of its bytes plus CR LF: 54 bytes give 72 + 2 = 74 characters.
    const std::size_t lineLength = Base64::EncodedLength(bytesPerLine) + 2;
    const std::size_t at = out.size();
    out.resize(at + lines * lineLength);
    char* to = out.data() + at;
    for (std::size_t line = 0; line < lines; ++line) {
        to = Base64::EncodeTo(data + line * bytesPerLine, bytesPerLine, to);
        *to++ = '\r';
        *to++ = '\n';
    }
    return lines * bytesPerLine;
}

}  // namespace

Base64LineEncoder::Base64LineEncoder(std::size_t bytesPerLine) : bytesPerLine_(bytesPerLine) {
    POSTRIX_CHECK(UsableLineLength(bytesPerLine), kSourceFile);
    // A line length that fails the check falls back to 54, so held_ is never overrun.
    if (!UsableLineLength(bytesPerLine_)) bytesPerLine_ = kDefaultBytesPerLine;
}

void Base64LineEncoder::Feed(std::span<const unsigned char> bytes, std::string& out) {
    const unsigned char* data = bytes.data();
    std::size_t size = bytes.size();
    if (heldCount_ > 0) {
        // The line begun by the last piece is completed first, so that lines fall where they would
        // for the whole stream.
        const std::size_t taken = std::min(size, bytesPerLine_ - heldCount_);
        if (taken > 0) std::memcpy(held_.data() + heldCount_, data, taken);
        heldCount_ += taken;
        data += taken;
        size -= taken;
        // The piece ended before the open line filled; held 50 plus a piece of 3 gives 53 and
        // nothing is written.
        if (heldCount_ < bytesPerLine_) return;
        AppendLines(held_.data(), heldCount_, bytesPerLine_, out);
        heldCount_ = 0;
    }
    const std::size_t used = AppendLines(data, size, bytesPerLine_, out);
    // What remains is shorter than a line, so it fits held_.
    heldCount_ = size - used;
    if (heldCount_ > 0) std::memcpy(held_.data(), data + used, heldCount_);
}

void Base64LineEncoder::Finish(std::string& out) {
    const std::size_t at = out.size();
    // With nothing held this adds no characters, leaving only the CR LF below.
    out.resize(at + Base64::EncodedLength(heldCount_));
    Base64::EncodeTo(held_.data(), heldCount_, out.data() + at);
    out += "\r\n";
    heldCount_ = 0;
}

std::uint64_t Base64LineEncoder::EncodedSize(std::uint64_t bytes, std::size_t bytesPerLine) noexcept {
    if (!UsableLineLength(bytesPerLine)) bytesPerLine = kDefaultBytesPerLine;
    const std::uint64_t lineLength = Base64::EncodedLength(bytesPerLine) + 2;
    // Matches Feed and Finish: 100 bytes at 54 a line give 74 + EncodedLength(46) = 64 + 2, which
    // is 140; 0 bytes give 2, the empty last line.
    return bytes / bytesPerLine * lineLength + Base64::EncodedLength(bytes % bytesPerLine) + 2;
}

}  // namespace postrix
