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

std::string HeaderFor(const std::string& name) {
    return "Content-Type: application/octet-stream; file=" + name +
           "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=" + name + "\r\n\r\n";
}

// The part content as the agent's rules give it, read 54 bytes at a time.
std::string ExpectedLines(const std::string& data) {
    Base64 codec;
    std::string lines;
    std::size_t at = 0;
    for (;;) {
        const std::size_t count = std::min<std::size_t>(54, data.size() - at);
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.data() + at);
        lines += codec.Encode(bytes, static_cast<std::int32_t>(count));
        lines += "\r\n";
        at += count;
        if (count != 54) break;
    }
    return lines + "\r\n";
}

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
    const std::vector<Case> cases = {
        {0, {0, 0}}, {54, {72, 0, 0}}, {55, {72, 4, 0}}, {100, {72, 64, 0}}, {108, {72, 72, 0, 0}},
    };
    for (const auto& c : cases) {
        const std::string data = RandomBytes(c.size, static_cast<unsigned>(c.size));
        const std::string path = Write("data.bin", data);
        std::string body = "prefix\r\n";
        ASSERT_TRUE(agent_.AppendPart(path, "", 0, false, body)) << c.size;
        ASSERT_TRUE(body.starts_with("prefix\r\n" + HeaderFor("data.bin"))) << c.size;
        const std::string content = body.substr(8 + HeaderFor("data.bin").size());
        EXPECT_EQ(content, ExpectedLines(data)) << c.size;
        std::vector<std::size_t> lengths;
        for (const auto& line : Lines(content)) lengths.push_back(line.size());
        EXPECT_EQ(lengths, c.lineLengths) << c.size;
        if (c.size % 54 != 0) {
            EXPECT_TRUE(Lines(content)[c.size / 54].ends_with("==")) << c.size;
        }
    }
}

// Files larger than one read block come out exactly as if read 54 bytes at a time.
TEST_F(AttachmentTest, LargeFilesAcrossReadBlocks) {
    const std::size_t block = 54 * 4096;
    for (const std::size_t size : {block - 1, block, block + 1, 2 * block + 53, 3 * block + 54}) {
        const std::string data = RandomBytes(size, static_cast<unsigned>(size));
        const std::string path = Write("big.bin", data);
        std::string body;
        ASSERT_TRUE(agent_.AppendPart(path, "", 0, false, body));
        EXPECT_TRUE(body == HeaderFor("big.bin") + ExpectedLines(data)) << "size " << size;
    }
}

TEST_F(AttachmentTest, FilesThatCannotBeOpenedLeaveTheBodyAlone) {
    const std::string socketPath = (dir_ / "sock").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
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
    ASSERT_EQ(::mkfifo(cases.back().path.c_str(), 0600), 0);
    // A device that never ends would be read until memory runs out.
    cases.push_back({"endless device", "/dev/zero"});
    std::string unreadable;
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
    EXPECT_FALSE(agent_.AppendPart(nullptr, "", 0, true, body));
    EXPECT_EQ(body, "unchanged");
    EXPECT_EQ(capture.Files(), std::vector<std::string>{"mail/appoctetstream"});
}

TEST_F(AttachmentTest, ReadErrorsKeepTheLinesBeforeThem) {
    // A directory opened behind the agent's back fails at its first read.
    {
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
        ASSERT_EQ(::truncate(path.c_str(), 60), 0);
        std::string body;
        agent_.EncodeFile(&*file, body);
        EXPECT_EQ(body, ExpectedLines(data.substr(0, 60)));
    }
    {
        Write("changing.bin", data.substr(0, 100));
        std::optional<InputFile> file = InputFile::Open(path);
        ASSERT_TRUE(file);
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
    if (::truncate(path.c_str(), std::int64_t{1} << 40) != 0) GTEST_SKIP() << "no sparse file of 1 TiB here";
    std::string body = "prefix\r\n";
    EXPECT_TRUE(agent_.AppendPart(path, "", 0, true, body));
    EXPECT_EQ(body, "prefix\r\n" + HeaderFor("huge.bin"));
#endif
}

TEST(OctetStreamAgent, PartHeaderNamesTheLastPathComponent) {
    struct Case {
        std::string path;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"C:\\docs\\report.pdf", "report.pdf"},
        {"/home/user/report.pdf", "report.pdf"},
        {"report.pdf", "report.pdf"},
        {"C:report.pdf", "report.pdf"},
        {"dir\\sub/mixed\\last.txt", "last.txt"},
        {"dir/a.b.c", "a.b.c"},
        {"dir/no-extension", "no-extension"},
        {"dir/.profile", ".profile"},
        {"dir/", ""},
        {"dir/name with blanks.txt", "name with blanks.txt"},
        {"dir/" + std::string(300, 'n') + ".txt", std::string(255, 'n') + ".txt"},
        {"dir/x." + std::string(300, 'e'), "x." + std::string(254, 'e')},
    };
    OctetStreamAgent agent(1);
    for (const auto& c : cases) {
        EXPECT_EQ(agent.BuildSubHeader(c.path, "ignored", 3, true), HeaderFor(c.name)) << c.path;
    }
    EXPECT_EQ(agent.BuildSubHeader("a/b.txt", "", 0, false),
              "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=b.txt\r\n\r\n");
    EXPECT_EQ(agent.GetContentType(), "application/octet-stream");
}

}  // namespace
}  // namespace postrix
