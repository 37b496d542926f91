// The quoted-printable encoder on arbitrary text, decoded back by a plain decoder written here: every line
// break comes back as CR LF, every other byte as it was; no encoded line is longer than 76 characters and
// every encoded byte is one RFC 2045 section 6.7 lets stand.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzzcheck.h"
#include "postrix/codec/quotedprintable.h"

namespace {

// The text as the encoder must see it: CR LF, a lone LF and a lone CR are each one line break.
std::string WithCrLf(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r') {
            out += "\r\n";
            if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
        } else if (text[at] == '\n') {
            out += "\r\n";
        } else {
            out += text[at];
        }
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // the encoder writes upper-case digits only
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string encoded = postrix::EncodeQuotedPrintable(text);

    // Fed in pieces cut where the bytes say (after a CR, before a blank, anywhere), the same text.
    postrix::QuotedPrintableEncoder encoder;
    std::string pieces;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length =
            std::min<std::size_t>(text.size() - at, 1 + static_cast<unsigned char>(text[at]) % 7);
        encoder.Feed(text.substr(at, length), pieces);
        at += length;
    }
    encoder.Finish(pieces);
    FUZZ_CHECK(pieces == encoded, "pieces give other text than the whole");

    std::string decoded;
    std::size_t lineLength = 0;
    for (std::size_t at = 0; at < encoded.size(); ++at) {
        const char c = encoded[at];
        if (c == '\r') {
            FUZZ_CHECK(at + 1 < encoded.size() && encoded[at + 1] == '\n', "a CR without its LF");
            FUZZ_CHECK(lineLength <= 76, "an encoded line longer than 76 characters");
            if (lineLength > 0) {
                const char last = encoded[at - 1];
                FUZZ_CHECK(last != ' ' && last != '\t', "a blank left at the end of a line");
            }
            decoded += "\r\n";
            lineLength = 0;
            ++at;
            continue;
        }
        FUZZ_CHECK(c != '\n', "a bare LF in the encoding");
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(c == '\t' || (byte >= 32 && byte <= 126), "a byte that may not stand as itself");
        ++lineLength;
        if (c != '=') {
            decoded += c;
            continue;
        }
        FUZZ_CHECK(at + 1 < encoded.size(), "an = at the very end");
        if (encoded[at + 1] == '\r') {  // soft line break
            FUZZ_CHECK(at + 2 < encoded.size() && encoded[at + 2] == '\n', "a soft break without its LF");
            FUZZ_CHECK(lineLength <= 76, "a line with its soft break longer than 76 characters");
            lineLength = 0;
            at += 2;
            continue;
        }
        FUZZ_CHECK(at + 2 < encoded.size(), "a cut =XX triple");
        const int high = HexValue(encoded[at + 1]);
        const int low = HexValue(encoded[at + 2]);
        FUZZ_CHECK(high >= 0 && low >= 0, "an = not followed by two upper-case hex digits");
        decoded += static_cast<char>(high * 16 + low);
        lineLength += 2;
        at += 2;
    }
    FUZZ_CHECK(lineLength <= 76, "the last encoded line longer than 76 characters");
    FUZZ_CHECK(decoded == WithCrLf(text), "decoding does not give the text back");
    return 0;
}
