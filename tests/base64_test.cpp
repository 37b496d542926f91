/*
 * Checks the Base64 codec against plain reference code that works six bits at a time. The tests
 * cover fixed texts, attachment line sizes, every length up to 200 with a round trip, and
 * thousands of random texts for the decoder. Decoding skips "=" wherever it stands and strips bit
 * 7. Any other character outside the alphabet ends the call with a count of 0, and the bytes
 * decoded before it stay in the buffer. Null arguments are counted through AssertionCapture, and
 * each test reuses one Base64 object across its calls.
 */
#include "postrix/codec/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/assertioncapture.h"

namespace postrix {
namespace {

const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string EncodeText(Base64& codec, const std::string& bytes) {
    return codec.Encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<std::int32_t>(bytes.size()));
}

// The codec taken six bits at a time, the plain way: the reference for the table-driven code.
std::string ReferenceEncode(const std::vector<unsigned char>& input) {
    std::string text;
    // bits is never masked, so older bits shift out of the top. Only the low held bits, never more
    // than 13, remain to be emitted.
    std::uint32_t bits = 0;
    int held = 0;
    for (unsigned char byte : input) {
        bits = (bits << 8) | byte;
        held += 8;
        while (held >= 6) {
            held -= 6;
            text += kAlphabet[(bits >> held) & 63];
        }
    }
    // Leftover bits are padded with zeros on the right. "f" (0x66) emits 011001, which is 'Z'; its
    // last two bits 10 become 100000, which is 'g'; two pads then make "Zg==".
    if (held > 0) text += kAlphabet[(bits << (6 - held)) & 63];
    while (text.size() % 4 != 0) text += '=';
    return text;
}

// Decoding as the codec defines it: "=" skipped anywhere, bit 7 ignored, anything else outside the
// alphabet fails with 0 after the bytes decoded so far.
std::pair<std::int32_t, std::vector<unsigned char>> ReferenceDecode(const std::string& text) {
    // The buffer is one byte longer than the text and all zero, like the buffers the tests give
    // the codec. The codec clears the bytes it does not fill, so comparing whole buffers checks
    // that clearing too.
    std::vector<unsigned char> out(text.size() + 1, 0);
    std::uint32_t bits = 0;
    int held = 0;
    std::size_t written = 0;
    for (char raw : text) {
        const char c = static_cast<char>(static_cast<unsigned char>(raw) & 0x7F);
        if (c == '=') continue;
        const std::size_t value = kAlphabet.find(c);
        // The first invalid character ends decoding with a count of 0, and the bytes already
        // written stay in the buffer.
        if (value == std::string::npos || c == '\0') return {0, out};
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        // A byte is written once eight bits are held. Fewer than eight left at the end are
        // dropped, so a lone "Q" gives nothing.
        if (held >= 8) {
            held -= 8;
            out[written++] = static_cast<unsigned char>(bits >> held);
        }
    }
    return {static_cast<std::int32_t>(written), out};
}

struct EncodeCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(Base64Encode, KnownTexts) {
    const std::vector<EncodeCase> cases = {
        {"empty", "", ""},
        {"one byte pads twice", "f", "Zg=="},
        {"two bytes pad once", "fo", "Zm8="},
        {"three bytes no pad", "foo", "Zm9v"},
        {"four", "foob", "Zm9vYg=="},
        {"five", "fooba", "Zm9vYmE="},
        {"six", "foobar", "Zm9vYmFy"},
        {"bit 7 set", "\xFF", "/w=="},
        {"all high bits", "\xFB\xFF\xBF", "+/+/"},
        {"zero bytes", std::string(3, '\0'), "AAAA"},
    };
    Base64 codec;
    for (const auto& c : cases) EXPECT_EQ(EncodeText(codec, c.input), c.expected) << c.name;
}

TEST(Base64Encode, AttachmentChunkSizes) {
    Base64 codec;
    const std::string text54 = EncodeText(codec, std::string(54, 'x'));
    // 54 bytes are 18 whole groups, 72 characters with no pad. 55 bytes leave one byte over, which
    // makes a 19th group ending in "==" for 76 characters.
    EXPECT_EQ(text54.size(), 72u);
    EXPECT_EQ(text54.find('='), std::string::npos);
    const std::string text55 = EncodeText(codec, std::string(55, 'x'));
    EXPECT_EQ(text55.size(), 76u);
    EXPECT_TRUE(text55.ends_with("=="));
}

TEST(Base64Encode, NoLengthOrNoInputGivesEmptyText) {
    Base64 codec;
    const unsigned char bytes[] = {1, 2, 3};
    {
        // A zero or negative length gives empty text with no report. A null pointer with a
        // positive length is reported once, from codec/base64.
        testing::AssertionCapture capture;
        EXPECT_EQ(codec.Encode(bytes, 0), "");
        EXPECT_EQ(codec.Encode(bytes, -5), "");
        EXPECT_EQ(capture.Count(), 0u);
    }
    testing::AssertionCapture capture;
    EXPECT_EQ(codec.Encode(nullptr, 3), "");
    EXPECT_EQ(capture.Files(), std::vector<std::string>{"codec/base64"});
}

TEST(Base64Encode, EveryLengthMatchesReferenceAndRoundTrips) {
    std::mt19937 random(42);
    Base64 codec;
    for (int length = 0; length <= 200; ++length) {
        std::vector<unsigned char> input(static_cast<std::size_t>(length));
        for (auto& byte : input) byte = static_cast<unsigned char>(random());
        // Passing a non-null pointer even for length 0 keeps the reported null case out of this
        // test.
        const unsigned char none = 0;  // an empty vector may have no data pointer at all
        const std::string text = codec.Encode(length > 0 ? input.data() : &none, length);
        ASSERT_EQ(text, ReferenceEncode(input)) << "length " << length;

        // Exactly the size the codec promises, so a write past the end shows under the sanitizer.
        std::vector<unsigned char> buffer(text.size() + 1, 0xAA);
        // Decode has no size argument. It reads up to the terminating NUL, so the caller must
        // supply text.size() + 1 bytes.
        const std::int32_t count = codec.Decode(text.c_str(), buffer.data());
        ASSERT_EQ(count, length);
        EXPECT_TRUE(std::equal(input.begin(), input.end(), buffer.begin())) << "length " << length;
        if (!text.empty()) {
            EXPECT_EQ(buffer[static_cast<std::size_t>(length)], 0) << "length " << length;
        }
    }
}

struct DecodeCase {
    const char* name;
    std::string text;
    std::int32_t expectedCount;
    std::string expectedBuffer;  // the whole buffer of text.size() + 1 bytes
};

TEST(Base64Decode, KnownTexts) {
    using namespace std::string_literals;
    // "QQ==QQ==" decodes as "QQQQ": 24 bits of 010000 repeated give 'A', 0x04 and 0x10. The
    // trailing zeros in each expected buffer show how far the codec clears it.
    const std::vector<DecodeCase> cases = {
        {"whole group", "QUJD", 3, "ABC\0\0"s},
        {"padded", "QQ==", 1, "A\0\0\0\0"s},
        {"unpadded", "QQ", 1, "A\0\0"s},
        {"one character gives no byte", "Q", 0, "\0\0"s},
        {"line end fails but keeps bytes", "QUJD\r\n", 0, "ABC\0\0\0\0"s},
        {"blank fails", "QU JD", 0, "A\0\0\0\0\0"s},
        {"blank first fails", " QUJD", 0, std::string(6, '\0')},
        {"pad does not end the data", "QQ==QQ==", 3, "A\x04\x10\0\0\0\0\0\0"s},
        {"leading pad skipped", "=QUJD", 3, "ABC\0\0\0"s},
        {"bit 7 ignored", "\xD1\xD5\xCA\xC4", 3, "ABC\0\0"s},
        {"pads only", "====", 0, std::string(5, '\0')},
        {"invalid after whole groups", "QUJDQUJD!QUJD", 0, "ABCABC"s + std::string(8, '\0')},
        {"high-bit invalid", "QUJD\xA1", 0, "ABC\0\0\0"s},
    };
    Base64 codec;
    for (const auto& c : cases) {
        std::vector<unsigned char> buffer(c.text.size() + 1, 0xAA);
        EXPECT_EQ(codec.Decode(c.text.c_str(), buffer.data()), c.expectedCount) << c.name;
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.expectedBuffer) << c.name;
    }
}

