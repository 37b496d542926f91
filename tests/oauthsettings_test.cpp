// The oauth2_* settings as LoadSettings reads them: what each provider gives, the token file's default
// place, the mechanism choice, and every problem with its text.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "postrix/config/settings.h"
#include "support/tempdirectory.h"

namespace postrix {
namespace {

// Writes run.ini into a temporary directory with a chosen mode, then loads it through
// LoadSettings. The command line holds three positional arguments, the first being the file's own
// path.
class OAuthSettingsFile : public ::testing::Test {
protected:
    std::string Path() const { return temp_.Path() + "/run.ini"; }

    // An [options] section that logs in with `oauth` keys.
    static std::string File(const std::string& oauth) {
        // The oauth keys come first, followed by fixed server, port, user, from, subject and msg
        // lines. Every case thus has a user to log in as, and only the oauth lines vary.
        return "[options]\n" + oauth +
               "server=smtp.example.org\nport=587\nuser=me@example.com\nfrom=me@example.com\nsubject=S\nmsg=Hi\n";
    }

    // The mode defaults to 0600 because a file holding a client secret is refused when others can
    // read it, as EveryProblemIsNamed shows.
    SettingsResult Load(const std::string& contents, mode_t mode = 0600) {
        temp_.Write("run.ini", contents);
        // EXPECT rather than ASSERT, since gtest's ASSERT macros may only be used in functions
        // returning void.
        EXPECT_EQ(::chmod(Path().c_str(), mode), 0);
        CommandLine line;
        line.positional = {Path(), "x@example.com", "msg"};
        return LoadSettings(Path(), line);
    }

