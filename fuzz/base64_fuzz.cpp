// Base64 on arbitrary bytes: Decode never writes past the bound its contract gives (strlen + 1, checked by
// the address sanitizer on a buffer of exactly that size), and Encode then Decode gives back the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "postrix/codec/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    postrix::Base64 codec;

    // As text: up to the first NUL, as a C string is.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t length = std::strlen(text.c_str());
    auto decoded = std::make_unique<unsigned char[]>(length + 1);
    const std::int32_t count = codec.Decode(text.c_str(), decoded.get());
    FUZZ_CHECK(count >= 0, "a negative count");
    FUZZ_CHECK(static_cast<std::size_t>(count) <= length * 3 / 4, "more bytes than the text can hold");
    bool valid = length > 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = static_cast<char>(text[i] & 0x7F);  // bit 7 is ignored
        const bool inAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '+' || c == '/' || text[i] == '=';
        valid = valid && inAlphabet;
    }
    if (valid) FUZZ_CHECK(decoded[static_cast<std::size_t>(count)] == 0, "decoded bytes not followed by a zero");

    // As bytes: the round trip.
    const std::string encoded = codec.Encode(data, static_cast<std::int32_t>(size));
    FUZZ_CHECK(encoded.size() == postrix::Base64::EncodedLength(size), "encoded length");
    if (size == 0) {
        FUZZ_CHECK(encoded.empty(), "empty input gives an empty text");
        return 0;
    }
    auto back = std::make_unique<unsigned char[]>(encoded.size() + 1);
    const std::int32_t backCount = codec.Decode(encoded.c_str(), back.get());
    FUZZ_CHECK(static_cast<std::size_t>(backCount) == size, "the round trip lost or gained bytes");
    FUZZ_CHECK(std::memcmp(back.get(), data, size) == 0, "the round trip changed bytes");
    return 0;
}
