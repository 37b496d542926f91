// The token file: its text read and written, the access token's expiry, and the file on disk (mode, atomic
// replacement, refusal when others can read it, the lock that orders two runs).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

#include "postrix/oauth/tokenfile.h"
#include "support/tempdirectory.h"

namespace postrix {
namespace {

// Round trip of a full token set. The written text is pinned byte for byte: a '#' header, then
// refresh_token, access_token and expires_at in that order, each ending in '\n'. Parsing that text
// gives back the same three values. Characters such as '/', '~', '+' and '=' inside a token are
// written as they are, with no escaping.
TEST(TokenFileFormat, ReadsWhatItWrites) {
    TokenSet tokens;
    tokens.refreshToken = Secret("1//0refresh-token");
    tokens.accessToken = Secret("ya29.access~token/+=");
    tokens.expiresAt = 1765900000;
    const Secret text = FormatTokenFile(tokens);
    EXPECT_EQ(text.View(),
              "# postrix OAuth2 tokens\nrefresh_token=1//0refresh-token\naccess_token=ya29.access~token/+=\n"
              "expires_at=1765900000\n");
    std::string problem;
    const std::optional<TokenSet> read = ParseTokenFile(text.View(), problem);
    ASSERT_TRUE(read) << problem;
    EXPECT_EQ(read->refreshToken.View(), tokens.refreshToken.View());
    EXPECT_EQ(read->accessToken.View(), tokens.accessToken.View());
    EXPECT_EQ(read->expiresAt, tokens.expiresAt);

    // With no access token set, the writer emits only the header and the refresh_token line and
    // drops expires_at as well. This agrees with the parser, which refuses one of access_token and
    // expires_at without the other.
    TokenSet refreshOnly;
    refreshOnly.refreshToken = Secret("r");
    EXPECT_EQ(FormatTokenFile(refreshOnly).View(), "# postrix OAuth2 tokens\nrefresh_token=r\n");
}

// The parser accepts a leading empty line ended by CRLF, a '#' comment line, a '\r' before '\n',
// keys in any order and a last line with no newline. A space inside a value is kept. A value is
// split at its first '=' only, so "refresh_token=r=s" reads as "r=s".
TEST(TokenFileFormat, AcceptsCommentsBlankLinesCrLfAndAnyOrder) {
    std::string problem;
    const auto read = ParseTokenFile("\r\n# note\nexpires_at=5\r\naccess_token=a b\nrefresh_token=r=s", problem);
    ASSERT_TRUE(read) << problem;
    EXPECT_EQ(read->refreshToken.View(), "r=s");
    EXPECT_EQ(read->accessToken.View(), "a b");
    EXPECT_EQ(read->expiresAt, 5);
}

// Each input puts the word SECRET where a token or a line of the file would be read. The last
// check in the loop proves the message never echoes it, even when the whole line is quoted back as
// not key=value.
TEST(TokenFileFormat, RefusesMalformedTextNamingTheFaultAndNeverTheToken) {
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        {"", "\"refresh_token\" is missing or empty"},
        {"refresh_token=\n", "\"refresh_token\" is missing or empty"},
        {"access_token=SECRET\nexpires_at=1\n", "\"refresh_token\" is missing or empty"},
        {"refresh_token=r\nSECRET\n", "line 2 is not key=value"},
        {"refresh_token=r\ntoken=SECRET\n", "line 2: unknown key \"token\""},
        {"refresh_token=r\nrefresh_token=SECRET\n", "line 2: \"refresh_token\" is given twice"},
        {"refresh_token=r\naccess_token=SECRET\n", "\"access_token\" and \"expires_at\" go together"},
        {"refresh_token=r\nexpires_at=5\n", "\"access_token\" and \"expires_at\" go together"},
        {"refresh_token=r\naccess_token=a\nexpires_at=-5\n", "line 3: \"expires_at\" must be a number"},
        {"refresh_token=r\naccess_token=a\nexpires_at=5x\n", "line 3: \"expires_at\" must be a number"},
        {"refresh_token=r\naccess_token=a\nexpires_at=\n", "line 3: \"expires_at\" must be a number"},
        {"refresh_token=r\naccess_token=a\nexpires_at=99999999999999999999\n", "\"expires_at\" must be a number"},
        {"refresh_token=SECRET\x01\n", "line 1: \"refresh_token\" is not a token"},
        {"refresh_token=SECRET\xC3\xA9\n", "line 1: \"refresh_token\" is not a token"},
    };
    // expires_at must be plain decimal digits. A leading '-', a trailing letter, an empty value
    // and a twenty-digit value beyond the int64 range are all refused. Tokens holding a control
    // byte or bytes above 0x7F are refused as "not a token".
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(ParseTokenFile(c.text, problem)) << c.text;
        // The expected text is searched for, not compared whole, so a message may carry more
        // around the named fault.
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.text << " -> " << problem;
        EXPECT_EQ(problem.find("SECRET"), std::string::npos) << problem;
    }
    std::string problem;
    // Length boundary: exactly kMaxTokenLength characters parse, and one more is refused. problem
    // is reused, so on the passing call it is only printed if that call fails.
    EXPECT_FALSE(ParseTokenFile("refresh_token=" + std::string(kMaxTokenLength + 1, 'x'), problem));
    EXPECT_TRUE(ParseTokenFile("refresh_token=" + std::string(kMaxTokenLength, 'x'), problem)) << problem;
}

