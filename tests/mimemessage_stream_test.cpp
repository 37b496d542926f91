// A MIME message whose attachments are read while its body is handed out (MimeMessage::OpenBody): the same
// bytes as the composed bodyText at every size around the blocks it reads, the data size measured ahead
// exactly, and a file that changes while it is read failing the body.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "postrix/mail/mimemessage.h"
#include "postrix/smtp/data.h"
#include "postrix/text/lineends.h"
#include "support/tempdirectory.h"

namespace postrix {
namespace {

constexpr std::size_t kBlock = 54 * 1024;  // what the attachment's source reads at a time

std::string Drain(BodySource& body) {
    std::string all;
    while (body.Next(all)) {}
    return all;
}

void Fill(MimeMessage& message, std::string text, const std::vector<std::string>& paths) {
    message.sender = "me@example.com";
    message.subject = "Files";
    message.messageId = "<fixed@example.com>";
    message.bodyText = std::move(text);
    message.AppendRecipient("you@example.org", "", RecipientKind::To);
    for (const std::string& path : paths) message.AddPart(path, ApplicationOctetStream, "", 0, true);
}

std::string RandomBytes(std::size_t size, std::mt19937& random) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

class StreamedBody : public ::testing::Test {
protected:
    testing::TempDirectory temp_;
};

TEST_F(StreamedBody, SameBytesAsTheComposedBodyAndMeasuredExactly) {
    std::mt19937 random(5);
    std::vector<std::size_t> sizes = {0, 1, 53, 54, 55};
    for (std::size_t blocks = 1; blocks <= 2; ++blocks) {
        for (std::size_t size = blocks * kBlock - 2; size <= blocks * kBlock + 2; ++size) sizes.push_back(size);
    }
    const std::string texts[] = {"", "Files.", ".\r\nLines with dots\r\n.\r\n", "caf\xC3\xA9\n"};
    for (const std::size_t size : sizes) {
        const std::string path = temp_.Write("file.bin", RandomBytes(size, random));
        const std::string second = temp_.Write("second.txt", ".\r\n.\r\nnot ended");
        for (const std::string& text : texts) {
            MimeMessage composed;
            Fill(composed, text, {path, second});
            composed.Compose();

            MimeMessage streamed;
            Fill(streamed, text, {path, second});
            streamed.ComposeForStreaming();
            EXPECT_EQ(streamed.bodyText, "") << "nothing held whole";
            const std::string header = streamed.headerText;
            EXPECT_EQ(header.substr(header.find("\r\nSubject")),
                      composed.headerText.substr(composed.headerText.find("\r\nSubject")));
            ASSERT_EQ(Drain(*streamed.OpenBody()), composed.bodyText) << size << " bytes, text \"" << text << "\"";

            DataMeasure measure;
            const auto body = streamed.OpenBody();
            ASSERT_TRUE(MeasureData(header, *body, measure));
            EXPECT_EQ(measure.size, DataSize(header, composed.bodyText)) << size;
            EXPECT_FALSE(measure.eightBit);
        }
    }
}

TEST_F(StreamedBody, MissingFileIsLeftOutOrFails) {
    const std::string missing = temp_.Path() + "/missing.bin";
    const std::string present = temp_.Write("present.bin", "data");
    for (const bool wholeFilesOnly : {false, true}) {
        MimeMessage composed;
        Fill(composed, "Text.", {missing, present});
        composed.Compose();
        MimeMessage streamed;
        streamed.wholeFilesOnly = wholeFilesOnly;
        Fill(streamed, "Text.", {missing, present});
        streamed.ComposeForStreaming();
        const auto body = streamed.OpenBody();
        const std::string bytes = Drain(*body);
        if (!wholeFilesOnly) {
            EXPECT_EQ(bytes, composed.bodyText);
            EXPECT_EQ(body->GetFault(), BodySource::Fault::None);
        } else {
            EXPECT_EQ(body->GetFault(), BodySource::Fault::Missing);
            EXPECT_EQ(body->Problem(),
                      "cannot attach " + missing + ": it could no longer be opened (No such file or directory)");
        }
    }
}

// Another process truncates or extends the file once its first block has been read.
TEST_F(StreamedBody, FileChangedWhileReadFailsTheBody) {
    struct Case {
        const char* name;
        std::size_t newSize;
        std::string problem;
    };
    const std::size_t size = 3 * kBlock;
    const std::string path = temp_.Path() + "/big.bin";
    const Case cases[] = {
        {"truncated", kBlock + 10,
         "cannot attach " + path + ": it changed while it was sent (165888 bytes when opened, 55306 read)"},
        {"truncated to nothing", 0,
         "cannot attach " + path + ": it changed while it was sent (165888 bytes when opened, 55296 read)"},
        {"grown", 4 * kBlock,
         "cannot attach " + path + ": it changed while it was sent (165888 bytes when opened, 221184 read)"},
    };
    for (const Case& c : cases) {
        temp_.Write("big.bin", std::string(size, 'z'));
        MimeMessage message;
        Fill(message, "Text.", {path});
        message.ComposeForStreaming();
        const auto body = message.OpenBody();
        std::string out;
        // Up to the first block of the file's base64.
        while (out.find("enp6enp6") == std::string::npos) ASSERT_TRUE(body->Next(out)) << c.name;
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.newSize)), 0);
        while (body->Next(out)) {}
        EXPECT_EQ(body->GetFault(), BodySource::Fault::Unreadable) << c.name;
        EXPECT_EQ(body->Problem(), c.problem) << c.name;
    }
}

