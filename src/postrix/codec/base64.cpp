/*
 * Encodes bytes as standard base64 and decodes it back. Encoding reads three bytes as a 24-bit
 * value and writes its two 12-bit halves, each looked up as two ready characters; one or two
 * leftover bytes get '=' padding. Decoding maps each byte through a 256-entry table, taking whole
 * four-character groups at once and falling back to a six-bits-at-a-time buffer around padding.
 */
#include "postrix/codec/base64.h"

#include <array>
#include <cstring>
#include <limits>

#include "postrix/text/debugcheck.h"

namespace postrix {
namespace {

constexpr const char* kSourceFile = "codec/base64";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

// Two output characters for every 12-bit value: one table look-up and one 2-byte store per half group
// is what makes encoding run at memory speed instead of one character at a time.
struct PairTable {
    // Entry 2v holds the characters for v's high six bits and low six bits.
    std::array<char, 2 * 4096> chars{};
    constexpr PairTable() {
        for (int value = 0; value < 4096; ++value) {
            chars[2 * value] = kAlphabet[value >> 6];
            chars[2 * value + 1] = kAlphabet[value & 63];
        }
    }
};
constexpr PairTable kPairs;

constexpr std::int8_t kInvalid = -1;
constexpr std::int8_t kPadding = -2;

// Indexed by the whole byte; both halves are the same because bit 7 is ignored.
struct DecodeTable {
    std::array<std::int8_t, 256> values{};
    constexpr DecodeTable() {
        for (auto& value : values) value = kInvalid;
        for (int index = 0; index < 64; ++index) {
            const auto code = static_cast<unsigned char>(kAlphabet[index]);
            values[code] = static_cast<std::int8_t>(index);
            // A byte with bit 7 set decodes as the same value as without it, e.g. 0xC1 as 'A'.
            values[code | 0x80] = static_cast<std::int8_t>(index);
        }
        // '=' is kept apart from invalid bytes so Decode skips it instead of failing.
        values[static_cast<unsigned char>(kPad)] = kPadding;
        values[static_cast<unsigned char>(kPad) | 0x80] = kPadding;
    }
};
constexpr DecodeTable kDecode;

inline void PutPair(char* output, std::uint32_t value12) noexcept {
    std::memcpy(output, &kPairs.chars[2 * value12], 2);
}

}  // namespace

Base64::~Base64() = default;

// Writes 4 characters for every 3 bytes, rounding up, and returns the position after the last;
// output must have that room.
char* Base64::EncodeTo(const unsigned char* input, std::size_t length, char* output) noexcept {
    const unsigned char* const end = input + length;
    // Four groups per round keeps the loop overhead small against the stores.
    while (end - input >= 12) {
        for (int group = 0; group < 4; ++group) {
            const std::uint32_t value = (std::uint32_t{input[0]} << 16) | (std::uint32_t{input[1]} << 8) | input[2];
            PutPair(output, value >> 12);
            PutPair(output + 2, value & 0xFFF);
            input += 3;
            output += 4;
        }
    }
    while (end - input >= 3) {
        const std::uint32_t value = (std::uint32_t{input[0]} << 16) | (std::uint32_t{input[1]} << 8) | input[2];
        PutPair(output, value >> 12);
        PutPair(output + 2, value & 0xFFF);
        input += 3;
        output += 4;
    }
    const std::size_t rest = static_cast<std::size_t>(end - input);
    // "M" (0x4D) makes 0x4D0000, whose top 12 bits, 1232, give 19 'T' and 16 'Q', so "TQ=="; with
    // two bytes a third character comes from bits 6..11, so "Ma" gives "TWE=".
    if (rest == 1) {
        const std::uint32_t value = std::uint32_t{input[0]} << 16;
        PutPair(output, value >> 12);
        output[2] = kPad;
        output[3] = kPad;
        output += 4;
    } else if (rest == 2) {
        const std::uint32_t value = (std::uint32_t{input[0]} << 16) | (std::uint32_t{input[1]} << 8);
        PutPair(output, value >> 12);
        output[2] = kAlphabet[(value >> 6) & 63];
        output[3] = kPad;
        output += 4;
    }
    return output;
}

std::string Base64::Encode(const unsigned char* input, std::int32_t length) {
    POSTRIX_CHECK(input != nullptr, kSourceFile);
    // Zero or negative lengths give an empty string.
    if (input == nullptr || length <= 0) return std::string();
    const auto count = static_cast<std::size_t>(length);
    std::string text(EncodedLength(count), '\0');
    EncodeTo(input, count, text.data());
    return text;
}

std::int32_t Base64::Decode(const char* text, unsigned char* buffer) {
    POSTRIX_CHECK(text != nullptr, kSourceFile);
    POSTRIX_CHECK(buffer != nullptr, kSourceFile);
    if (text == nullptr || buffer == nullptr) return 0;
    const std::size_t length = std::strlen(text);
    if (length == 0) return 0;
    // Every 4 characters give at most 3 bytes; a count beyond the result type would come out wrong.
    if (length / 4 * 3 + 2 > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return 0;

    // buffer must hold at least length + 1 bytes.
    std::memset(buffer, 0, length + 1);
    const auto* input = reinterpret_cast<const unsigned char*>(text);
    std::size_t position = 0;
    std::size_t written = 0;
    std::uint32_t bitBuffer = 0;
    int bitsHeld = 0;
    while (position < length) {
        // Whole groups of four alphabet characters, met on a byte boundary, are the common case.
        if (bitsHeld == 0 && length - position >= 4) {
            const int a = kDecode.values[input[position]];
            const int b = kDecode.values[input[position + 1]];
            const int c = kDecode.values[input[position + 2]];
            const int d = kDecode.values[input[position + 3]];
            // The OR is non-negative only when none of the four values is negative, so a '=' or
            // invalid byte sends the group to the byte-at-a-time path.
            if ((a | b | c | d) >= 0) {
                const auto value = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6) | d);
                buffer[written] = static_cast<unsigned char>(value >> 16);
                buffer[written + 1] = static_cast<unsigned char>(value >> 8);
                buffer[written + 2] = static_cast<unsigned char>(value);
                written += 3;
                position += 4;
                continue;
            }
        }
        const int value = kDecode.values[input[position++]];
        // Any byte outside the alphabet and '=' fails the whole decode with 0, even after bytes
        // were written.
        if (value == kInvalid) return 0;
        // '=' is skipped wherever it stands, not only at the end.
        if (value == kPadding) continue;
        bitBuffer = (bitBuffer << 6) | static_cast<std::uint32_t>(value);
        bitsHeld += 6;
        // For "TQ==": 'T' (19) holds 6 bits, 'Q' (16) makes 1232 with 12, so 1232 >> 4 = 77 ('M')
        // is written and 4 bits stay; bits short of a byte at the end are dropped.
        if (bitsHeld >= 8) {
            bitsHeld -= 8;
            buffer[written++] = static_cast<unsigned char>(bitBuffer >> bitsHeld);
        }
    }
    return static_cast<std::int32_t>(written);
}

}  // namespace postrix
