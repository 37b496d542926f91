// The reply reader on its own: replies framed as RFC 5321 section 4.2 has them however the bytes arrive,
// what follows a reply kept for the next, and every way a reply can fail to come whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "postrix/smtp/reply.h"
#include "postrix/smtp/replyreader.h"
#include "support/scriptedtransport.h"

namespace postrix {
namespace {

using testing::ScriptedFailure;
using testing::ScriptedTransport;

// How the read after the last complete reply ends.
enum class End {
    Silence,  // nothing more comes: the read times out
    Closed,   // the server closes the connection after its last byte
    TooLong,  // the reply passes the size limit
};

struct ReaderCase {
    const char* name;
    std::string stream;                             // every byte the server sends
    std::vector<std::vector<std::string>> replies;  // the lines of each complete reply, in order
    End end;
    bool withinReply;                       // the failing read came in the middle of a reply
    std::vector<std::string> partialLines;  // lines of the unfinished reply shown before the failure (for
                                            // an over-long reply: as many of the stream's as were read)
};

std::string Repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

const std::string kOverLongLine = "250-" + std::string(ReplyReader::kMaxReplySize, 'x') + "\r\n";

// clang-format off
const ReaderCase kCases[] = {
    {"one line", "250 ok\r\n", {{"250 ok"}}, End::Silence, false, {}},
    {"several lines", "250-mx.example\r\n250-SIZE 10\r\n250 HELP\r\n", {{"250-mx.example", "250-SIZE 10", "250 HELP"}},
     End::Silence, false, {}},
    {"bare LF ends lines too", "250-a\n250-b\r\n250 c\n", {{"250-a", "250-b", "250 c"}}, End::Silence, false, {}},
    {"only the CR of CR LF is taken off", "250 a\r\r\n", {{"250 a\r"}}, End::Silence, false, {}},
    {"code alone", "250\r\n", {{"250"}}, End::Silence, false, {}},
    {"continued with nothing after the hyphen", "250-\r\n250 ok\r\n", {{"250-", "250 ok"}}, End::Silence, false, {}},
    {"empty line is a reply", "\r\n", {{""}}, End::Silence, false, {}},
    {"the reply after it is kept, not lost", "220-a\r\n220 b\r\n250 next\r\n354 go\r\n",
     {{"220-a", "220 b"}, {"250 next"}, {"354 go"}}, End::Silence, false, {}},
    {"not SMTP at all", "HTTP/1.1 400 Bad Request\r\n", {{"HTTP/1.1 400 Bad Request"}}, End::Silence, false, {}},
    {"binary garbage", std::string("\x01\x1b[2J\xff\0zz\r\n", 11), {{std::string("\x01\x1b[2J\xff\0zz", 9)}},
     End::Silence, false, {}},
    {"nothing at all", "", {}, End::Silence, false, {}},
    {"closed with nothing said", "", {}, End::Closed, false, {}},
    {"closed after a reply", "221 bye\r\n", {{"221 bye"}}, End::Closed, false, {}},
    {"closed within a reply", "220-part\r\n220 no e", {}, End::Closed, true, {"220-part"}},
    {"silent within a reply", "250-part\r\n", {}, End::Silence, true, {"250-part"}},
    {"over-long line", kOverLongLine, {}, End::TooLong, true, {kOverLongLine.substr(0, kOverLongLine.size() - 2)}},
    {"endless continuation", Repeated("250-still going on\r\n", 5000), {}, End::TooLong, true,
     std::vector<std::string>(5000, "250-still going on")},
};
// clang-format on

struct Outcome {
    std::vector<SmtpReply> replies;
    ReplyReadFailure failure;
    std::vector<std::string> shown;  // every line handed to the sink
};

// Reads replies until one fails; the transport hands out `pieceSize` bytes a read.
Outcome ReadAll(const ReaderCase& c, std::size_t pieceSize) {
    ScriptedFailure failure;
    if (c.end == End::Closed) {
        // Open is operation 0; the reads that deliver the stream follow; the one after them finds it closed.
        failure.operation = 1 + (c.stream.size() + pieceSize - 1) / pieceSize;
        failure.status = IoStatus::Closed;
    }
    ScriptedTransport transport({c.stream}, pieceSize, false, failure);
    transport.Open("mx.example", 25, std::chrono::seconds(1));
    Outcome outcome;
    ReplyReader reader;
    for (;;) {
        auto read = reader.Read(transport, std::chrono::milliseconds(0),
                                [&](std::string_view line) { outcome.shown.emplace_back(line); });
        if (auto* failed = std::get_if<ReplyReadFailure>(&read)) {
            outcome.failure = *failed;
            EXPECT_EQ(reader.Kept(), 0u) << "a failed read keeps nothing";
            return outcome;
        }
        outcome.replies.push_back(std::get<SmtpReply>(std::move(read)));
    }
}

TEST(ReplyReader, ReadsWholeRepliesHoweverTheBytesArrive) {
    for (const ReaderCase& c : kCases) {
        // Every piece size up to past the whole for the short streams; a few for the long ones, whose
        // scripted server would take too long handing them out a byte at a time.
        std::vector<std::size_t> pieceSizes{13, 1024, 70000};
        if (c.stream.size() < 200) {
            pieceSizes.clear();
            for (std::size_t size = 1; size <= c.stream.size() + 1; ++size) pieceSizes.push_back(size);
        }
        for (const std::size_t pieceSize : pieceSizes) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(pieceSize));
            const Outcome outcome = ReadAll(c, pieceSize);
            ASSERT_EQ(outcome.replies.size(), c.replies.size());
            std::vector<std::string> shown;
            for (std::size_t i = 0; i < c.replies.size(); ++i) {
                EXPECT_EQ(outcome.replies[i].lines, c.replies[i]);
                EXPECT_EQ(outcome.replies[i].code, SmtpReply::FromLines(c.replies[i]).code);
                shown.insert(shown.end(), c.replies[i].begin(), c.replies[i].end());
            }
            if (c.end == End::TooLong) {
                // The lines read before the reply passed the limit: no more than the limit and one piece hold.
                const std::size_t read = std::min(outcome.shown.size(), c.partialLines.size());
                shown.insert(shown.end(), c.partialLines.begin(), c.partialLines.begin() + static_cast<long>(read));
                std::size_t bytes = 0;
                for (const std::string& line : outcome.shown) bytes += line.size() + 2;
                EXPECT_LE(bytes, ReplyReader::kMaxReplySize + pieceSize);
            } else {
                shown.insert(shown.end(), c.partialLines.begin(), c.partialLines.end());
            }
            EXPECT_EQ(outcome.shown, shown);
            const IoStatus status = c.end == End::Silence  ? IoStatus::TimedOut
                                    : c.end == End::Closed ? IoStatus::Closed
                                                           : IoStatus::Ok;
            EXPECT_EQ(outcome.failure.io.status, status);
            EXPECT_EQ(outcome.failure.tooLong, c.end == End::TooLong);
            EXPECT_EQ(outcome.failure.withinReply, c.withinReply);
        }
    }
}

