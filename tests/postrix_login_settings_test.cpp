// The driver's login keys ("user", "password", "password_command", "auth") as the terminal shows their
// settings errors, and that neither a password nor its base64 ever shows in what postrix prints. Logging in
// itself is covered with scripted servers and end to end in tests/e2e.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/childprocess.h"
#include "support/closedport.h"
#include "support/tempdirectory.h"

namespace postrix {
namespace {

using testing::ClosedPort;
using testing::ProcessResult;
using testing::RunProcess;

const char* const kSettingsError = "Error reading settings from configuration file.  Aborted.\n";
const char* const kSendError = "Error sending message.\n";
const std::string kPassword = "Tr0ub4dor&3-horse";
const char* const kPasswordBase64 = "VHIwdWI0ZG9yJjMtaG9yc2U=";

class LoginSettings : public ::testing::Test {
protected:
    // Complete settings plus `extra`, pointing at a closed loopback port, written with `mode`. TLS is asked
    // for (credentials go nowhere without it) unless `extra` says otherwise; the first of a key wins.
    std::string Settings(const std::string& name, const std::string& extra, mode_t mode = 0600) {
        const std::string path =
            temp_.Write(name, "[options]\nserver=127.0.0.1\nfrom=me@example.com\nsubject=S\nmsg=Hello\nport=" +
                                  std::to_string(ClosedPort()) + "\n" + extra + "tls=starttls\n");
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }
    static ProcessResult Run(const std::string& settings) {
        return RunProcess(POSTRIX_BINARY, {settings, "x@example.com", "msg"});
    }
    static void ExpectNoSecret(const ProcessResult& result, const std::string& what) {
        for (const std::string& secret : {kPassword, std::string(kPasswordBase64)}) {
            EXPECT_EQ(result.out.find(secret), std::string::npos) << what << ": " << result.out;
            EXPECT_EQ(result.err.find(secret), std::string::npos) << what << ": " << result.err;
        }
    }

    testing::TempDirectory temp_;
};

TEST_F(LoginSettings, ErrorsNameTheirReason) {
    const std::string password = "password=" + kPassword + "\n";
    struct Case {
        const char* name;
        std::string extra;
        mode_t mode;
        std::vector<std::string> reasons;  // each expected in the diagnostic line
    };
    // Which problems the login keys can have, and their texts, is settings_test's; here, how they reach the
    // terminal, with the secret nowhere in it.
    const std::vector<Case> cases = {
        {"password readable by others",
         "user=me\n" + password,
         0644,
         {"can be read by others", "mode 0644", "chmod 600"}},
        {"password readable by the group", "user=me\n" + password, 0640, {"mode 0640", "chmod 600"}},
        {"user without TLS",
         "tls=off\nuser=me\n" + password,
         0600,
         {"\"user\" is set but TLS is off", "tls=starttls", "tls=implicit"}},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult result = Run(Settings("bad.ini", c.extra, c.mode));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
        EXPECT_EQ(result.out, kSettingsError) << c.name;
        EXPECT_EQ(result.exitStatus, 78) << c.name;
        // The command's own standard error may come first; postrix's line is the last.
        EXPECT_NE(result.err.rfind("postrix: "), std::string::npos) << c.name << ": " << result.err;
        for (const std::string& reason : c.reasons) {
            EXPECT_NE(result.err.find(reason), std::string::npos) << c.name << ": " << result.err;
        }
        ExpectNoSecret(result, c.name);
    }
}

TEST_F(LoginSettings, GoodLoginSettingsGetAsFarAsConnecting) {
    // Nothing listens on the port, so each run ends with a connection failure: the settings were accepted.
    struct Case {
        const char* name;
        std::string extra;
    };
    const Case cases[] = {
        {"password", "user=me\npassword=" + kPassword + "\n"},
        {"password in quotes, auth named in capitals", "user=me\npassword=\"" + kPassword + "\"\nauth=LOGIN\n"},
        {"password longer than other values may be", "user=me\npassword=" + std::string(8192, 'p') + "\n"},
        {"password_command", "user=me\nauth=xoauth2\npassword_command=printf '%s\\n' '" + kPassword + "'\n"},
        {"no login at all", ""},
    };
    for (const Case& c : cases) {
        const ProcessResult result = Run(Settings("good.ini", c.extra));
        EXPECT_EQ(result.out, kSendError) << c.name << ": " << result.err;
        EXPECT_EQ(result.exitStatus, 75) << c.name;
        ExpectNoSecret(result, c.name);
    }
}

// The password command may prompt, take time or unlock a keyring: it runs within the session, just before
// AUTH, so never for a dry run, a run that fails its local checks, or one that reaches no server. That it
// runs, and how its failures read, once a verified server is there: tests/e2e/test_auth.py.
TEST_F(LoginSettings, PasswordCommandRunsOnlyWhenTheSessionLogsIn) {
    const std::string marker = temp_.Path() + "/ran";
    const std::string settings =
        Settings("cmd.ini", "user=me\npassword_command=touch " + marker + "; echo '" + kPassword + "'\n");
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
        int status;
        bool runs;
    };
    const Case cases[] = {
        {"dry run", POSTRIX_BINARY, {"--dry-run", settings, "x@example.com", "msg"}, 0, false},
        {"bad recipient", POSTRIX_BINARY, {settings, "x@example.com>", "msg"}, 65, false},
        {"missing attachment",
         POSTRIX_BINARY,
         {"-a", temp_.Path() + "/absent", settings, "x@example.com", "msg"},
         66,
         false},
        {"no server listening", POSTRIX_BINARY, {settings, "x@example.com", "msg"}, 75, false},
        {"probe, no server listening", POSTRIX_BINARY, {"--probe", settings}, 75, false},
    };
    for (const Case& c : cases) {
        ::unlink(marker.c_str());
        const ProcessResult result = RunProcess(c.program, c.arguments);
        EXPECT_EQ(result.exitStatus, c.status) << c.name << ": " << result.err;
        EXPECT_EQ(::access(marker.c_str(), F_OK) == 0, c.runs) << c.name;
        ExpectNoSecret(result, c.name);
    }
}

// Settings reached through a link into a directory others may write: they could put a command of theirs
// there, and the run must refuse the file before it starts one.
TEST_F(LoginSettings, ALinkIntoADirectoryOthersMayWriteRunsNoCommand) {
    const std::string marker = temp_.Path() + "/ran";
    const std::string open = temp_.Path() + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    const std::string settings =
        Settings("open/cmd.ini", "user=me\npassword_command=touch " + marker + "; echo '" + kPassword + "'\n");
    const std::string link = temp_.Path() + "/link.ini";
    ASSERT_EQ(::symlink(settings.c_str(), link.c_str()), 0);
    const ProcessResult result = Run(link);
    EXPECT_EQ(result.exitStatus, 78) << result.err;
    EXPECT_EQ(result.out, kSettingsError);
    EXPECT_NE(result.err.find(link + " is a link: " + settings), std::string::npos) << result.err;
    EXPECT_TRUE(result.err.ends_with("run: chmod go-w " + open + "\n")) << result.err;
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "the command ran";
}

}  // namespace
}  // namespace postrix
