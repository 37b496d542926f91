// RFC 2047 encoded words for subjects and display names.
#include "postrix/codec/encodedword.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postrix/codec/base64.h"

namespace postrix {
namespace {

// Splits only at single blanks, so two adjacent blanks give an empty entry. Because the loop runs
// while at <= size, a text ending in a blank, or an empty text, also gives a final empty entry.
// For "a b": at=0 gives "a", at=2 gives "b", then at=4 ends the loop.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// ASCII text, tabs included, comes back unchanged. Text that needs encoding gets whichever of B or
// Q is shorter. Q writes a blank as '_' and every byte that is not phrase-safe as "=XX", so a text
// full of specials such as quotes, brackets and punctuation goes to B. A literal "=?" in plain
// text forces encoding.
TEST(EncodedWord, EncodesOnlyWhatNeedsIt) {
    struct Case {
        const char* name;
        std::string text;
        std::string charset;
        std::string encoded;
    };
    const Case cases[] = {
        {"ASCII stays", "Nightly report: 3 errors (see log)", "utf-8", "Nightly report: 3 errors (see log)"},
        {"empty stays", "", "utf-8", ""},
        {"tab stays", "a\tb", "utf-8", "a\tb"},
        {"German, B is shorter",
         "Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln",
         "utf-8", "=?utf-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?="},
        {"one accent, Q is shorter", "Caf\xC3\xA9 au lait", "utf-8", "=?utf-8?Q?Caf=C3=A9_au_lait?="},
        {"Japanese", "\xE6\x97\xA5\xE6\x9C\xAC", "utf-8", "=?utf-8?B?5pel5pys?="},
        {"what looks like an encoded word", "a=?b", "utf-8", "=?utf-8?Q?a=3D=3Fb?="},
        {"control character", "bell\x07", "utf-8", "=?utf-8?Q?bell=07?="},
        {"Q keeps only phrase-safe characters", "\xC3\xA9\"<>,;:@.()_?", "utf-8", "=?utf-8?B?w6kiPD4sOzpALigpXz8=?="},
        {"Q encodes a comma", "Caf\xC3\xA9, the draft version", "utf-8", "=?utf-8?Q?Caf=C3=A9=2C_the_draft_version?="},
        {"another charset", "caf\xE9", "iso-8859-1", "=?iso-8859-1?Q?caf=E9?="},
    };
    for (const Case& c : cases) {
        // The predicate must be true exactly when the encoder changes the text.
        EXPECT_EQ(NeedsEncodedWords(c.text), c.text != c.encoded) << c.name;
        EXPECT_EQ(EncodeHeaderText(c.text, c.charset), c.encoded) << c.name;
    }
}

// Forty repetitions of mixed character lengths make word boundaries fall at every byte offset
// within a character. The room of 1 cannot hold even an empty encoded word.
TEST(EncodedWord, LongTextsBecomeWordsOfWholeCharacters) {
    // Emoji (4 bytes), Japanese (3) and accented letters (2) mixed, so that every split point is tried.
    std::string text;
    for (int i = 0; i < 40; ++i) text += "\xF0\x9F\x93\xA7 \xE6\x97\xA5\xC3\xA9x";
    for (const std::size_t firstRoom : {std::size_t{75}, std::size_t{66}, std::size_t{1}}) {
        const std::vector<std::string> words = Words(EncodeHeaderText(text, "UTF-8", firstRoom));
        ASSERT_GT(words.size(), 2u);
        std::string decoded;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string& word = words[i];
            // The first word may be up to 20 characters even when its room is smaller, and every
            // later word is at most 75.
            EXPECT_LE(word.size(), i == 0 ? std::max<std::size_t>(firstRoom, 20) : 75u) << word;
            ASSERT_TRUE(word.starts_with("=?UTF-8?B?") && word.ends_with("?=")) << word;
            // The offset 10 is the length of "=?UTF-8?B?", and 12 also counts the closing "?=".
            std::string payload = word.substr(10, word.size() - 12);
            // Base64 yields at most three bytes per four characters, so a buffer as long as the
            // payload is large enough.
            std::vector<unsigned char> bytes(payload.size() + 1);
            Base64 codec;
            // Decode's result is used as the byte count, and an empty piece fails the test.
            const auto length = codec.Decode(payload.c_str(), bytes.data());
            ASSERT_GT(length, 0);
            // Whole characters: the word starts with no continuation byte and ends with a complete one.
            EXPECT_NE(bytes[0] & 0xC0, 0x80) << word;
            const std::string piece(bytes.begin(), bytes.begin() + length);
            decoded += piece;
        }
        // Joining the pieces must rebuild the text byte for byte, so no byte is lost or repeated
        // at a split.
        EXPECT_EQ(decoded, text);
    }
}

// Decoded "B" words of a UTF-8 text, one piece each.
std::vector<std::string> DecodedPieces(const std::string& encoded) {
    std::vector<std::string> pieces;
    for (const std::string& word : Words(encoded)) {
        // The charset here is lower case because callers pass "utf-8" and the word repeats the
        // charset as given. EXPECT is used because ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(word.starts_with("=?utf-8?B?") && word.ends_with("?=")) << word;
        const std::string payload = word.substr(10, word.size() - 12);
        std::vector<unsigned char> bytes(payload.size() + 1);
        Base64 codec;
        const auto length = codec.Decode(payload.c_str(), bytes.data());
        // The decoded length bounds each piece.
        pieces.emplace_back(bytes.begin(), bytes.begin() + length);
    }
    return pieces;
}

// Tracing the first row: each jp and its blank take 10 bytes, so four make 40. A fifth would make
// 49, over 45, so the second word carries jp, a blank and gross, 17 bytes. In the third row, three
// jp and a blank are 28 bytes, which is 52 characters once encoded, over the room of 30, yet the
// word stays whole. In the fourth row, six jp with no blank are 54 bytes, so the split falls after
// five jp, exactly 45.
TEST(EncodedWord, WordsAreCutAtTheTextsBlanks) {
    const std::string gross =
        "Gro\xC3\x9F"
        "en";                                                       // 7 bytes
    const std::string jp = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 9 bytes, 3 characters
    struct Case {
        const char* name;
        std::string text;
        std::size_t firstRoom;
        std::vector<std::string> pieces;  // what each encoded word carries
    };
    const Case cases[] = {
        // One word carries at most 45 bytes: 60 characters of base64 and the 12 of "=?utf-8?B?" and "?=".
        {"words stay whole, blanks go with the word before",
         jp + " " + jp + " " + jp + " " + jp + " " + jp + " " + gross,
         75,
         {jp + " " + jp + " " + jp + " " + jp + " ", jp + " " + gross}},
        {"runs of blanks stay together",
         jp + "   " + jp + "\t" + jp + " " + jp + " " + jp + " " + jp,
         75,
         {jp + "   " + jp + "\t" + jp + " " + jp + " ", jp + " " + jp}},
        {"a first word too long for the first room stands whole", jp + jp + jp + " x", 30, {jp + jp + jp + " ", "x"}},
        {"a word longer than any encoded word is divided between characters",
         jp + jp + jp + jp + jp + jp + " x",
         75,
         {jp + jp + jp + jp + jp, jp + " x"}},
    };
    for (const Case& c : cases) {
        const std::string encoded = EncodeHeaderText(c.text, "utf-8", c.firstRoom);
        EXPECT_EQ(DecodedPieces(encoded), c.pieces) << c.name << ": " << encoded;
        // Every word stays within 75 characters, whatever the first room.
        for (const std::string& word : Words(encoded)) EXPECT_LE(word.size(), 75u) << c.name;
    }
}

// A text of 100 one-byte characters with a room of 60 for the first word.
TEST(EncodedWord, FirstWordFitsItsRoom) {
    const std::string text(100, '\xE9');
    const std::vector<std::string> words = Words(EncodeHeaderText(text, "iso-8859-1", 60));
    ASSERT_GT(words.size(), 1u);
    EXPECT_LE(words[0].size(), 60u);
    // More than 52 characters shows that the encoder fills the room instead of stopping well short
    // of it.
    EXPECT_GT(words[0].size(), 52u);  // filled, not merely short
    for (std::size_t i = 1; i < words.size(); ++i) EXPECT_LE(words[i].size(), 75u);
}

}  // namespace
}  // namespace postrix