TEST(Base64Decode, EmptyTextLeavesBufferUntouched) {
    Base64 codec;
    unsigned char buffer[4] = {9, 9, 9, 9};
    EXPECT_EQ(codec.Decode("", buffer), 0);
    EXPECT_EQ(buffer[0], 9);
}

TEST(Base64Decode, NullArgumentsAreReportedEachAndGiveZero) {
    Base64 codec;
    unsigned char buffer[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    struct Case {
        const char* text;
        unsigned char* buffer;
        std::size_t reports;
    };
    // Each null argument is reported on its own, so two nulls give two reports, and the buffer is
    // never written.
    for (const Case& c : {Case{nullptr, buffer, 1}, Case{"QUJD", nullptr, 1}, Case{nullptr, nullptr, 2}}) {
        testing::AssertionCapture capture;
        EXPECT_EQ(codec.Decode(c.text, c.buffer), 0);
        EXPECT_EQ(capture.Count(), c.reports);
        for (const auto& file : capture.Files()) EXPECT_EQ(file, "codec/base64");
    }
    EXPECT_EQ(buffer[0], 9);
}

TEST(Base64Decode, LeftoverBitsDoNotCarryIntoTheNextCall) {
    Base64 codec;
    std::vector<unsigned char> buffer(16, 0);
    EXPECT_EQ(codec.Decode("QQ==", buffer.data()), 1);
    EXPECT_EQ(codec.Decode("QUJD", buffer.data()), 3);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 3), "ABC");
    // The six bits of "Q" are dropped when its call ends. "QQ" then decodes alone to one 'A'
    // rather than building on them.
    EXPECT_EQ(codec.Decode("Q", buffer.data()), 0);
    EXPECT_EQ(codec.Decode("QQ", buffer.data()), 1);
    EXPECT_EQ(buffer[0], 'A');
}

