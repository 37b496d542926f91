// The interface of a MIME content-transfer encoder (RFC 2045 section 6): bytes to text and back.
#pragma once

#include <cstdint>
#include <string>

namespace postrix {

class MimeCode {
public:
    MimeCode() = default;
    virtual ~MimeCode();
    MimeCode(const MimeCode&) = default;
    MimeCode& operator=(const MimeCode&) = default;

    // Decodes the zero-terminated `text` into `buffer`, which must hold at least strlen(text) + 1 bytes.
    // Returns the number of bytes decoded, 0 on every failure; see the implementation for what fails.
    virtual std::int32_t Decode(const char* text, unsigned char* buffer) = 0;

    // Encodes `length` bytes at `input` into one unbroken run of text; breaking it into lines is the
    // caller's business.
    virtual std::string Encode(const unsigned char* input, std::int32_t length) = 0;
};

}  // namespace postrix
