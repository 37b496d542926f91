/*
 * Tests OctetStreamAgent, which attaches a file to a message as a base64 MIME part. AppendPart
 * writes a header built by BuildSubHeader and then the content from EncodeFile. The content is
 * encoded 54 bytes at a time into lines of 72 characters and ends with an empty line. The fixture
 * gives each test a temporary directory and one agent. ExpectedLines builds the reference content
 * independently of the agent. The tests cover paths that cannot be opened and must leave the body
 * untouched, reads that fail partway and keep the lines already made, files that change after
 * opening, and header names that must stay short, printable and unable to break lines.
 */
#include "postrix/mail/appoctetstream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "postrix/codec/base64.h"
#include "support/assertioncapture.h"
#include "support/crlflines.h"
#include "support/tempdirectory.h"

namespace postrix {
namespace {

namespace fs = std::filesystem;

// The header AppendPart is expected to write for a name without a known extension when the file
// parameter is asked for.
std::string HeaderFor(const std::string& name) {
    return "Content-Type: application/octet-stream; file=" + name +
           "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=" + name + "\r\n\r\n";
}

// The part content as the agent's rules give it, read 54 bytes at a time.
std::string ExpectedLines(const std::string& data) {
    Base64 codec;
    std::string lines;
    std::size_t at = 0;
    // A chunk shorter than 54 bytes ends the loop, so a size that is a multiple of 54 also encodes
    // an empty last chunk. For example, 108 bytes give lines of 72 and 72, then an empty line.
    for (;;) {
        const std::size_t count = std::min<std::size_t>(54, data.size() - at);
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.data() + at);
        lines += codec.Encode(bytes, static_cast<std::int32_t>(count));
        lines += "\r\n";
        at += count;
        if (count != 54) break;
    }
    // The extra CRLF is the empty line that closes the part; 0 bytes give "\r\n\r\n", which is two
    // empty lines.
    return lines + "\r\n";
}

// Seeding with a fixed value keeps every run's data identical. Only the low byte of each 32-bit
// draw survives the cast to char.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(random());
    return data;
}

std::vector<std::string> Lines(const std::string& text) { return testing::CrLfLines(text); }

class AttachmentTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& data) { return temp_.Write(name, data); }

    testing::TempDirectory temp_;
    const fs::path dir_{temp_.Path()};
    OctetStreamAgent agent_{1};
};

TEST_F(AttachmentTest, SizesGiveLinesOf72AndTheEmptyLinesAfter) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> lineLengths;  // of the part content, empty lines included
    };
    // Each 54-byte chunk encodes to 72 characters. 55 bytes leave 1 byte, which gives 4
    // characters, and 100 bytes leave 46, which gives 64. 108 bytes give a second full line and
    // then the empty chunk's line.
    const std::vector<Case> cases = {
        {0, {0, 0}}, {54, {72, 0, 0}}, {55, {72, 4, 0}}, {100, {72, 64, 0}}, {108, {72, 72, 0, 0}},
    };
    for (const auto& c : cases) {
        const std::string data = RandomBytes(c.size, static_cast<unsigned>(c.size));
        const std::string path = Write("data.bin", data);
        std::string body = "prefix\r\n";
        ASSERT_TRUE(agent_.AppendPart(path, "", 0, false, body)) << c.size;
        ASSERT_TRUE(body.starts_with("prefix\r\n" + HeaderFor("data.bin"))) << c.size;
        // 8 is the length of "prefix\r\n", which AppendPart must leave in front of what it adds.
        const std::string content = body.substr(8 + HeaderFor("data.bin").size());
        EXPECT_EQ(content, ExpectedLines(data)) << c.size;
        std::vector<std::size_t> lengths;
        for (const auto& line : Lines(content)) lengths.push_back(line.size());
        EXPECT_EQ(lengths, c.lineLengths) << c.size;
        // Every size here that is not a multiple of 54 leaves a last chunk one byte past a
        // multiple of 3, so it is padded with "==".
        if (c.size % 54 != 0) {
            EXPECT_TRUE(Lines(content)[c.size / 54].ends_with("==")) << c.size;
        }
    }
}