// ExpiryOf turns an optional relative lifetime into an absolute time. It gives now plus the
// lifetime. A missing, zero or negative lifetime gives now itself, which the next test shows is
// never usable. Lifetimes above kMaxTokenLifetimeSeconds are clamped, so even int64 max gives now
// + kMaxTokenLifetimeSeconds instead of overflowing.
TEST(TokenExpiry, LifetimeFromExpiresIn) {
    constexpr std::int64_t now = 1'700'000'000;
    const struct {
        std::optional<std::int64_t> expiresIn;
        std::int64_t expiresAt;
    } cases[] = {
        {3599, now + 3599},
        {1, now + 1},
        {std::nullopt, now},  // no lifetime given: good for this run only
        {0, now},
        {-30, now},
        {kMaxTokenLifetimeSeconds + 1, now + kMaxTokenLifetimeSeconds},
        {std::numeric_limits<std::int64_t>::max(), now + kMaxTokenLifetimeSeconds},
    };
    // value_or(-1) only labels a failing case in the output; the nullopt case prints as -1.
    for (const auto& c : cases) EXPECT_EQ(ExpiryOf(now, c.expiresIn), c.expiresAt) << c.expiresIn.value_or(-1);
}

// A token counts as usable only when it is non-empty and expiresAt - now is at least 60. now + 60
// passes, now + 59 fails, and anything at or before now fails. An empty access token fails even
// with an hour left.
TEST(TokenExpiry, UsableOnlyWithAMinuteLeft) {
    constexpr std::int64_t now = 1'700'000'000;
    const struct {
        const char* accessToken;
        std::int64_t expiresAt;
        bool usable;
    } cases[] = {
        {"a", now + 3600, true}, {"a", now + 61, true},   {"a", now + 60, true},
        {"a", now + 59, false},  {"a", now, false},       {"a", now - 10, false},
        {"a", 0, false},         {"", now + 3600, false},  // no access token yet
    };
    for (const auto& c : cases) {
        TokenSet tokens;
        tokens.refreshToken = Secret("r");
        tokens.accessToken = Secret(c.accessToken);
        tokens.expiresAt = c.expiresAt;
        EXPECT_EQ(AccessTokenUsable(tokens, now), c.usable) << c.accessToken << " " << c.expiresAt - now;
    }
}

// Builds a TokenSet from plain strings for the on-disk tests. Passing "" gives an empty access
// token.
TokenSet Tokens(const char* refresh, const char* access, std::int64_t expiresAt) {
    TokenSet tokens;
    tokens.refreshToken = Secret(refresh);
    tokens.accessToken = Secret(access);
    tokens.expiresAt = expiresAt;
    return tokens;
}

