// The rules a run is checked against before it trusts a file or a key name: which keys cannot be the
// message text, and who may read or change a file that holds a secret, runs a command or says which server
// to believe; and that --login, which comes to hold secrets, keeps them out of core files.
#include "postrix/cli/oauthlogin.h"
#include "postrix/config/messagekey.h"
#include "postrix/sys/trustedfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/tempdirectory.h"

namespace postrix {
namespace {

TEST(MessageId, KeysHoldingSecretsOrSettingsAreRefused) {
    const char* const refused[] = {"password",
                                   "PASSWORD",
                                   "password_command",
                                   "user",
                                   "auth",
                                   "tls",
                                   "tls_key_file",
                                   "TLS_CA_FILE",
                                   "port",
                                   "timeout",
                                   "charset",
                                   "helo",
                                   "cc",
                                   "bcc",
                                   "attach",
                                   "oauth_refresh_token",
                                   "client_secret",
                                   "token_command",
                                   "old_password"};
    for (const char* key : refused) {
        EXPECT_NE(MessageIdProblem(key), "") << key;
        EXPECT_TRUE(MessageIdProblem(key).starts_with("<message id> \"" + std::string(key) + "\" names a settings key"))
            << MessageIdProblem(key);
    }
    EXPECT_NE(MessageIdProblem("password").find("holds a secret"), std::string::npos);
    // The first form's own keys, and any other name, stay usable.
    for (const char* key : {"msg", "subject", "from", "server", "greeting", "tlsnote", "passage"}) {
        EXPECT_EQ(MessageIdProblem(key), "") << key;
    }
}

TEST(TrustedFile, WhoMayReadOrChangeIt) {
    constexpr unsigned kMe = 1000;
    struct Case {
        TrustedFile kind;
        FileAccess file;
        FileAccess directory;
        std::string problem;  // empty: trusted
    };
    const FileAccess privateDir{0700, kMe};
    const std::string f = "/home/me/.postrix.ini";
    const std::string d = "/home/me";
    const std::string ca = f + " holds the certificates trusted to vouch for a server but ";
    const Case cases[] = {
        {TrustedFile::Password, {0600, kMe}, privateDir, ""},
        {TrustedFile::Password, {0400, 0}, {0755, 0}, ""},  // root's file in root's directory
        {TrustedFile::Password,
         {0640, kMe},
         privateDir,
         f + " holds a password but can be read by others (mode 0640); run: chmod 600 " + f},
        {TrustedFile::Password,
         {0620, kMe},
         privateDir,
         f + " holds a password but can be written by others (mode 0620); run: chmod 600 " + f},
        {TrustedFile::Password,
         {0602, kMe},
         privateDir,
         f + " holds a password but can be written by others (mode 0602); run: chmod 600 " + f},
        {TrustedFile::Password,
         {0666, kMe},
         privateDir,
         f + " holds a password but can be read and written by others (mode 0666); run: chmod 600 " + f},
        {TrustedFile::Password,
         {0600, kMe},
         {0777, kMe},
         f + " holds a password but its directory " + d +
             " can be written by others (mode 0777), who could replace it; run: chmod go-w " + d},
        {TrustedFile::Password, {0600, kMe}, {01777, 0}, ""},  // sticky, as /tmp
        {TrustedFile::Password,
         {0600, 1001},
         privateDir,
         f + " holds a password but belongs to user id 1001, not to you or root; run: chown 1000 " + f},
        {TrustedFile::Password,
         {0600, kMe},
         {0755, 1001},
         f + " holds a password but its directory " + d +
             " belongs to user id 1001, not to you or root, who could "
             "replace it"},
        // A command may be read by others, but whoever can change it runs what they like as the user.
        {TrustedFile::Command, {0644, kMe}, privateDir, ""},
        {TrustedFile::Command,
         {0664, kMe},
         privateDir,
         f + " runs \"password_command\" but can be written by others (mode 0664); run: chmod go-w " + f},
        {TrustedFile::Command,
         {0644, kMe},
         {0775, kMe},
         f + " runs \"password_command\" but its directory " + d +
             " can be written by others (mode 0775), who could replace it; run: chmod go-w " + d},
        // The OAuth2 client's secret and its command are guarded as the password and its command.
        {TrustedFile::ClientSecret, {0600, kMe}, privateDir, ""},
        {TrustedFile::ClientSecret,
         {0620, kMe},
         privateDir,
         f + " holds an OAuth2 client secret but can be written by others (mode 0620); run: chmod 600 " + f},
        {TrustedFile::ClientSecretCommand, {0644, kMe}, privateDir, ""},
        {TrustedFile::ClientSecretCommand,
         {0664, kMe},
         privateDir,
         f + " runs \"oauth2_client_secret_command\" but can be written by others (mode 0664); run: chmod go-w " + f},
        {TrustedFile::ClientKey, {0600, kMe}, privateDir, ""},
        {TrustedFile::ClientKey,
         {0644, kMe},
         privateDir,
         f + " is a TLS client key but can be read by others (mode 0644); run: chmod 600 " + f},
        // A module of the program is code it runs: anyone may read it, no one else may change it.
        {TrustedFile::Module, {0644, 0}, {0755, 0}, ""},
        {TrustedFile::Module,
         {0664, 0},
         {0755, 0},
         f + " is code the program loads but can be written by others (mode 0664); run: chmod go-w " + f},
        {TrustedFile::Module,
         {0644, 1001},
         {0755, 0},
         f + " is code the program loads but belongs to user id 1001, not to you or root; run: chown 1000 " + f},
        // A CA file holds nothing secret, but whoever may add a certificate to it can pose as any server.
        {TrustedFile::CaFile, {0644, 0}, {0755, 0}, ""},
        {TrustedFile::CaFile, {0644, kMe}, privateDir, ""},
        {TrustedFile::CaFile,
         {0664, kMe},
         privateDir,
         ca + "can be written by others (mode 0664); run: chmod go-w " + f},
        {TrustedFile::CaFile,
         {0644, 1001},
         {0755, 0},
         ca + "belongs to user id 1001, not to you or root; run: chown 1000 " + f},
        {TrustedFile::CaFile,
         {0644, kMe},
         {0770, kMe},
         ca + "its directory " + d + " can be written by others (mode 0770), who could replace it; run: chmod go-w " +
             d},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrustedFileProblem(c.kind, f, c.file, d, c.directory, kMe), c.problem);
    }
}

// --login comes to hold the client secret and the tokens. Before it reads the settings it must make sure
// no core file takes them and no other process of the user reads its memory, as a send does. In a child,
// whose limits it changes; with settings that have nothing to log in to, it stops after reading them.
TEST(Login, KeepsItsSecretsOutOfCoreFiles) {
    const testing::TempDirectory temp;
    const std::string settings = temp.Write("run.ini", "[options]\nserver=mx.example.org\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(10);
        // As a caller may leave them: core files as large as the hard limit allows, the process dumpable.
        rlimit core{};
        if (::getrlimit(RLIMIT_CORE, &core) != 0) ::_exit(11);
        core.rlim_cur = core.rlim_max;
        if (::setrlimit(RLIMIT_CORE, &core) != 0 || ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) ::_exit(12);
        CommandLine line;
        line.login = true;
        line.positional = {settings};
        if (RunLogin(line) != Outcome::SettingsError) ::_exit(3);
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) ::_exit(1);
        if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0) ::_exit(2);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: still dumpable; 2: core files still allowed; 3: not refused for its "
                                         "settings; 10 and up: the child could not be set up";
}

}  // namespace
}  // namespace postrix