// Files larger than one read block come out exactly as if read 54 bytes at a time.
TEST_F(AttachmentTest, LargeFilesAcrossReadBlocks) {
    // The sizes sit just below, on and just above multiples of 54 × 4096 bytes, so that chunk
    // boundaries and block boundaries meet in each possible way.
    const std::size_t block = 54 * 4096;
    for (const std::size_t size : {block - 1, block, block + 1, 2 * block + 53, 3 * block + 54}) {
        const std::string data = RandomBytes(size, static_cast<unsigned>(size));
        const std::string path = Write("big.bin", data);
        std::string body;
        ASSERT_TRUE(agent_.AppendPart(path, "", 0, false, body));
        // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of base64 for both
        // sides.
        EXPECT_TRUE(body == HeaderFor("big.bin") + ExpectedLines(data)) << "size " << size;
    }
}

TEST_F(AttachmentTest, FilesThatCannotBeOpenedLeaveTheBodyAlone) {
    const std::string socketPath = (dir_ / "sock").string();
    // A bound Unix socket leaves a path in the file system that open cannot read.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // `address` is zero-initialised, so a path shorter than sun_path keeps a terminating NUL after
    // the copy.
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    struct Case {
        const char* name;
        std::string path;
    };
    std::vector<Case> cases = {
        {"missing", (dir_ / "missing.txt").string()},
        {"directory", dir_.string()},
        {"empty path", ""},
        // Tests run as root, for whom permissions do not stop reading; a socket cannot be opened by anyone.
        {"unreadable socket", socketPath},
        {"NUL inside the path", Write("x", "data") + std::string("\0.txt", 5)},
        // Opening a FIFO for reading would wait for a writer that never comes.
        {"FIFO", (dir_ / "fifo").string()},
    };
    // The FIFO is made while it is still the last case; /dev/zero is appended only afterwards.
    ASSERT_EQ(::mkfifo(cases.back().path.c_str(), 0600), 0);
    // A device that never ends would be read until memory runs out.
    cases.push_back({"endless device", "/dev/zero"});
    std::string unreadable;
    // Only a non-root user is stopped by mode 0, so only then does the unreadable file make a
    // case.
    if (::geteuid() != 0) {
        unreadable = Write("secret", "data");
        ::chmod(unreadable.c_str(), 0);
        cases.push_back({"no read permission", unreadable});
    }
    for (const auto& c : cases) {
        std::string body = "unchanged";
        EXPECT_FALSE(agent_.AppendPart(c.path, "", 0, true, body)) << c.name;
        EXPECT_EQ(body, "unchanged") << c.name;
    }
    ::close(listener);

    testing::AssertionCapture capture;
    std::string body = "unchanged";
    // A null path must fail and leave the body alone. The capture is expected to record one report
    // from mail/appoctetstream.
    EXPECT_FALSE(agent_.AppendPart(nullptr, "", 0, true, body));
    EXPECT_EQ(body, "unchanged");
    EXPECT_EQ(capture.Files(), std::vector<std::string>{"mail/appoctetstream"});
}