// WriteTokenFile creates the two missing parent directories. The file gets exactly mode 0600, and
// the directory it sits in gets no group or other bits.
TEST(TokenFileOnDisk, WrittenWithMode0600IntoNewDirectoriesAndReadBack) {
    testing::TempDirectory directory;
    const std::string path = directory.Path() + "/state/postrix/options.tokens";
    std::string problem;
    ASSERT_TRUE(WriteTokenFile(path, Tokens("r1", "a1", 100), problem)) << problem;
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // Masking with 07777 keeps the setuid, setgid and sticky bits too, so any extra bit fails the
    // check.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((directory.Path() + "/state/postrix").c_str(), &status), 0);
    // Only the group and other bits of the directory are checked; its owner bits are left free.
    EXPECT_EQ(status.st_mode & 0077, 0u);

    // Replaced whole: the second write leaves only its own tokens and no temporary file.
    ASSERT_TRUE(WriteTokenFile(path, Tokens("r2", "a2", 200), problem)) << problem;
    // ReadTokenFile reports through a TokenFileRead. tokens is set on success; otherwise fault and
    // problem say why.
    TokenFileRead read = ReadTokenFile(path);
    ASSERT_TRUE(read.tokens) << read.problem;
    EXPECT_EQ(read.tokens->refreshToken.View(), "r2");
    EXPECT_EQ(read.tokens->accessToken.View(), "a2");
    EXPECT_EQ(read.tokens->expiresAt, 200);
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory.Path() + "/state/postrix")) {
        (void)entry;
        ++entries;
    }
    // Exactly one entry, the token file itself, after two writes into the same directory.
    EXPECT_EQ(entries, 1);
}

// Each read fault comes with its own text. A missing file is Missing, naming the path. Group read
// (0640) is ReadableByOthers, quoting the mode and the chmod 600 remedy. A bad line is Malformed,
// naming the line but not the token. A directory is Unreadable.
TEST(TokenFileOnDisk, FaultsAreTold) {
    testing::TempDirectory directory;
    TokenFileRead missing = ReadTokenFile(directory.Path() + "/none");
    EXPECT_EQ(missing.fault, TokenFileFault::Missing);
    EXPECT_NE(missing.problem.find("/none"), std::string::npos);

    // The mode is set explicitly after the helper writes, so each case tests a known mode.
    const std::string open = directory.Write("open", "refresh_token=SECRET\n");
    ::chmod(open.c_str(), 0640);
    TokenFileRead readable = ReadTokenFile(open);
    EXPECT_FALSE(readable.tokens);
    EXPECT_EQ(readable.fault, TokenFileFault::ReadableByOthers);
    EXPECT_NE(readable.problem.find("mode 0640"), std::string::npos) << readable.problem;
    EXPECT_NE(readable.problem.find("chmod 600"), std::string::npos) << readable.problem;

    const std::string broken = directory.Write("broken", "refresh_token=SECRET\nwhat\n");
    ::chmod(broken.c_str(), 0600);
    TokenFileRead malformed = ReadTokenFile(broken);
    EXPECT_EQ(malformed.fault, TokenFileFault::Malformed);
    EXPECT_NE(malformed.problem.find("line 2"), std::string::npos) << malformed.problem;
    EXPECT_EQ(malformed.problem.find("SECRET"), std::string::npos) << malformed.problem;

    EXPECT_EQ(ReadTokenFile(directory.Path()).fault, TokenFileFault::Unreadable);
    std::string problem;
    // Writing below a regular file cannot create the parent directory, so the write fails. The
    // problem names the path asked for.
    EXPECT_FALSE(WriteTokenFile(open + "/under-a-file", Tokens("r", "", 0), problem));
    EXPECT_NE(problem.find("under-a-file"), std::string::npos) << problem;
}