// After the 220 to STARTTLS the client must see bytes that came with it (RFC 3207 section 6); a new
// connection must not see those of the last one.
TEST(ReplyReader, KeepsWhatFollowsAReplyUntilDiscardedOrPreparedAgain) {
    ScriptedTransport transport({"220 go ahead\r\n250 injected\r\n"}, 4096);
    transport.Open("mx.example", 25, std::chrono::seconds(1));
    ReplyReader reader;
    ASSERT_TRUE(reader.Prepare());
    auto read = reader.Read(transport, std::chrono::milliseconds(0));
    ASSERT_TRUE(std::holds_alternative<SmtpReply>(read));
    EXPECT_EQ(std::get<SmtpReply>(read).code, 220);
    EXPECT_EQ(reader.Kept(), std::string("250 injected\r\n").size());

    ASSERT_TRUE(reader.Prepare());
    EXPECT_EQ(reader.Kept(), 0u);
    EXPECT_TRUE(std::holds_alternative<ReplyReadFailure>(reader.Read(transport, std::chrono::milliseconds(0))))
        << "the kept reply came back after Prepare";

    ScriptedTransport again({"220 a\r\n250 b\r\n"}, 4096);
    again.Open("mx.example", 25, std::chrono::seconds(1));
    ASSERT_TRUE(std::holds_alternative<SmtpReply>(reader.Read(again, std::chrono::milliseconds(0))));
    EXPECT_NE(reader.Kept(), 0u);
    reader.Discard();
    EXPECT_EQ(reader.Kept(), 0u);
    reader.Release();
    EXPECT_FALSE(reader.Prepared());
}

TEST(SmtpReply, CodeTextAndWhetherItIsSmtpAtAll) {
    struct Case {
        std::vector<std::string> lines;
        int code;
        std::string text;
        bool hasReplyCode;
    };
    const Case cases[] = {
        {{"250 ok"}, 250, "250 ok", true},
        {{"250-mx", "250 SIZE 10"}, 250, "250-mx\n250 SIZE 10", true},
        {{"550garbage"}, 550, "550garbage", true},
        {{"000 odd"}, 0, "000 odd", true},
        {{"2"}, 2, "2", false},
        {{" 25 x"}, 25, " 25 x", false},
        {{"HTTP/1.1 400 Bad Request"}, 0, "HTTP/1.1 400 Bad Request", false},
        {{""}, 0, "", false},
        {{}, 0, "", false},
    };
    for (const Case& c : cases) {
        const SmtpReply reply = SmtpReply::FromLines(c.lines);
        EXPECT_EQ(reply.code, c.code) << c.text;
        EXPECT_EQ(reply.Text(), c.text);
        EXPECT_EQ(reply.HasReplyCode(), c.hasReplyCode) << c.text;
    }
}

}  // namespace
}  // namespace postrix
