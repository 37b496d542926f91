// Dot handling of message data (RFC 5321 section 4.5.2) and the reading of reply codes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "postrix/mail/mailmessage.h"
#include "postrix/smtp/client.h"
#include "postrix/smtp/data.h"
#include "postrix/smtp/reply.h"

namespace postrix {
namespace {

struct EscapeCase {
    const char* name;
    std::string in;
    std::string out;
};

const EscapeCase kEscapeCases[] = {
    {"empty", "", ""},
    {"plain lines unchanged", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
    {"no final line end is not added", "one\r\ntwo", "one\r\ntwo"},
    {"lone dot first line", ".\r\ntext\r\n", "..\r\ntext\r\n"},
    {"two lone-dot lines in a row", "a\r\n.\r\n.\r\nb\r\n", "a\r\n..\r\n..\r\nb\r\n"},
    {"line starting with dot and more", "a\r\n.hidden\r\n", "a\r\n..hidden\r\n"},
    {"dot first byte with more", ".x", "..x"},
    {"dots inside a line untouched", "a.b.\r\n", "a.b.\r\n"},
    {"double dot line gets a third", "..\r\n", "...\r\n"},
    {"bare LF becomes CR LF", "a\nb\n", "a\r\nb\r\n"},
    {"bare CR becomes CR LF", "a\rb\r", "a\r\nb\r\n"},
    {"LF CR is two line ends", "a\n\rb", "a\r\n\r\nb"},
    {"CR CR LF", "a\r\r\nb", "a\r\n\r\nb"},
    {"bare CR inside a line that ends in CR LF", "ab\r.c\r\n.d\r\n", "ab\r\n..c\r\n..d\r\n"},
    {"smuggling with bare LF dot", "a\n.\nMAIL FROM:<x>\n", "a\r\n..\r\nMAIL FROM:<x>\r\n"},
    {"smuggling with bare LF dot CR LF", "a\n.\r\nRCPT", "a\r\n..\r\nRCPT"},
    {"smuggling with CR LF dot LF", "a\r\n.\nb", "a\r\n..\r\nb"},
    {"dot after bare CR", "a\r.x", "a\r\n..x"},
    {"lone dot at the very end", "a\r\n.", "a\r\n.."},
    {"trailing bare CR", "a\r", "a\r\n"},
    {"NUL and high bytes kept", std::string("a\0\xff\r\n", 5), std::string("a\0\xff\r\n", 5)},
};

TEST(EscapeData, FollowsRfc5321DotHandling) {
    for (const auto& c : kEscapeCases) {
        EXPECT_EQ(EscapeData(c.in), c.out) << c.name;
    }
}

// The client escapes while it sends, slice by slice; a slice boundary may fall anywhere, including between
// the CR and the LF of a pair or right before a dot.
TEST(DotEscaper, AnySliceSizeGivesTheWholeTextResult) {
    for (const auto& c : kEscapeCases) {
        for (std::size_t slice = 1; slice <= c.in.size() + 1; ++slice) {
            DotEscaper escaper;
            std::string out;
            for (std::size_t at = 0; at < c.in.size(); at += slice)
                escaper.Feed(std::string_view(c.in).substr(at, slice), out);
            escaper.Finish(out);
            EXPECT_EQ(out, c.out) << c.name << ", slices of " << slice;
        }
    }
}

// Counting walks the same states as escaping: the counts of the slices add up to the bytes written.
TEST(DotEscaper, CountIsTheSizeOfTheEscapedText) {
    for (const auto& c : kEscapeCases) {
        for (std::size_t slice = 1; slice <= c.in.size() + 1; ++slice) {
            DotEscaper escaper;
            std::uint64_t count = 0;
            for (std::size_t at = 0; at < c.in.size(); at += slice) {
                count += escaper.Count(std::string_view(c.in).substr(at, slice));
            }
            count += escaper.FinishCount();
            EXPECT_EQ(count, c.out.size()) << c.name << ", slices of " << slice;
        }
    }
}

// Byte by byte, the plain way: the reference for the escaper's word-at-a-time search.
std::string ReferenceEscape(std::string_view text) {
    std::string out;
    bool lineStart = true;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
            out += "\r\n";
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.') out += '.';
        out += c;
        lineStart = false;
    }
    return out;
}

// Texts of the bytes that matter, cut into slices of sizes around a round slice size, so that a slice ends
// after a CR, between CR and LF, after a line end before a dot, and inside a line; line breaks fall at every
// place in the eight bytes the search tests at once.
TEST(DotEscaper, SlicesAroundPieceSizesGiveTheReferenceResult) {
    std::mt19937 random(9);
    const std::string alphabet = "ab.\r\n";
    for (const std::size_t size : {1022, 1023, 1024, 1025, 1026, 3 * 1024 + 5}) {
        for (const std::size_t lineLength : {1, 3, 8, 9, 70}) {
            std::string text(size, 'x');
            for (char& c : text) {
                c = random() % lineLength == 0 ? alphabet[2 + random() % 3] : alphabet[random() % 2];
            }
            const std::string expected = ReferenceEscape(text);
            ASSERT_EQ(EscapeData(text), expected);
            for (const std::size_t slice : {1022, 1023, 1024, 1025, 1026, 1, 7}) {
                DotEscaper escaper;
                std::string out;
                for (std::size_t at = 0; at < text.size(); at += slice) {
                    escaper.Feed(std::string_view(text).substr(at, slice), out);
                }
                escaper.Finish(out);
                ASSERT_EQ(out, expected) << size << " bytes, lines of about " << lineLength << ", slices of " << slice;
            }
        }
    }
}

TEST(DotEscaper, FinishStartsAFreshText) {
    DotEscaper escaper;
    std::string out;
    escaper.Feed("a\r", out);
    escaper.Finish(out);
    escaper.Feed(".b", out);
    escaper.Finish(out);
    EXPECT_EQ(out, "a\r\n..b");
}

TEST(EscapeBody, LeavesTheMessageBodyAlone) {
    MailMessage message;
    message.bodyText = ".\r\nx\n";
    EXPECT_EQ(SmtpClient::EscapeBody(message), "..\r\nx\r\n");
    EXPECT_EQ(message.bodyText, ".\r\nx\n");
}

// The data goes out in pieces of about DataChunks::kDataChunk bytes: together they must be the two texts
// escaped each on its own, whatever falls on a slice boundary, and no piece may grow without bound.
TEST(DataChunks, PiecesAreTheEscapedHeaderAndBodyAndStayBounded) {
    constexpr std::size_t kChunk = DataChunks::kDataChunk;
    struct Case {
        const char* name;
        std::string header;
        std::string body;
        std::size_t fullPieces;    // pieces handed out before the last
        std::size_t lineEndAdded;  // the CR LF the end of data puts before "." CR LF, if any
    };
    std::string crLfAcrossSlices(kChunk - 1, 'a');
    crLfAcrossSlices += "\r\n.after\r\n";
    std::string dotLines;
    for (std::size_t i = 0; i < kChunk; ++i) dotLines += ".\n";
    const Case cases[] = {
        {"ordinary message: one write", "From: a\r\n\r\n", "hello\r\n.\r\n", 0, 0},
        {"empty", "", "", 0, 0},
        // Each text is escaped on its own: the header's last CR is a line end of its own, and the body's
        // first byte starts a line.
        {"header ends in a bare CR", "Subject: x\r", "\nbody", 0, 2},
        {"header without a line end", "Subject: x", ".body", 0, 2},
        {"body ends in a bare CR", "", "end\r", 0, 0},
        {"CR LF split between slices", "H: v\r\n\r\n", crLfAcrossSlices, 1, 0},
        {"body that doubles in size", "", dotLines, 1, 0},
        {"large body", "H: v\r\n\r\n", std::string(5 * kChunk + 17, 'x'), 5, 2},
    };
    for (const Case& c : cases) {
        DataChunks data(c.header, c.body);
        std::string joined;
        std::size_t fullPieces = 0;
        while (data.Fill()) {
            EXPECT_GE(data.Piece().size(), kChunk) << c.name;
            EXPECT_LT(data.Piece().size(), 3 * kChunk) << c.name;
            joined += data.Piece();
            data.Piece().clear();
            ++fullPieces;
        }
        joined += data.Piece();
        EXPECT_EQ(fullPieces, c.fullPieces) << c.name;
        EXPECT_EQ(joined, EscapeData(c.header) + EscapeData(c.body)) << c.name;
        EXPECT_EQ(joined.size() + c.lineEndAdded, DataSize(c.header, c.body)) << c.name;
        EXPECT_FALSE(data.Fill()) << c.name << ": more after the end";
    }
}

// A body whose pieces say, each as a source may, that dot handling leaves them unchanged.
class PiecesSource final : public BodySource {
public:
    struct Piece {
        std::string text;
        bool asData;
    };
    explicit PiecesSource(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}
    bool Next(std::string& out) override {
        bool asData = false;
        return NextForData(out, asData);
    }
    bool NextForData(std::string& out, bool& asData) override {
        asData = false;
        if (at_ == pieces_.size()) return false;
        out += pieces_[at_].text;
        asData = pieces_[at_].asData;
        return ++at_ < pieces_.size();
    }

private:
    std::vector<PiecesSource::Piece> pieces_;
    std::size_t at_ = 0;
};

// Pieces that are data as they stand go on unescaped, and the escaping of the pieces around them goes on
// as if they had been escaped: a line they end lets the next piece's "." be doubled, and a CR held from the
// piece before them is still ended.
TEST(DataChunks, PiecesThatAreDataGoOnAsTheyAre) {
    constexpr std::size_t kChunk = DataChunks::kDataChunk;
    struct Case {
        const char* name;
        std::vector<PiecesSource::Piece> pieces;
    };
    // clang-format off
    const Case cases[] = {
        {"data, then a dot at a line start", {{"one\r\n", true}, {".two\n", false}}},
        {"data ending inside a line, then a dot", {{"one", true}, {".two\n", false}}},
        {"a CR held before data", {{"one\r", false}, {"two\r\n", true}, {".", false}}},
        {"data after data", {{"a\r\nb", true}, {"c\r\nd\r\n", true}, {"\n.", false}}},
        {"data filling chunks", {{std::string(kChunk, 'x') + "\r\n", true}, {".\r\n", false},
                                 {std::string(kChunk + 5, 'y'), true}, {std::string(3, 'z'), true}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string body;
        for (const PiecesSource::Piece& piece : c.pieces) body += piece.text;
        PiecesSource source(c.pieces);
        const std::string header = "H: v\r\n\r\n";
        DataChunks data(header, source);
        std::string joined;
        for (bool more = true; more;) {
            more = data.Fill();
            joined += data.Piece();
            data.Piece().clear();
        }
        EXPECT_FALSE(data.Failed()) << c.name;
        EXPECT_EQ(joined, EscapeData(header) + EscapeData(body)) << c.name;
        EXPECT_EQ(data.End(), EndOfData(header, body)) << c.name;
    }
}

struct CodeCase {
    const char* line;
    bool numbered;
    int code;
};

TEST(ScanReplyCode, ReadsLikeAPercentDScanOfThreeCharacters) {
    const CodeCase cases[] = {
        {"250 ok", true, 250}, {"2", true, 2},       {"25", true, 25}, {"2500 x", true, 250}, {" 25", true, 25},
        {"+25", true, 25},     {"-25", true, -25},   {"\t2", true, 2}, {"abc", false, 0},     {"", false, 0},
        {"-", false, 0},       {"   250", false, 0}, {"2a5", true, 2}, {"x250", false, 0},    {"250-more", true, 250},
    };
    for (const auto& c : cases) {
        int code = 777;
        EXPECT_EQ(ScanReplyCode(c.line, code), c.numbered) << '"' << c.line << '"';
        EXPECT_EQ(code, c.numbered ? c.code : 777) << '"' << c.line << '"';
    }
}

}  // namespace
}  // namespace postrix