// Texts mixing whole groups, pads at odd places, high-bit copies and invalid characters drive the fast
// group path and the character-by-character path in every order.
TEST(Base64Decode, MatchesReferenceOnRandomTexts) {
    std::mt19937 random(7);
    // The first three are "=", then 'A' and 'o' with bit 7 set, which decode like plain alphabet
    // characters. The rest are invalid and end decoding.
    const std::string extra = "=\xC1\xEF\xAB\r \n.-_";
    Base64 codec;
    for (int round = 0; round < 3000; ++round) {
        const std::size_t length = random() % 80 + 1;
        std::string text;
        for (std::size_t p = 0; p < length; ++p) {
            // Every third round draws extras only from those first three, so some texts decode to
            // their end instead of stopping early.
            const auto pick = random() % 100;
            if (pick < 85) {
                text += kAlphabet[random() % 64];
            } else if (pick < 98 || round % 3 == 0) {
                text += extra[random() % 3];  // "=" and high-bit alphabet characters
            } else {
                text += extra[random() % extra.size()];
            }
        }
        const auto [expectedCount, expectedBuffer] = ReferenceDecode(text);
        std::vector<unsigned char> buffer(text.size() + 1, 0xAA);
        ASSERT_EQ(codec.Decode(text.c_str(), buffer.data()), expectedCount) << text;
        ASSERT_EQ(buffer, expectedBuffer) << text;
    }
}

}  // namespace
}  // namespace postrix