// Each refused write must leave the earlier file readable as r1/a1. The cases cover a refresh
// token holding '\n' and an access token holding "\r\n", both of which would add key lines to the
// file. They also cover bytes above 0x7F, a token one character over kMaxTokenLength, and an empty
// refresh token.
TEST(TokenFileOnDisk, WriteRefusesTokensTheFileCouldNotHoldAndKeepsTheOldFile) {
    testing::TempDirectory directory;
    const std::string path = directory.Path() + "/tokens";
    std::string problem;
    ASSERT_TRUE(WriteTokenFile(path, Tokens("r1", "a1", 100), problem)) << problem;
    const std::string tooLong(kMaxTokenLength + 1, 'x');
    const struct {
        TokenSet tokens;
        const char* problem;
    } cases[] = {
        {Tokens("SECRET\naccess_token=x\nexpires_at=1", "a2", 200), "\"refresh_token\" is not a token"},
        {Tokens("r2", "SECRET\r\nexpires_at=1", 200), "\"access_token\" is not a token"},
        {Tokens("r2", "SECRET\xC3\xA9", 200), "\"access_token\" is not a token"},
        {Tokens(tooLong.c_str(), "a2", 200), "\"refresh_token\" is not a token"},
        {Tokens("", "a2", 200), "\"refresh_token\" is missing or empty"},
    };
    for (const auto& c : cases) {
        // problem carries over from the previous case, so the substring check relies on each
        // refusal writing its own message.
        EXPECT_FALSE(WriteTokenFile(path, c.tokens, problem)) << c.problem;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_EQ(problem.find("SECRET"), std::string::npos) << problem;
        const TokenFileRead read = ReadTokenFile(path);
        ASSERT_TRUE(read.tokens) << read.problem;
        EXPECT_EQ(read.tokens->refreshToken.View(), "r1");
        EXPECT_EQ(read.tokens->accessToken.View(), "a1");
    }
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory.Path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);  // no temporary file left behind
}

