// Base64 (RFC 2045 section 6.8, the alphabet of RFC 4648 section 4).
//
// Encoding is exactly RFC 4648 base64 with "=" padding and no line breaks. Decoding is deliberately
// stricter and looser than RFC 2045 in these ways, which callers rely on:
//   - any character outside the alphabet other than "=" (CR, LF, blanks included) fails the whole decode;
//   - "=" is skipped wherever it stands and decoding goes on after it;
//   - bit 7 of every character is ignored (the byte 0xC1 counts as "A");
//   - bits that do not fill a whole byte at the end are dropped unchecked.
// An object keeps no state from one call to the next; one object serves one call at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "postrix/codec/mimecode.h"

namespace postrix {

class Base64 : public MimeCode {
public:
    Base64() = default;
    ~Base64() override;
    Base64(const Base64&) = default;
    Base64& operator=(const Base64&) = default;

    // Decodes `text` (zero-terminated) into `buffer`, which must hold strlen(text) + 1 bytes; the decoded
    // bytes are always followed by a zero byte there. Returns the number of bytes decoded, and 0 when:
    //   - `text` or `buffer` is null (a programming error, reported as "codec/base64"; buffer untouched);
    //   - `text` is empty (buffer untouched);
    //   - `text` is so long that the count would not fit the result (buffer untouched);
    //   - `text` holds an invalid character: the bytes decoded before it stay in the buffer, then zeros.
    // A result of 0 does not tell failure from a text that holds no whole byte.
    std::int32_t Decode(const char* text, unsigned char* buffer) override;

    // Returns the base64 text of `length` bytes at `input`: 4 characters for every 3 bytes, the last group
    // padded with "=". A length of 0 or less gives the empty text; so does a null `input` (a programming
    // error, reported as "codec/base64").
    std::string Encode(const unsigned char* input, std::int32_t length) override;

    // The number of characters that the encoding of `length` bytes takes.
    static constexpr std::size_t EncodedLength(std::size_t length) noexcept { return (length + 2) / 3 * 4; }

    // Writes the encoding of `length` bytes at `input` to `output`, which must have room for
    // EncodedLength(length) characters, and returns the position after the last one written. For callers
    // that place the text straight into a larger buffer.
    static char* EncodeTo(const unsigned char* input, std::size_t length, char* output) noexcept;
};

}  // namespace postrix