TEST_F(AttachmentTest, ReadErrorsKeepTheLinesBeforeThem) {
    // A directory opened behind the agent's back fails at its first read.
    {
        // EncodeFile appends the content only, with no header. The directory's first read fails
        // with no line produced, so only the closing empty line is added.
        InputFile directory(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(directory.IsOpen());
        std::string body = "header\r\n";
        agent_.EncodeFile(&directory, body);
        EXPECT_EQ(body, "header\r\n\r\n");
    }
    // A non-blocking pipe gives 100 bytes, then fails with "would block": one whole line is kept, the
    // incomplete second chunk is dropped with the failed read.
    {
        int ends[2];
        // The write end stays open until EncodeFile returns, so the second read finds no data and
        // fails with EAGAIN instead of seeing end of file.
        ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
        InputFile reader(ends[0]);
        const std::string data = RandomBytes(100, 5);
        ASSERT_EQ(::write(ends[1], data.data(), data.size()), 100);
        std::string body;
        agent_.EncodeFile(&reader, body);
        ::close(ends[1]);
        Base64 codec;
        EXPECT_EQ(body, codec.Encode(reinterpret_cast<const unsigned char*>(data.data()), 54) + "\r\n\r\n");
    }
    testing::AssertionCapture capture;
    std::string body = "unchanged";
    agent_.EncodeFile(nullptr, body);
    EXPECT_EQ(body, "unchanged");
    EXPECT_EQ(capture.Files(), std::vector<std::string>{"mail/appoctetstream"});
}

TEST_F(AttachmentTest, FileThatShrinksOrGrowsAfterOpeningIsReadAsItIsThen) {
    const std::string data = RandomBytes(5000, 9);
    const std::string path = Write("changing.bin", data);
    {
        std::optional<InputFile> file = InputFile::Open(path);
        ASSERT_TRUE(file);
        // The file is cut to 60 bytes after opening, and the content must match those 60 bytes: 72
        // characters and then 8.
        ASSERT_EQ(::truncate(path.c_str(), 60), 0);
        std::string body;
        agent_.EncodeFile(&*file, body);
        EXPECT_EQ(body, ExpectedLines(data.substr(0, 60)));
    }
    {
        Write("changing.bin", data.substr(0, 100));
        std::optional<InputFile> file = InputFile::Open(path);
        ASSERT_TRUE(file);
        // Bytes appended after opening must be read too, so the whole 5000 bytes are expected.
        std::ofstream(path, std::ios::binary | std::ios::app) << data.substr(100);
        std::string body;
        agent_.EncodeFile(&*file, body);
        EXPECT_EQ(body, ExpectedLines(data));
    }
}

// A file far larger than memory (sparse, so it costs no disk) must not bring the program down: the part is
// left with its header alone, as when the encoder cannot be had.
TEST_F(AttachmentTest, FileTooLargeForMemoryLeavesTheHeaderAlone) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer aborts on an allocation this large instead of failing it";
#else
    const std::string path = Write("huge.bin", "");
    // 1 << 40 bytes is 1 TiB, left sparse by truncate. The test is skipped where the file system
    // cannot hold such a size.
    if (::truncate(path.c_str(), std::int64_t{1} << 40) != 0) GTEST_SKIP() << "no sparse file of 1 TiB here";
    std::string body = "prefix\r\n";
    // AppendPart still succeeds here, but the body gains only the header, with no content and no
    // closing line.
    EXPECT_TRUE(agent_.AppendPart(path, "", 0, true, body));
    EXPECT_EQ(body, "prefix\r\n" + HeaderFor("huge.bin"));
#endif
}