// Another user who may change the token file could put their own refresh token in it, and have mail sent
// under their account; a file they own could be swapped at any time.
TEST(TokenFileOnDisk, RefusedUnlessOnlyTheUserMayChangeIt) {
    testing::TempDirectory directory;
    const struct {
        const char* name;
        mode_t mode;
        uid_t owner;  // 0: the file stays the user's
        const char* problem;
    } cases[] = {
        {"group-and-others-write", 0622, 0, "can be changed by others (mode 0622); run: chmod 600 "},
        {"group-writes", 0620, 0, "can be changed by others (mode 0620)"},
        {"others-write", 0602, 0, "can be changed by others (mode 0602)"},
        {"another-user", 0600, 65534, "is owned by user 65534, not by "},
    };
    // The modes used grant write but not read to group or others, so the fault is Untrusted rather
    // than ReadableByOthers. The message begins with the path and "holds OAuth2 tokens but", then
    // gives the octal mode or the owner's uid.
    for (const auto& c : cases) {
        const std::string path = directory.Write(c.name, "refresh_token=SECRET\n");
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        if (c.owner != 0) {
            if (::geteuid() != 0) continue;  // only root can give a file away
            // A group id of -1 leaves the file's group unchanged, so only the owner moves.
            ASSERT_EQ(::chown(path.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        }
        const TokenFileRead read = ReadTokenFile(path);
        EXPECT_FALSE(read.tokens) << c.name;
        EXPECT_EQ(read.fault, TokenFileFault::Untrusted) << c.name;
        EXPECT_NE(read.problem.find(path + " holds OAuth2 tokens but " + c.problem), std::string::npos) << read.problem;
        EXPECT_EQ(read.problem.find("SECRET"), std::string::npos) << read.problem;
    }
}

// A FIFO at the token path would block the open until someone writes to it; a symbolic link could lead
// anywhere. Both are refused at once.
TEST(TokenFileOnDisk, NoRegularFileIsRefusedAtOnce) {
    testing::TempDirectory directory;
    const std::string fifo = directory.Path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Should the open block, a writer comes after three seconds, so that the test ends and fails.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    const auto start = std::chrono::steady_clock::now();
    const TokenFileRead read = ReadTokenFile(fifo);
    // The two-second bound sits below the writer's three-second delay, so an open that had to wait
    // for the writer fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // join waits out the writer's full sleep, so this test always takes about three seconds.
    writer.join();
    EXPECT_FALSE(read.tokens);
    EXPECT_EQ(read.fault, TokenFileFault::Unreadable);
    EXPECT_NE(read.problem.find("not a regular file"), std::string::npos) << read.problem;

    // The link points at a valid 0600 token file yet is still refused, so the check looks at the
    // link itself and not at its target.
    const std::string target = directory.Write("target", "refresh_token=r\n");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const std::string link = directory.Path() + "/link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const TokenFileRead linked = ReadTokenFile(link);
    EXPECT_FALSE(linked.tokens);
    EXPECT_EQ(linked.fault, TokenFileFault::Unreadable);
    EXPECT_NE(linked.problem.find("is a symbolic link"), std::string::npos) << linked.problem;
}

TEST(TokenFileLock, SecondHolderWaitsForTheFirst) {
    testing::TempDirectory directory;
    const std::string path = directory.Path() + "/tokens";
    std::string error;
    // Acquire takes the token file's path and a longest wait. The lock lives in "<path>.lock", as
    // the messages tested below show.
    std::optional<TokenFileLock> first = TokenFileLock::Acquire(path, std::chrono::seconds(30), error);
    ASSERT_TRUE(first) << error;
    // Atomic because the second thread writes it while the main thread reads it.
    std::atomic<bool> acquired{false};
    std::thread second([&] {
        std::string secondError;
        // flock locks belong to the open file description: the second open waits like another process.
        const std::optional<TokenFileLock> lock = TokenFileLock::Acquire(path, std::chrono::seconds(30), secondError);
        acquired = lock.has_value();
    });
    // 200 ms gives the second thread time to reach its wait. Had it got the lock, acquired would
    // already be true.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(acquired);
    // Destroying the held lock releases it, so the second Acquire returns well within its
    // 30-second limit.
    first.reset();
    second.join();
    EXPECT_TRUE(acquired);
}

// A lock that is never given back (another user's process holding "<file>.lock" in a shared directory)
// must not hang every send: the wait ends, with an error saying so.
TEST(TokenFileLock, GivesUpWhenTheWaitIsOver) {
    testing::TempDirectory directory;
    const std::string path = directory.Path() + "/tokens";
    std::string error;
    const std::optional<TokenFileLock> holder = TokenFileLock::Acquire(path, std::chrono::seconds(30), error);
    ASSERT_TRUE(holder) << error;
    const auto start = std::chrono::steady_clock::now();
    // The holder lives in this same process, yet the second Acquire still waits, because each
    // Acquire opens the file anew.
    EXPECT_FALSE(TokenFileLock::Acquire(path, std::chrono::milliseconds(300), error));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The wait ran for its whole 300 ms instead of failing early. It also ended under 5 s, close
    // to its limit.
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_NE(error.find(path + ".lock is held by another run"), std::string::npos) << error;
    EXPECT_NE(error.find("try again later"), std::string::npos) << error;
}

// A lock file of the wrong kind is refused within 2 seconds instead of waiting out the 30-second
// limit. A FIFO is reported as not a regular file. A directory, and a symbolic link even to
// /dev/null, fail to open. A file owned by uid 65534 is reported with that uid.
TEST(TokenFileLock, LockFileNotTheUsersOwnIsRefused) {
    testing::TempDirectory directory;
    const struct {
        const char* name;
        int (*make)(const std::string& lock);
        const char* error;
    } cases[] = {
        {"fifo", [](const std::string& lock) { return ::mkfifo(lock.c_str(), 0600); }, "is not a regular file"},
        {"directory", [](const std::string& lock) { return ::mkdir(lock.c_str(), 0700); }, "cannot open"},
        {"symlink", [](const std::string& lock) { return ::symlink("/dev/null", lock.c_str()); }, "cannot open"},
        {"another-user",
         [](const std::string& lock) {
             // The 0666 request is cut by the umask. Only the owner matters in this case.
             const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0666);
             if (fd < 0) return -1;
             ::close(fd);
             return ::chown(lock.c_str(), 65534, static_cast<gid_t>(-1));
         },
         "is owned by user 65534"},
    };
    for (const auto& c : cases) {
        // Only root may chown a file to another user, so this case is skipped otherwise.
        if (std::string_view(c.name) == "another-user" && ::geteuid() != 0) continue;
        const std::string path = directory.Path() + "/" + c.name;
        // Every maker returns 0 on success, as mkfifo, mkdir, symlink and chown do.
        ASSERT_EQ(c.make(path + ".lock"), 0) << c.name;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(TokenFileLock::Acquire(path, std::chrono::seconds(30), error)) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
        EXPECT_NE(error.find(path + ".lock"), std::string::npos) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << " -> " << error;
    }
}

}  // namespace
}  // namespace postrix
