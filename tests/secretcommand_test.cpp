// The runner of "password_command": what it keeps of the output, every way a command can fail, and that
// nothing is left behind (no child, no zombie, no descriptor), including when the command has to be killed.
#include "postrix/sys/secretcommand.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "postrix/sys/filedescriptor.h"

namespace postrix {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMax = 64;

int OpenDescriptors() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count;
}

// True when this process has no child left, running or zombie.
bool NoChildren() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

TEST(SecretCommand, FirstLineOrWhyNot) {
    struct Case {
        const char* command;
        const char* secret;   // when it succeeds
        const char* problem;  // when it fails: the start of the reason
    };
    const Case cases[] = {
        {"printf 'token\\n'", "token", nullptr},
        {"printf 'token'", "token", nullptr},                       // no line end at all
        {"printf 'token\\r\\nsecond line\\n'", "token", nullptr},   // CR LF, and only the first line
        {"printf '  spaced out  \\n'", "  spaced out  ", nullptr},  // blanks may be part of a password
        {"cat; echo from-stdin-free", "from-stdin-free", nullptr},  // standard input is empty, not ours
        // Far more output than a pipe holds: read to the end, so the command neither blocks nor gets SIGPIPE.
        {"echo token; head -c 1000000 /dev/zero", "token", nullptr},
        {"exit 3", nullptr, "exited with status 3"},
        {"echo token; exit 1", nullptr, "exited with status 1"},
        {"/nonexistent/helper", nullptr, "exited with status 127"},
        {"true", nullptr, "printed nothing"},
        {"echo; echo second", nullptr, "printed nothing"},
        {"kill -KILL $$", nullptr, "was ended by signal 9"},
        {"head -c 65 /dev/zero | tr '\\0' x", nullptr, "printed a first line longer than 64 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const SecretCommandResult result = RunSecretCommand(c.command, 10s, kMax);
        if (c.secret != nullptr) {
            EXPECT_TRUE(result.ok) << result.problem;
            EXPECT_EQ(result.secret.View(), c.secret);
        } else {
            EXPECT_FALSE(result.ok);
            EXPECT_TRUE(result.secret.Empty());
            EXPECT_TRUE(result.problem.starts_with(c.problem)) << result.problem;
        }
    }
    EXPECT_TRUE(NoChildren());
}

TEST(SecretCommand, LineOfExactlyTheLimitIsKept) {
    const SecretCommandResult result = RunSecretCommand("head -c 64 /dev/zero | tr '\\0' x; echo", 10s, kMax);
    EXPECT_TRUE(result.ok) << result.problem;
    EXPECT_EQ(result.secret.View(), std::string(kMax, 'x'));
}

TEST(SecretCommand, ACommandThatHangsIsKilledAndReapedInTime) {
    for (const char* command : {"sleep 30", "echo token; sleep 30", "exec sleep 30"}) {
        SCOPED_TRACE(command);
        const auto start = std::chrono::steady_clock::now();
        const SecretCommandResult result = RunSecretCommand(command, 300ms, kMax);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.secret.Empty());
        EXPECT_EQ(result.problem, "gave no answer within 300 ms");
        EXPECT_LT(took, 10s);
        EXPECT_TRUE(NoChildren());
    }
}

TEST(SecretCommand, NoDescriptorLeaksEitherWay) {
    // A descriptor of ours without close-on-exec must not reach the command...
    FileDescriptor ours(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(ours.Valid());
    const std::string probe = "[ -e /proc/self/fd/" + std::to_string(ours.Get()) + " ] && echo leaked || echo clean";
    const int before = OpenDescriptors();
    const SecretCommandResult seen = RunSecretCommand(probe, 10s, kMax);
    EXPECT_EQ(seen.secret.View(), "clean");
    // ...and none of the runner's stays open here, whatever the outcome.
    RunSecretCommand("echo token", 10s, kMax);
    RunSecretCommand("exit 1", 10s, kMax);
    RunSecretCommand("sleep 30", 100ms, kMax);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(SecretCommand, CommandHoldingNulIsRefusedUnrun) {
    const SecretCommandResult result = RunSecretCommand(std::string_view("echo a\0b", 8), 10s, kMax);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.problem, "holds a NUL byte");
}

}  // namespace
}  // namespace postrix
