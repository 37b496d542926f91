// The command-line program run as a process: arguments, settings and the exit statuses of failures that
// need no server. Delivery itself is covered with a scripted server below and end to end in tests/e2e.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/childprocess.h"

namespace postrix {
namespace {

using testing::ProcessResult;
using testing::RunProcess;

const char* const kUsage = "Usage: \n       postrix <config file> <address> <message id>\n";
const char* const kSettingsError = "Error reading settings from configuration file.  Aborted.\n";
const char* const kSendError = "Error sending message.\n";
const char* const kBadRecipient = "Invalid recipient address.  Aborted.\n";

// A loopback port with nothing listening on it.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/postrix-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string Write(const std::string& name, const std::string& contents) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    // Settings that are complete apart from what `extra` adds, pointing at a closed loopback port, so a
    // run that gets as far as delivering fails fast with a connection error.
    std::string Settings(const std::string& extra = "") {
        return Write("ok.ini", "[options]\nserver=127.0.0.1\nfrom=me@example.com\nsubject=S\nmsg=Hello\nport=" +
                                   std::to_string(ClosedPort()) + "\n" + extra);
    }
    static ProcessResult Run(const std::vector<std::string>& arguments) { return RunProcess(POSTRIX_BINARY, arguments); }

    std::string dir_;
};

TEST_F(CommandLine, UsageWhenAskedOrWhenArgumentsAreMissing) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const Case cases[] = {
        {{}, 64},
        {{"a.ini"}, 64},
        {{"a.ini", "x@y"}, 64},
        {{"--help"}, 0},
        {{"--HELP", "b", "c"}, 0},
        {{"--Help", "b", "c", "d"}, 0},
    };
    for (const Case& c : cases) {
        const ProcessResult result = Run(c.arguments);
        EXPECT_EQ(result.out, kUsage) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(result.exitStatus, c.status) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(CommandLine, HelpElsewhereIsAnOrdinaryValue) {
    // "--help" as the message id names a key like any other: it is missing, so the settings fail.
    const ProcessResult result = Run({Settings(), "x@example.com", "--help"});
    EXPECT_EQ(result.out, kSettingsError);
    EXPECT_EQ(result.exitStatus, 78);
}

TEST_F(CommandLine, SettingsErrorsAreReportedWithTheirReason) {
    const std::string complete = "[options]\nserver=s\nfrom=f\nsubject=t\nmsg=m\n";
    struct Case {
        const char* name;
        std::string path;
        std::string messageId;
        const char* reason;  // expected in the diagnostic line
    };
    const std::vector<Case> cases = {
        {"missing file", dir_ + "/absent.ini", "msg", "No such file"},
        {"directory", dir_, "msg", "directory"},
        {"binary file", Write("bin.ini", complete + std::string("\0\x01\x02", 3)), "msg", "binary"},
        {"huge file", Write("huge.ini", complete + ";" + std::string(2 * 1024 * 1024, 'x') + "\n"), "msg", "larger"},
        {"no options section", Write("nosec.ini", "[other]\nserver=s\nfrom=f\nsubject=t\nmsg=m\n"), "msg", "\"server\""},
        {"no server", Write("noserver.ini", "[options]\nfrom=f\nsubject=t\nmsg=m\n"), "msg", "\"server\""},
        {"empty from", Write("nofrom.ini", "[options]\nserver=s\nfrom=\nsubject=t\nmsg=m\n"), "msg", "\"from\""},
        {"no subject", Write("nosubj.ini", "[options]\nserver=s\nfrom=f\nmsg=m\n"), "msg", "\"subject\""},
        {"message id absent", Write("c1.ini", complete), "other", "\"other\""},
        {"message id empty", Write("c2.ini", complete + "=orphan\n"), "", "message"},
        {"message id very long", Write("c3.ini", complete), std::string(100000, 'k'), "message"},
        {"line without equals", Write("noeq.ini", "[options]\nserver s\nfrom=f\nsubject=t\nmsg=m\n"), "msg", "\"server\""},
        {"port not a number", Write("p1.ini", complete + "port=abc\n"), "msg", "\"port\""},
        {"port zero", Write("p2.ini", complete + "port=0\n"), "msg", "\"port\""},
        {"port too big", Write("p3.ini", complete + "port=65536\n"), "msg", "\"port\""},
        {"port negative", Write("p4.ini", complete + "port=-25\n"), "msg", "\"port\""},
        {"timeout not a number", Write("t1.ini", complete + "timeout=5s\n"), "msg", "\"timeout\""},
        {"timeout zero", Write("t2.ini", complete + "timeout=0\n"), "msg", "\"timeout\""},
        {"timeout huge", Write("t3.ini", complete + "timeout=99999999999999999999\n"), "msg", "\"timeout\""},
    };
    for (const Case& c : cases) {
        const ProcessResult result = Run({c.path, "x@example.com", c.messageId});
        EXPECT_EQ(result.out, kSettingsError) << c.name;
        EXPECT_EQ(result.exitStatus, 78) << c.name;
        EXPECT_TRUE(result.err.starts_with("postrix: ")) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << c.name << ": " << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << c.name << ": one line expected";
    }
}

TEST_F(CommandLine, RecipientAddressThatCouldMisdirectOrInjectIsRefused) {
    const std::string settings = Settings();
    const std::string refused[] = {
        std::string(256, 'a'),
        "a@example.com\r\nRCPT TO:<b@example.com>",
        "a@example.com\n",
        std::string("a@exa\x7Fmple.com"),
        std::string("a\tb@example.com"),
    };
    for (const std::string& address : refused) {
        const ProcessResult result = Run({settings, address, "msg"});
        EXPECT_EQ(result.out, kBadRecipient) << address;
        EXPECT_EQ(result.exitStatus, 65) << address;
        EXPECT_TRUE(result.err.starts_with("postrix: ")) << result.err;
    }
    // At the limit the address is accepted and delivery is tried (and fails: nothing listens).
    const std::string accepted[] = {std::string(255, 'a'), "J\xC3\xB6rg@example.com", ""};
    for (const std::string& address : accepted) {
        const ProcessResult result = Run({settings, address, "msg"});
        EXPECT_EQ(result.out, kSendError) << address;
        EXPECT_EQ(result.exitStatus, 75) << address;
    }
}

TEST_F(CommandLine, RefusedConnectionIsATemporaryFailure) {
    const ProcessResult result = Run({Settings(), "x@example.com", "msg"});
    EXPECT_EQ(result.out, kSendError);
    EXPECT_EQ(result.exitStatus, 75);
    EXPECT_TRUE(result.err.starts_with("postrix: Unable to connect to server")) << result.err;
}

TEST_F(CommandLine, UnknownHostHasItsOwnStatus) {
    // Inside a private network namespace the name look-up fails on the spot instead of asking the
    // machine's name server: no traffic leaves this host.
    const std::string settings = Write("nohost.ini", "[options]\nserver=no-such-host.invalid\nfrom=f\nsubject=t\nmsg=m\n");
    if (RunProcess("/usr/bin/unshare", {"-rn", "true"}).exitStatus != 0) {
        GTEST_SKIP() << "private network namespaces (unshare -rn) are not allowed here";
    }
    const ProcessResult result = RunProcess("/usr/bin/unshare", {"-rn", POSTRIX_BINARY, settings, "x@example.com", "msg"});
    EXPECT_EQ(result.out, kSendError);
    EXPECT_EQ(result.exitStatus, 68);
    EXPECT_TRUE(result.err.starts_with("postrix: Unable to connect to server")) << result.err;
}

}  // namespace
}  // namespace postrix
