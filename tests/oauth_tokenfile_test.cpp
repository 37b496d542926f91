// The token file: its text read and written, the access token's expiry, and the file on disk (mode, atomic
// replacement, refusal when others can read it, the lock that orders two runs).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

#include "postrix/oauth/tokenfile.h"
#include "support/tempdirectory.h"

namespace postrix {
namespace {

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

    TokenSet refreshOnly;
    refreshOnly.refreshToken = Secret("r");
    EXPECT_EQ(FormatTokenFile(refreshOnly).View(), "# postrix OAuth2 tokens\nrefresh_token=r\n");
}

TEST(TokenFileFormat, AcceptsCommentsBlankLinesCrLfAndAnyOrder) {
    std::string problem;
    const auto read = ParseTokenFile("\r\n# note\nexpires_at=5\r\naccess_token=a b\nrefresh_token=r=s", problem);
    ASSERT_TRUE(read) << problem;
    EXPECT_EQ(read->refreshToken.View(), "r=s");
    EXPECT_EQ(read->accessToken.View(), "a b");
    EXPECT_EQ(read->expiresAt, 5);
}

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
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(ParseTokenFile(c.text, problem)) << c.text;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.text << " -> " << problem;
        EXPECT_EQ(problem.find("SECRET"), std::string::npos) << problem;
    }
    std::string problem;
    EXPECT_FALSE(ParseTokenFile("refresh_token=" + std::string(kMaxTokenLength + 1, 'x'), problem));
    EXPECT_TRUE(ParseTokenFile("refresh_token=" + std::string(kMaxTokenLength, 'x'), problem)) << problem;
}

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
    for (const auto& c : cases) EXPECT_EQ(ExpiryOf(now, c.expiresIn), c.expiresAt) << c.expiresIn.value_or(-1);
}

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

TokenSet Tokens(const char* refresh, const char* access, std::int64_t expiresAt) {
    TokenSet tokens;
    tokens.refreshToken = Secret(refresh);
    tokens.accessToken = Secret(access);
    tokens.expiresAt = expiresAt;
    return tokens;
}

TEST(TokenFileOnDisk, WrittenWithMode0600IntoNewDirectoriesAndReadBack) {
    testing::TempDirectory directory;
    const std::string path = directory.Path() + "/state/postrix/options.tokens";
    std::string problem;
    ASSERT_TRUE(WriteTokenFile(path, Tokens("r1", "a1", 100), problem)) << problem;
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((directory.Path() + "/state/postrix").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0077, 0u);

    // Replaced whole: the second write leaves only its own tokens and no temporary file.
    ASSERT_TRUE(WriteTokenFile(path, Tokens("r2", "a2", 200), problem)) << problem;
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
    EXPECT_EQ(entries, 1);
}

TEST(TokenFileOnDisk, FaultsAreTold) {
    testing::TempDirectory directory;
    TokenFileRead missing = ReadTokenFile(directory.Path() + "/none");
    EXPECT_EQ(missing.fault, TokenFileFault::Missing);
    EXPECT_NE(missing.problem.find("/none"), std::string::npos);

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
    EXPECT_FALSE(WriteTokenFile(open + "/under-a-file", Tokens("r", "", 0), problem));
    EXPECT_NE(problem.find("under-a-file"), std::string::npos) << problem;
}

TEST(TokenFileLock, SecondHolderWaitsForTheFirst) {
    testing::TempDirectory directory;
    const std::string path = directory.Path() + "/tokens";
    std::string error;
    std::optional<TokenFileLock> first = TokenFileLock::Acquire(path, error);
    ASSERT_TRUE(first) << error;
    std::atomic<bool> acquired{false};
    std::thread second([&] {
        std::string secondError;
        // flock locks belong to the open file description: the second open waits like another process.
        const std::optional<TokenFileLock> lock = TokenFileLock::Acquire(path, secondError);
        acquired = lock.has_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(acquired);
    first.reset();
    second.join();
    EXPECT_TRUE(acquired);
}

}  // namespace
}  // namespace postrix