    testing::TempDirectory temp_;
};

// google gives its fixed token URL and scope and no device URL. With no auth key the choice is
// AnyOAuth. microsoft puts the tenant into both its URLs. custom takes the given URLs and scope as
// they are. password stays empty in every case.
TEST_F(OAuthSettingsFile, ProvidersGiveTheirEndpointsAndScopes) {
    const struct {
        std::string keys;
        const char* tokenUrl;
        const char* deviceUrl;
        const char* scope;
        AuthChoice auth;
    } cases[] = {
        {"oauth2_provider=google\noauth2_client_id=id\noauth2_client_secret=s\n", "https://oauth2.googleapis.com/token",
         "", "https://mail.google.com/", AuthChoice::AnyOAuth},
        {"oauth2_provider=microsoft\noauth2_client_id=id\noauth2_tenant=contoso.com\nauth=xoauth2\n",
         "https://login.microsoftonline.com/contoso.com/oauth2/v2.0/token",
         "https://login.microsoftonline.com/contoso.com/oauth2/v2.0/devicecode",
         "https://outlook.office.com/SMTP.Send offline_access", AuthChoice::XOAuth2},
        {"oauth2_provider=custom\noauth2_client_id=id\noauth2_token_url=https://a.example/t\n"
         "oauth2_device_url=https://a.example/d\noauth2_scope=mail\nauth=oauthbearer\n",
         "https://a.example/t", "https://a.example/d", "mail", AuthChoice::OAuthBearer},
    };
    for (const auto& c : cases) {
        const SettingsResult result = Load(File(c.keys));
        ASSERT_TRUE(result.settings) << result.problem;
        ASSERT_TRUE(result.settings->oauth) << c.keys;
        const OAuthSettings& oauth = *result.settings->oauth;
        EXPECT_EQ(oauth.client.endpoints.tokenUrl, c.tokenUrl);
        EXPECT_EQ(oauth.client.endpoints.deviceUrl, c.deviceUrl);
        EXPECT_EQ(oauth.client.scope, c.scope);
        EXPECT_EQ(oauth.client.clientId, "id");
        EXPECT_EQ(result.settings->auth, c.auth) << c.keys;
        EXPECT_TRUE(result.settings->password.Empty());
    }
}

// The token file defaults to "$XDG_STATE_HOME/postrix/options.tokens" when that variable is set,
// non-empty and absolute. Otherwise it falls back to "$HOME/.local/state" with the same tail. For
// example, "relative/state" with HOME=/home/u gives /home/u/.local/state/postrix/options.tokens.
TEST_F(OAuthSettingsFile, TokenFileDefaultsUnderTheStateDirectory) {
    const std::string keys = "oauth2_provider=google\noauth2_client_id=id\n";
    const struct {
        const char* state;  // nullptr: unset
        const char* home;
        std::string expected;
    } cases[] = {
        {"/var/state", "/home/u", "/var/state/postrix/options.tokens"},
        {nullptr, "/home/u", "/home/u/.local/state/postrix/options.tokens"},
        {"relative/state", "/home/u", "/home/u/.local/state/postrix/options.tokens"},  // not absolute: ignored
        {"", "/home/u", "/home/u/.local/state/postrix/options.tokens"},
    };
    for (const auto& c : cases) {
        // setenv and unsetenv change the whole process's environment, which later tests would see;
        // both variables are cleared after the loop.
        if (c.state != nullptr) {
            ::setenv("XDG_STATE_HOME", c.state, 1);
        } else {
            ::unsetenv("XDG_STATE_HOME");
        }
        ::setenv("HOME", c.home, 1);
        const SettingsResult result = Load(File(keys));
        ASSERT_TRUE(result.settings) << result.problem;
        EXPECT_EQ(result.settings->oauth->tokenFile, c.expected) << (c.state ? c.state : "(unset)");
    }
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("HOME");
    // With neither variable set and no oauth2_token_file given, loading fails and names both
    // variables.
    SettingsResult result = Load(File(keys));
    EXPECT_NE(result.problem.find("neither XDG_STATE_HOME nor HOME"), std::string::npos) << result.problem;
    // An explicit oauth2_token_file is used as given and needs neither variable.
    result = Load(File(keys + "oauth2_token_file=/t/x.tokens\n"));
    ASSERT_TRUE(result.settings) << result.problem;
    EXPECT_EQ(result.settings->oauth->tokenFile, "/t/x.tokens");
}

TEST_F(OAuthSettingsFile, EveryProblemIsNamed) {
    const std::string google = "oauth2_provider=google\noauth2_client_id=id\n";
    const struct {
        std::string keys;
        const char* problem;
    } cases[] = {
        {"oauth2_client_id=id\n", "\"oauth2_provider\" must be google, microsoft or custom, not \"\""},
        {"oauth2_provider=Yahoo\noauth2_client_id=id\n", "must be google, microsoft or custom, not \"Yahoo\""},
        {"oauth2_provider=google\n", "\"oauth2_client_id\" is missing"},
        {google + "oauth2_client_secret=SECRET\noauth2_client_secret_command=pass x\n",
         "set either \"oauth2_client_secret\" or \"oauth2_client_secret_command\", not both"},
        {google + "oauth2_tenant=common\n", "\"oauth2_tenant\" is only for microsoft"},
        {google + "oauth2_token_url=https://x/\n", "\"oauth2_token_url\" is only for oauth2_provider=custom"},
        {"oauth2_provider=custom\noauth2_client_id=id\noauth2_device_url=https://x/d\noauth2_scope=s\n",
         "\"oauth2_token_url\" is missing"},
        {"oauth2_provider=custom\noauth2_client_id=id\noauth2_token_url=https://x/t\noauth2_scope=s\n",
         "needs \"oauth2_authorize_url\" or \"oauth2_device_url\""},
        {"oauth2_provider=custom\noauth2_client_id=id\noauth2_token_url=https://x/t\n"
         "oauth2_authorize_url=https://x/a\n",
         "\"oauth2_scope\" is missing"},
        {"oauth2_provider=custom\noauth2_client_id=id\noauth2_token_url=http://x/t\noauth2_authorize_url=https://x/a\n"
         "oauth2_scope=s\n",
         "\"oauth2_token_url\" must be an https:// URL"},
        {google + "oauth2_ca_file=/nonexistent/ca.pem\n", "\"oauth2_ca_file\": cannot read /nonexistent/ca.pem"},
        {google + "password=SECRET\n", "do not go with the oauth2_* keys"},
        {google + "password_command=echo SECRET\n", "do not go with the oauth2_* keys"},
        {google + "auth=login\n", "\"auth\" must be auto, xoauth2 or oauthbearer with the oauth2_* keys"},
    };
    ::setenv("HOME", "/home/u", 1);
    // HOME is set just above so the default token path resolves, and each case fails on its own
    // fault, not on a missing state directory.
    for (const auto& c : cases) {
        const SettingsResult result = Load(File(c.keys));
        EXPECT_FALSE(result.settings) << c.keys;
        EXPECT_NE(result.problem.find(c.problem), std::string::npos) << c.keys << " -> " << result.problem;
        EXPECT_EQ(result.problem.find("SECRET"), std::string::npos) << result.problem;
    }
    // Without "user" the keys have no login to serve; a client secret only in a file others cannot read.
    SettingsResult result = Load("[options]\n" + google + "server=s\nfrom=me@example.com\nsubject=S\nmsg=Hi\n");
    EXPECT_NE(result.problem.find("\"oauth2_provider\" is set but \"user\" is not"), std::string::npos)
        << result.problem;
    // A client secret in a settings file with mode 0640 is refused, and the message quotes the
    // mode but not the secret.
    result = Load(File(google + "oauth2_client_secret=SECRET\n"), 0640);
    EXPECT_NE(result.problem.find("holds an OAuth2 client secret but can be read by others (mode 0640)"),
              std::string::npos)
        << result.problem;
    EXPECT_EQ(result.problem.find("SECRET"), std::string::npos) << result.problem;
    // Whoever may add a certificate to the CA file can pose as the authorization server.
    const std::string ca = temp_.Write("ca.pem", "-----BEGIN CERTIFICATE-----\n");
    ASSERT_EQ(::chmod(ca.c_str(), 0620), 0);
    const std::string refused = " holds the certificates trusted to vouch for a server but can be written by others";
    result = Load(File(google + "oauth2_ca_file=" + ca + "\n"));
    // The whole message is pinned: settings path, key, CA path, reason, octal mode and the chmod
    // go-w remedy naming the CA file.
    EXPECT_EQ(result.problem, Path() + ": \"oauth2_ca_file\": " + ca + refused + " (mode 0620); run: chmod go-w " + ca);
}

}  // namespace
}  // namespace postrix