TEST(OctetStreamAgent, PartHeaderNamesTheFileInTheSimplestSafeForm) {
    const std::string end = "Content-Transfer-Encoding: base64\r\n";
    struct Case {
        const char* name;
        std::string path;
        bool withFileName;
        std::string header;
    };
    // The cases show several rules. The name is taken after the last "/" or "\\", and the
    // extension chooses the type, with application/octet-stream for an unknown one. A name with
    // blanks, quotes or semicolons is quoted and escaped. A non-ASCII name is written in RFC 2231
    // form, split into numbered pieces when it is long. Its ASCII fallback "name" puts one "_" per
    // character: "Ü" gives one and "日本語の報告書" gives seven.
    const Case cases[] = {
        {"a token stays as it is", "C:\\docs\\report.pdf", true,
         "Content-Type: application/pdf; file=report.pdf\r\n" + end +
             "Content-Disposition: attachment; filename=report.pdf\r\n\r\n"},
        {"no file parameter unless asked", "a/b.txt", false,
         "Content-Type: text/plain\r\n" + end + "Content-Disposition: attachment; filename=b.txt\r\n\r\n"},
        {"an unknown extension", "x.zzzz", true,
         "Content-Type: application/octet-stream; file=x.zzzz\r\n" + end +
             "Content-Disposition: attachment; filename=x.zzzz\r\n\r\n"},
        {"blanks: quoted", "dir/my report 2026.txt", true,
         "Content-Type: text/plain; file=\"my report 2026.txt\"\r\n" + end +
             "Content-Disposition: attachment; filename=\"my report 2026.txt\"\r\n\r\n"},
        {"quotes and semicolons: quoted, escaped", "a\"b;c=d.txt", true,
         "Content-Type: text/plain; file=\"a\\\"b;c=d.txt\"\r\n" + end +
             "Content-Disposition: attachment; filename=\"a\\\"b;c=d.txt\"\r\n\r\n"},
        {"German: RFC 2231 and an ASCII name for older readers",
         "x/\xC3\x9C"
         "bersicht \xC3\xA4\xC3\xB6\xC3\xBC.txt",
         true,
         "Content-Type: text/plain;\r\n file*=utf-8''%C3%9Cbersicht%20%C3%A4%C3%B6%C3%BC.txt;\r\n name=\"_bersicht "
         "___.txt\"\r\n" +
             end +
             "Content-Disposition: attachment;\r\n filename*=utf-8''%C3%9Cbersicht%20%C3%A4%C3%B6%C3%BC.txt\r\n\r\n"},
        {"Japanese: continuations, each line within 78",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\xA0\xB1\xE5\x91\x8A\xE6\x9B\xB8.pdf", false,
         "Content-Type: application/pdf; name=\"_______.pdf\"\r\n" + end +
             "Content-Disposition: attachment;\r\n "
             "filename*0*=utf-8''%E6%97%A5%E6%9C%AC%E8%AA%9E%E3%81%AE%E5%A0%B1%E5%91%8A;\r\n"
             " filename*1*=%E6%9B%B8.pdf\r\n\r\n"},
        // Refused by AddPart and AppendPart; should a caller build the header all the same, the line break
        // is carried percent-encoded and cannot start a line of its own.
        {"a line break never reaches the header", "a\r\nX-Evil: yes.txt", false,
         "Content-Type: text/plain; name=\"a__X-Evil: yes.txt\"\r\n" + end +
             "Content-Disposition: attachment; filename*=utf-8''a%0D%0AX-Evil%3A%20yes.txt\r\n\r\n"},
    };
    OctetStreamAgent agent(1);
    for (const Case& c : cases)
        EXPECT_EQ(agent.BuildSubHeader(c.path, "ignored", 3, c.withFileName), c.header) << c.name;
    // The agent's own content type stays application/octet-stream whatever type a part's header
    // names.
    EXPECT_EQ(agent.GetContentType(), "application/octet-stream");
}

// Whatever the name, every header line that can be folded fits 78 characters and carries no byte that is
// not printable ASCII.
TEST(OctetStreamAgent, EveryNameGivesShortPrintableLines) {
    // Each name is long enough to need folding. They mix plain ASCII, blanks, UTF-8 with quotes
    // and semicolons, and 250 lone 0xC3 bytes that are not valid UTF-8.
    const std::vector<std::string> names = {
        std::string(200, 'a') + ".txt",
        "long name " + std::string(190, 'b') + ".pdf",
        [] {
            std::string name;
            while (name.size() < 200) name += "\xE6\x97\xA5\xC3\xA4 \"q\";";
            return name + ".txt";
        }(),
        std::string(250, '\xC3') + ".bin",
    };
    OctetStreamAgent agent(1);
    for (const std::string& name : names) {
        const std::string header = agent.BuildSubHeader("dir/" + name, "", 0, true);
        for (const std::string& line : Lines(header)) {
            EXPECT_LE(line.size(), 78u) << line;
            // Printable ASCII runs from 0x20 to 0x7E; a CR or LF inside a line would fail here as
            // well.
            for (const char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
        }
    }
}

TEST_F(AttachmentTest, ANameAHeaderCannotCarryIsRefusedBeforeReading) {
    // A line feed, a Latin-1 byte that is not UTF-8, and a BEL control must each be refused while
    // the file exists and is readable.
    for (const std::string name : {"a\nb.txt", "caf\xE9.txt", "bell\x07"}) {
        const std::string path = Write(name, "data");
        std::string body = "unchanged";
        EXPECT_FALSE(agent_.AppendPart(path, "", 0, true, body)) << name;
        EXPECT_EQ(body, "unchanged") << name;
    }
}

}  // namespace
}  // namespace postrix