// A text read from a file while the body is handed out gives the bytes of the same text, its line ends made
// CR LF, composed from bodyText: 7bit or quoted-printable, wrapped or not, with or without attachments, at
// sizes around the blocks it is read in, a CR LF cut by a block's end included; measured and sent as data,
// the same data.
TEST_F(StreamedBody, TextFromAFileIsTheComposedText) {
    constexpr std::size_t kTextBlock = 64 * 1024;
    std::mt19937 random(8);
    const auto text = [&random](std::size_t size, std::string_view alphabet) {
        std::string t(size, ' ');
        for (char& c : t) c = alphabet[random() % alphabet.size()];
        return t;
    };
    std::vector<std::string> texts = {"",
                                      "one line",
                                      "lines\nwith LF\rand CR\r\n",
                                      ".\n.dot\n",
                                      "\r.dot after a CR\r\n..\r.\n",
                                      "caf\xC3\xA9 \n",
                                      "Latin-1 caf\xE9 caf\xE9 caf\xE9 caf\xE9 caf\xE9\n",
                                      std::string("NUL \0 goes quoted-printable\n", 29)};
    for (const std::size_t size : {kTextBlock - 1, kTextBlock, kTextBlock + 1, 2 * kTextBlock + 2}) {
        texts.push_back(text(size, "abc de\n"));                // short lines, LF
        texts.push_back(text(size, "abcdefgh  \r\n."));         // CR LF, dots, long lines
        texts.push_back(text(size, "ab \xC3\xA9\xC3\xA9 \n"));  // UTF-8: quoted-printable
        texts.push_back(std::string(size - 1, 'x') + "\r\n");   // one long line, CR LF across blocks
        texts.push_back(text(size, "a.b .\n\r") + "\n");        // dots after bare line ends, ends a line
        texts.push_back(text(size, "ab \xE9\xE9 \n"));          // not UTF-8: wrapped by bytes
        texts.push_back(std::string(size - 1, 'x') + "\r.dot after a bare CR cut by the block\n");
        texts.push_back(std::string(size - 1, 'y') + "\n.dot after an LF at the block's end\r");
        texts.push_back(text(size, "aaaa bbbb .cc\n"));  // wrapped pieces that begin with "."
        std::string dotted;  // short lines that all begin with ".", one at the start of each block
        while (dotted.size() < size) dotted += "." + std::string(62, 'd') + "\n";
        texts.push_back(dotted);
    }
    const std::string attachment = temp_.Write("a.bin", "attached");
    for (const std::string& t : texts) {
        const std::string path = temp_.Write("text.txt", t);
        for (const std::int32_t width : {0, 20}) {
            for (const bool attach : {false, true}) {
                const std::vector<std::string> files =
                    attach ? std::vector<std::string>{attachment} : std::vector<std::string>{};
                MimeMessage composed;
                Fill(composed, WithCrLfLineEnds(t), files);
                composed.SetLineWidth(width);
                composed.Compose();

                MimeMessage streamed;
                Fill(streamed, "", files);
                streamed.bodyTextFile = path;
                streamed.SetLineWidth(width);
                streamed.ComposeForStreaming();
                const auto body = streamed.OpenBody();
                ASSERT_EQ(Drain(*body), composed.bodyText)
                    << t.size() << " bytes \"" << t.substr(0, 20) << "\", width " << width << ", attachment " << attach;
                EXPECT_EQ(body->GetFault(), BodySource::Fault::None);
                EXPECT_EQ(streamed.boundary, composed.boundary);
                DataMeasure measure;
                ASSERT_TRUE(MeasureData(streamed.headerText, *streamed.OpenBody(), measure));
                EXPECT_EQ(measure.size, DataSize(streamed.headerText, composed.bodyText));
                // As the session sends it: the pieces the text gives as data as they are go on unescaped.
                const auto sent = streamed.OpenBody();
                DataChunks data(streamed.headerText, *sent);
                std::string joined;
                for (bool more = true; more;) {
                    more = data.Fill();
                    joined += data.Piece();
                    data.Piece().clear();
                }
                EXPECT_EQ(joined, EscapeData(streamed.headerText) + EscapeData(composed.bodyText));

                // Composed in memory from the file, the same again.
                MimeMessage fromFile;
                Fill(fromFile, "", files);
                fromFile.bodyTextFile = path;
                fromFile.SetLineWidth(width);
                fromFile.Compose();
                EXPECT_EQ(fromFile.bodyText, composed.bodyText);
            }
        }
    }
}

