// Base64 in lines, fed in pieces: the lines must be those of the whole input encoded at once, wherever
// the pieces are cut.
#include "postrix/codec/base64lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "postrix/codec/base64.h"

namespace postrix {
namespace {

// The whole input cut into lines first, each encoded on its own: the form an attachment part has.
std::string WholeLines(const std::vector<unsigned char>& bytes, std::size_t perLine) {
    Base64 codec;
    std::string text;
    std::size_t at = 0;
    for (; bytes.size() - at >= perLine; at += perLine) {
        text += codec.Encode(bytes.data() + at, static_cast<std::int32_t>(perLine)) + "\r\n";
    }
    if (at < bytes.size()) text += codec.Encode(bytes.data() + at, static_cast<std::int32_t>(bytes.size() - at));
    return text + "\r\n";
}

std::string Pieces(const std::vector<unsigned char>& bytes, std::size_t perLine, std::size_t piece) {
    Base64LineEncoder encoder(perLine);
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        encoder.Feed(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)), text);
    }
    encoder.Finish(text);
    return text;
}

TEST(Base64LineEncoder, AnyPiecesGiveTheLinesOfTheWholeInput) {
    std::mt19937 random(7);
    for (const std::size_t perLine : {54, 57, 3}) {
        // Sizes around whole lines, where a piece may end a line, end just short of one or start the next.
        for (std::size_t lines = 0; lines <= 3; ++lines) {
            for (std::size_t size = lines * perLine > 2 ? lines * perLine - 2 : 0; size <= lines * perLine + 2;
                 ++size) {
                std::vector<unsigned char> bytes(size);
                for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
                const std::string expected = WholeLines(bytes, perLine);
                EXPECT_EQ(Base64LineEncoder::EncodedSize(size, perLine), expected.size()) << size;
                for (std::size_t piece = 1; piece <= size + 1; ++piece) {
                    ASSERT_EQ(Pieces(bytes, perLine, piece), expected)
                        << size << " bytes, " << perLine << " a line, pieces of " << piece;
                }
            }
        }
    }
}

TEST(Base64LineEncoder, LinesOfAnAttachmentPart) {
    // One full line of 72 characters, then the (empty) line of what remains.
    const std::vector<unsigned char> line(54, 0xFF);
    EXPECT_EQ(Pieces(line, 54, 10), std::string(72, '/') + "\r\n\r\n");
    const std::vector<unsigned char> lineAndOne(55, 0xFF);
    EXPECT_EQ(Pieces(lineAndOne, 54, 54), std::string(72, '/') + "\r\n/w==\r\n");
    EXPECT_EQ(Pieces({}, 54, 1), "\r\n");
}

TEST(Base64LineEncoder, FinishStartsAFreshStream) {
    Base64LineEncoder encoder;
    std::string text;
    const unsigned char a[] = {'a'};
    encoder.Feed(a, text);
    encoder.Finish(text);
    encoder.Feed(a, text);
    encoder.Finish(text);
    EXPECT_EQ(text, "YQ==\r\nYQ==\r\n");
}

}  // namespace
}  // namespace postrix
