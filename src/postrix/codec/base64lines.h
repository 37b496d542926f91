// Base64 (RFC 2045 section 6.8) broken into lines, made from bytes that arrive in pieces: what a body
// part carries when its content is too large to be held whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace postrix {

// Encodes a stream of bytes as lines of base64, each ended by CR LF: one full line of
// Base64::EncodedLength(bytesPerLine) characters for every `bytesPerLine` bytes, then, at Finish, the line
// of the bytes that remain (padded with "="; an empty line when none remain). 54 bytes a line give the
// 72 characters of an attachment part, 57 give RFC 2045's 76. Feeding the bytes in any pieces gives
// exactly the text of feeding them at once. Holds at most one line's bytes between calls.
class Base64LineEncoder {
public:
    static constexpr std::size_t kMaxBytesPerLine = 57;

    // `bytesPerLine` must be a positive multiple of 3 of at most kMaxBytesPerLine (a programming error
    // otherwise, reported as "codec/base64lines", and 54 is used).
    explicit Base64LineEncoder(std::size_t bytesPerLine = 54);

    // Appends the lines that `bytes` complete to `out`.
    void Feed(std::span<const unsigned char> bytes, std::string& out);
    // Appends the last line and its CR LF, and makes the encoder ready for a new stream.
    void Finish(std::string& out);

    // The number of characters Feed and Finish append for `bytes` bytes in all.
    static std::uint64_t EncodedSize(std::uint64_t bytes, std::size_t bytesPerLine = 54) noexcept;

private:
    std::size_t bytesPerLine_;
    std::array<unsigned char, kMaxBytesPerLine> held_{};
    std::size_t heldCount_ = 0;
};

}  // namespace postrix