// Wherever the text lies: at the start, inside a block, cut by a block's end, in a short last block.
TEST_F(StreamedBody, FileHoldsFindsATextWhereverItLies) {
    constexpr std::size_t kTextBlock = 64 * 1024;
    const std::string needle = "--ORVANTA_PaRt_BoUnDaRy_05151998";
    for (const std::size_t at : {std::size_t{0}, std::size_t{100}, kTextBlock - needle.size(), kTextBlock - 20,
                                 kTextBlock - 1, kTextBlock, 2 * kTextBlock - 5, 2 * kTextBlock + 3}) {
        std::string content(at, 'a');
        const std::string path = temp_.Write("holds.txt", content + needle + "b");
        EXPECT_TRUE(FileHolds(path, needle)) << "at " << at;
        temp_.Write("holds.txt", content + needle.substr(0, needle.size() - 1) + "Xb" + needle.substr(1));
        EXPECT_FALSE(FileHolds(path, needle)) << "cut short at " << at;
    }
    EXPECT_FALSE(FileHolds(temp_.Write("empty.txt", ""), needle));
    EXPECT_FALSE(FileHolds(temp_.Path() + "/missing.txt", needle));
}

// The examination that looks for the boundary sees it at the start, across a cut between blocks, or inside
// a block.
TEST_F(StreamedBody, TextFileHoldingTheBoundaryGetsAnotherOne) {
    for (const std::size_t at : {0, 64 * 1024 - 10, 70000}) {
        const std::string path = temp_.Write("text.txt", std::string(at, 'a') + "--ORVANTA_PaRt_BoUnDaRy_05151998--\n");
        MimeMessage message;
        Fill(message, "", {});
        message.bodyTextFile = path;
        message.ComposeForStreaming();
        EXPECT_TRUE(message.boundary.starts_with("ORVANTA_PaRt_BoUnDaRy_05151998_")) << at << ": " << message.boundary;
        const auto body = message.OpenBody();
        EXPECT_EQ(Drain(*body).find("--" + message.boundary + "\r\n"), 2 + message.preamble.size() + 2) << at;
    }
}

// Composing again searches the text file again only when it is no longer the file searched: one that has
// come to hold the boundary since gets another one all the same.
TEST_F(StreamedBody, TextFileSearchedAgainForTheBoundaryOnlyWhenChanged) {
    const std::string preferred = "ORVANTA_PaRt_BoUnDaRy_05151998";
    const std::string path = temp_.Write("text.txt", "Hello.\n");
    MimeMessage message;
    Fill(message, "", {});
    message.bodyTextFile = path;
    message.ComposeForStreaming();
    EXPECT_EQ(message.boundary, preferred);
    message.ComposeForStreaming();
    EXPECT_EQ(message.boundary, preferred);
    temp_.Write("text.txt", "--" + preferred + "\n");
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    message.ComposeForStreaming();
    EXPECT_TRUE(message.boundary.starts_with(preferred + "_")) << message.boundary;
}

// Facts found by a reading before the message was made stand for the file while it is the file they were
// found of, at the message's width and for its boundary; otherwise the file is examined again. (The facts
// here are marked as no ASCII text, which only a part made of them, and not of the file, can show.)
TEST_F(StreamedBody, TextFileExaminedBeforehandIsNotReadAgain) {
    struct Case {
        const char* name;
        std::uint32_t width;
        std::string_view sought;
        bool touched;  // the file written to after the reading
        bool taken;
    };
    // clang-format off
    const Case cases[] = {
        {"the same file, width and boundary", 0, MimeMessage::kDefaultBoundary, false, true},
        {"another width", 30, MimeMessage::kDefaultBoundary, false, false},
        {"another boundary", 0, "another", false, false},
        {"the file changed since", 0, MimeMessage::kDefaultBoundary, true, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        const std::string path = temp_.Write("text.txt", "Hello.\n");
        std::string why;
        std::optional<TextFileFacts> facts = ExamineTextFile(path, c.width, why, c.sought);
        ASSERT_TRUE(facts) << why;
        facts->ascii = false;
        if (c.touched) {
            const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        MimeMessage message;
        Fill(message, "", {});
        message.bodyTextFile = path;
        message.bodyTextFileFacts = facts;
        message.SetLineWidth(0);
        message.ComposeForStreaming();
        const auto body = message.OpenBody();
        const std::string bytes = Drain(*body);
        EXPECT_EQ(body->GetFault(), BodySource::Fault::None) << c.name;
        EXPECT_NE(bytes.find(c.taken ? "Content-Type: text/plain; charset=" : "Content-Type: text/plain\r\n"),
                  std::string::npos)
            << c.name << ": " << bytes;
    }
}

// The size an attachment had at the first composition is the one it must keep: a file cut after the
// message was checked fails the body, instead of going out short with a size measured afresh.
TEST_F(StreamedBody, AttachmentChangedAfterTheCompositionFailsTheBody) {
    const std::string path = temp_.Write("data.bin", std::string(1000, 'd'));
    MimeMessage message;
    Fill(message, "Text.", {path});
    message.ComposeForStreaming();
    ASSERT_EQ(::truncate(path.c_str(), 10), 0);
    message.ComposeForStreaming();  // as a client composes again before it sends
    const auto body = message.OpenBody();
    Drain(*body);
    EXPECT_EQ(body->GetFault(), BodySource::Fault::Unreadable);
    EXPECT_EQ(body->Problem(), "cannot attach " + path + ": it changed after it was checked (1000 bytes then, 10 now)");
}

// Another file of the same size put in its place, by a rename over it or as a symlink, is no longer the
// file checked: its size alone would not show it.
TEST_F(StreamedBody, AttachmentReplacedAfterTheCompositionFailsTheBody) {
    const struct {
        const char* name;
        bool symlink;
    } cases[] = {{"renamed over it", false}, {"a symlink in its place", true}};
    for (const auto& c : cases) {
        const std::string path = temp_.Write("data.bin", std::string(1000, 'd'));
        const std::string other = temp_.Write(std::string("other-") + (c.symlink ? "s" : "r"), std::string(1000, 'e'));
        MimeMessage message;
        Fill(message, "Text.", {path});
        message.ComposeForStreaming();
        if (c.symlink) {
            ASSERT_EQ(::unlink(path.c_str()), 0);
            ASSERT_EQ(::symlink(other.c_str(), path.c_str()), 0);
        } else {
            ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
        }
        message.ComposeForStreaming();  // as a client composes again before it sends
        const auto body = message.OpenBody();
        const std::string bytes = Drain(*body);
        EXPECT_EQ(body->GetFault(), BodySource::Fault::Unreadable) << c.name;
        EXPECT_EQ(body->Problem(), "cannot attach " + path + ": it was replaced or rewritten after it was checked")
            << c.name;
        EXPECT_EQ(bytes.find("ZWVl"), std::string::npos) << c.name << ": the other file's bytes went out";
        ::unlink(path.c_str());
    }
}

// A text attachment beyond ASCII that is valid UTF-8 names its charset (RFC 2046 section 4.1.2), as a
// reader would otherwise take it as US-ASCII; composed whole or streamed, the part header is the same.
TEST_F(StreamedBody, TextAttachmentInUtf8NamesItsCharset) {
    // A character cut by the end of the first block the file is read in is still a character.
    std::string longUtf8 = std::string(64 * 1024 - 1, 'a') + "\xC3\xA9\n";
    const struct {
        const char* name;
        std::string file;
        std::string contents;
        std::string contentType;
    } cases[] = {
        {"UTF-8 text", "notes.txt",
         "Gr\xC3\xBC\xC3\x9F"
         "e\n",
         "Content-Type: text/plain; charset=utf-8; file=notes.txt\r\n"},
        {"UTF-8 across a block", "long.txt", longUtf8, "Content-Type: text/plain; charset=utf-8; file=long.txt\r\n"},
        {"another text type", "table.csv", "caf\xC3\xA9;1\n",
         "Content-Type: text/csv; charset=utf-8; file=table.csv\r\n"},
        {"ASCII text", "plain.txt", "plain\n", "Content-Type: text/plain; file=plain.txt\r\n"},
        {"Latin-1 text", "latin.txt", "caf\xE9\n", "Content-Type: text/plain; file=latin.txt\r\n"},
        {"UTF-8 cut short", "cut.txt", "caf\xC3", "Content-Type: text/plain; file=cut.txt\r\n"},
        {"not a text type", "data.bin", "caf\xC3\xA9\n", "Content-Type: application/octet-stream; file=data.bin\r\n"},
    };
    for (const auto& c : cases) {
        const std::string path = temp_.Write(c.file, c.contents);
        MimeMessage composed;
        Fill(composed, "Files.", {path});
        composed.Compose();
        EXPECT_NE(composed.bodyText.find("\r\n" + c.contentType), std::string::npos) << c.name << composed.bodyText;

        MimeMessage streamed;
        Fill(streamed, "Files.", {path});
        streamed.ComposeForStreaming();
        EXPECT_EQ(Drain(*streamed.OpenBody()), composed.bodyText) << c.name;
    }
}

// The text file is not read again to measure the message: a file that is not the one examined fails
// the body, measured or sent, even at the size it had.
TEST_F(StreamedBody, TextFileChangedAfterItWasExaminedFailsTheBody) {
    struct Case {
        const char* name;
        std::string now;
    };
    const Case cases[] = {
        {"grown", "Hello, world.\n"},
        {"rewritten at the same size", "Jello.\n"},
    };
    for (const Case& c : cases) {
        const std::string path = temp_.Write("text.txt", "Hello.\n");
        MimeMessage message;
        Fill(message, "", {});
        message.bodyTextFile = path;
        message.ComposeForStreaming();
        temp_.Write("text.txt", c.now);
        // Written again within the same clock tick, a file could keep its time: it is set apart here.
        const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        const std::string problem = "cannot read the message text from " + path +
                                    ": it changed while it was sent (7 bytes when examined, 0 read)";
        DataMeasure measure;
        const auto measured = message.OpenBody();
        EXPECT_FALSE(MeasureData(message.headerText, *measured, measure)) << c.name;
        EXPECT_EQ(measured->Problem(), problem) << c.name;
        const auto body = message.OpenBody();
        Drain(*body);
        EXPECT_EQ(body->GetFault(), BodySource::Fault::Unreadable) << c.name;
        EXPECT_EQ(body->Problem(), problem) << c.name;
    }
}

}  // namespace
}  // namespace postrix
