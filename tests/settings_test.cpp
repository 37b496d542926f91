// The settings of a run, read directly from files written for each case: what a good file gives, every
// problem a file can have with its exact text, the order in which problems are found, the password command
// and the files the command line names. How a problem reaches the terminal, and its exit status, is
// postrix_cli_test's and postrix_login_settings_test's.
#include "postrix/config/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "postrix/delivery/namedinput.h"
#include "support/tempdirectory.h"

namespace postrix {
namespace {

using namespace std::chrono_literals;

// Distinctive enough to be searched for in every problem text, which shows a refusal never repeats
// the password.
const std::string kPassword = "Tr0ub4dor&3-horse";
// Sixty-four hexadecimal digits, the length a tls_fingerprint must have; each "aa" pair decodes to
// one byte, giving the 32 bytes of 0xAA the complete-file test expects.
const std::string kFingerprint(64, 'a');

// Each test gets a fresh temporary directory. Load rewrites and chmods run.ini before every load,
// so one test can run many cases through the same path without one case's contents or mode
// carrying into the next.
class SettingsFile : public ::testing::Test {
protected:
    // The settings file of every case.
    std::string Path() const { return temp_.Path() + "/run.ini"; }

    // A complete [options] section with `extra` before its keys: the first occurrence of a key wins, so
    // `extra` may replace any of them.
    static std::string Complete(const std::string& extra = "") {
        // Because extra comes first, Complete("subject=x\n") yields a subject of "x" while the
        // later "subject=Status" is passed over; with no extra the four keys a plain run requires
        // are all there, and the message id "msg" finds "Hello".
        return "[options]\n" + extra + "server=mx.example.org\nfrom=me@example.com\nsubject=Status\nmsg=Hello\n";
    }

    // A run of `extra` (its positional arguments, when it has none, are those of "<file> x@example.com msg").
    CommandLine Line(CommandLine extra = {}) const {
        // Only when the caller set no positional arguments; a test that needs another path or
        // message id sets its own, and they are left untouched.
        if (extra.positional.empty()) extra.positional = {Path(), "x@example.com", "msg"};
        return extra;
    }

    // Writes `contents` as the settings file with `mode` and loads it for `line`.
    SettingsResult Load(const std::string& contents, const CommandLine& line, mode_t mode = 0600) {
        // The mode is set after every write because the checks refuse a password file others can
        // read or write; without the chmod a case would run with whatever mode the file was
        // written with.
        temp_.Write("run.ini", contents);
        EXPECT_EQ(::chmod(Path().c_str(), mode), 0);
        SettingsResult result = LoadSettings(Path(), line);
        // Every load must keep this: exactly one of settings and problem is present, so a result
        // with both or neither fails here whatever the case checks next.
        EXPECT_EQ(result.settings.has_value(), result.problem.empty()) << result.problem;
        return result;
    }
    SettingsResult Load(const std::string& contents, mode_t mode = 0600) { return Load(contents, Line(), mode); }

    // The settings of a file that must be good.
    RunSettings Good(const std::string& contents, const CommandLine& line) {
        // On failure the problem is reported and default settings are returned, so the test goes
        // on and its later expectations fail visibly rather than reading an empty optional.
        SettingsResult result = Load(contents, line);
        if (!result.settings) {
            ADD_FAILURE() << result.problem;
            return {};
        }
        return std::move(*result.settings);
    }
    RunSettings Good(const std::string& contents) { return Good(contents, Line()); }

    // Holds run.ini and every other file a test writes beside it: CA files, text files,
    // attachments and subdirectories.
    testing::TempDirectory temp_;
};

// First the four required keys alone, to show every default; then every optional key at once, to
// show each is read into its own field.
TEST_F(SettingsFile, CompleteFileGivesTheRunItsValues) {
    const RunSettings plain = Good(Complete());
    EXPECT_EQ(plain.serverName, "mx.example.org");
    EXPECT_EQ(plain.senderAddress, "me@example.com");
    EXPECT_EQ(plain.subjectText, "Status");
    EXPECT_EQ(plain.messageText, "Hello");
    // The second positional argument is not copied by loading, so the recipient stays empty here.
    EXPECT_EQ(plain.recipientAddress, "") << "the second argument is checked and set by the run";
    EXPECT_EQ(plain.port, 25);
    EXPECT_EQ(plain.timeout, std::nullopt);
    EXPECT_EQ(plain.tlsMode, TlsMode::Off);
    EXPECT_EQ(plain.charset, "utf-8");
    EXPECT_EQ(plain.heloName, "");
    EXPECT_EQ(plain.user, "");
    EXPECT_TRUE(plain.password.Empty());
    EXPECT_TRUE(plain.ccRecipients.empty() && plain.bccRecipients.empty() && plain.attachments.empty());
    EXPECT_FALSE(plain.verbose || plain.dryRun || plain.textFile);

    // Every optional key, each value at the edge of what it may be.
    const std::string fullSubject(254, 's');
    // Each value sits at its upper edge where it has one: a 254-character subject (255 is refused
    // as too long), a timeout of 86400 seconds (86401 is refused), and a helo given as an address
    // literal in brackets.
    const RunSettings full = Good(Complete("subject=" + fullSubject +
                                           "\nfrom=Nightly Reports <r@example.com>\n"
                                           "port=2525\ntimeout=86400\ncharset=ISO_8859-15\nhelo=[192.0.2.1]\n"
                                           "tls=implicit\ntls_fingerprint=" +
                                           kFingerprint +
                                           "\n"
                                           "user=me\npassword=\"" +
                                           kPassword +
                                           "\"\nauth=LOGIN\n"
                                           "cc=Ops Team <ops@example.net>; bob@example.org\nbcc=audit@example.net\n"));
    EXPECT_EQ(full.subjectText, fullSubject);
    EXPECT_EQ(full.senderAddress, "Nightly Reports <r@example.com>");
    EXPECT_EQ(full.port, 2525);
    EXPECT_EQ(full.timeout, 86400s);
    EXPECT_EQ(full.charset, "ISO_8859-15");
    EXPECT_EQ(full.heloName, "[192.0.2.1]");
    EXPECT_EQ(full.tlsMode, TlsMode::Implicit);
    // The 64 'a' digits decode pair by pair into 32 bytes of 0xAA.
    EXPECT_EQ(full.tls.pinnedSha256, std::vector<unsigned char>(32, 0xAA));
    EXPECT_EQ(full.user, "me");
    EXPECT_EQ(full.password.View(), kPassword) << "the quotes are the file's, not the password's";
    EXPECT_EQ(full.auth, AuthChoice::Login);
    EXPECT_EQ(full.ccRecipients, (std::vector<Recipient>{{"ops@example.net", "Ops Team "}, {"bob@example.org", ""}}));
    EXPECT_EQ(full.bccRecipients, (std::vector<Recipient>{{"audit@example.net", ""}}));
}

// Ports 465 and 587 choose implicit TLS and STARTTLS, any other port leaves TLS off, and a
// non-empty "tls" key replaces that choice whatever its letter case, as "Implicit" and "STARTTLS"
// show.
TEST_F(SettingsFile, TlsModeFollowsThePortUnlessTheKeySaysOtherwise) {
    struct Case {
        std::string extra;
        TlsMode mode;
    };
    const Case cases[] = {
        {"", TlsMode::Off},
        {"port=465\n", TlsMode::Implicit},
        {"port=587\n", TlsMode::StartTls},
        {"port=2525\n", TlsMode::Off},
        {"port=465\ntls=off\n", TlsMode::Off},
        {"port=587\ntls=Implicit\n", TlsMode::Implicit},
        {"tls=STARTTLS\n", TlsMode::StartTls},
        {"tls=\n", TlsMode::Off},  // empty is absent
        // A tls_* key without "tls" asks for TLS: required wherever the port alone would leave it off.
        {"port=2525\ntls_fingerprint=" + kFingerprint + "\n", TlsMode::StartTls},
        {"tls_fingerprint=" + kFingerprint + "\n", TlsMode::StartTls},
        {"port=465\ntls_fingerprint=" + kFingerprint + "\n", TlsMode::Implicit},
    };
    for (const Case& c : cases) EXPECT_EQ(Good(Complete(c.extra)).tlsMode, c.mode) << c.extra;
}

// "wrap" gives the width, --wrap replaces it; neither: none, and the run chooses (WrapWidthFor).
TEST_F(SettingsFile, WrapFromTheKeyOrTheOption) {
    struct Case {
        std::string key;
        std::optional<std::string> option;
        std::optional<int> width;
    };
    const Case cases[] = {
        {"", std::nullopt, std::nullopt},
        {"wrap=\n", std::nullopt, std::nullopt},  // empty is absent
        {"wrap=72\n", std::nullopt, 72},
        {"wrap=0\n", std::nullopt, 0},
        {"wrap=998\n", std::nullopt, 998},
        {"", "60", 60},
        {"wrap=72\n", "0", 0},
        {"wrap=0\n", "100", 100},
    };
    // Only the command line's wrap changes from case to case; the label prints "-" when the option
    // is absent.
    for (const Case& c : cases) {
        CommandLine line;
        // An option value replaces the key even when it is 0: "wrap=72" with --wrap 0 gives 0, and
        // "wrap=0" with --wrap 100 gives 100.
        line.wrap = c.option;
        EXPECT_EQ(Good(Complete(c.key), Line(line)).wrapWidth, c.width) << c.key << " " << c.option.value_or("-");
    }
}

// "ehlo", "dsn_notify" and "dsn_return", and the options that win over them.
TEST_F(SettingsFile, GreetingAndDsnFromTheKeysOrTheOptions) {
    // Each case gives the keys and the three options, then the greeting choice and the delivery
    // status request that should result.
    struct Case {
        std::string keys;
        bool ehloOption;
        std::optional<std::string> notifyOption;
        std::optional<std::string> returnOption;
        bool ehlo;
        DsnRequest dsn;
    };
    // clang-format off
    const Case cases[] = {
        {"", false, std::nullopt, std::nullopt, false, {}},
        {"ehlo=\ndsn_notify=\ndsn_return=\n", false, std::nullopt, std::nullopt, false, {}},  // empty is absent
        {"ehlo=yes\n", false, std::nullopt, std::nullopt, true, {}},
        {"ehlo=ON\n", false, std::nullopt, std::nullopt, true, {}},
        {"ehlo=no\n", true, std::nullopt, std::nullopt, true, {}},
        {"ehlo=0\n", false, std::nullopt, std::nullopt, false, {}},
        {"dsn_notify=failure,delay\ndsn_return=hdrs\n", false, std::nullopt, std::nullopt, false,
         {DsnNotify{false, true, true}, DsnReturn::Headers}},
        {"dsn_notify=never\n", false, std::nullopt, std::nullopt, false, {DsnNotify{}, std::nullopt}},
        {"dsn_notify=bogus\ndsn_return=bogus\n", false, "success", "full", false,
         {DsnNotify{true, false, false}, DsnReturn::Full}},
    };
    // clang-format on
    for (const Case& c : cases) {
        CommandLine line;
        // The option can only turn EHLO on: "ehlo=no" with the option gives true, while without it
        // "0" gives false and "yes" or "ON" give true.
        line.ehlo = c.ehloOption;
        // When an option is given, its key is not checked at all: "dsn_notify=bogus" and
        // "dsn_return=bogus" cause no problem because "success" and "full" replace them, giving
        // DsnNotify{true, false, false}, its fields going success, failure, delay.
        line.dsnNotify = c.notifyOption;
        line.dsnReturn = c.returnOption;
        const RunSettings settings = Good(Complete(c.keys), Line(line));
        EXPECT_EQ(settings.ehlo, c.ehlo) << c.keys;
        // "never" is stored as DsnNotify{} with no flag set, and the return choice stays absent
        // when neither key nor option gives one.
        EXPECT_EQ(settings.dsn, c.dsn) << c.keys;
    }
}

TEST_F(SettingsFile, CommandLineAddsToTheFile) {
    // verbose and dryRun come from the options alone, while the attachment lists of key and
    // options are joined.
    CommandLine line;
    line.verbose = true;
    line.dryRun = true;
    line.attachments = {"/option/one.bin", "/option/two.bin"};
    // The key "attach" is split at ';': empty entries such as ";;" are dropped and blanks and tabs
    // around an entry removed, but the blank inside "/key/b c.bin" stays part of the name.
    const RunSettings run = Good(Complete("attach= /key/a.bin ;;\t/key/b c.bin;\n"), Line(line));
    EXPECT_TRUE(run.verbose);
    EXPECT_TRUE(run.dryRun);
    // The key's files first, each without the blanks around it, then the options' in their order.
    EXPECT_EQ(run.attachments,
              (std::vector<std::string>{"/key/a.bin", "/key/b c.bin", "/option/one.bin", "/option/two.bin"}));

    // With --text-file the key <message id> is not read: it need not be there, and a long one is no problem.
    CommandLine textFile;
    textFile.textFile = "report.txt";
    // The message id "absent" names a key whose 300-character value would be refused as longer
    // than 254, yet loading succeeds because that key is never read.
    textFile.positional = {Path(), "x@example.com", "absent"};
    const RunSettings fromFile = Good(Complete("absent=" + std::string(300, 'x') + "\n"), textFile);
    EXPECT_EQ(fromFile.textFile, "report.txt");
    EXPECT_EQ(fromFile.messageText, "");

    // The message id names any key, the others included.
    CommandLine subjectAsText;
    // "SUBJECT" finds the key "subject" though the letter case differs, so the message text is
    // "Status".
    subjectAsText.positional = {Path(), "x@example.com", "SUBJECT"};
    EXPECT_EQ(Good(Complete(), subjectAsText).messageText, "Status");
}

// Every case must be refused with its exact text. Since each file may hold several faults, the
// text also tells which check ran first, so changing the order of the checks changes what some
// cases report.
TEST_F(SettingsFile, EveryProblemIsNamedExactly) {
    const std::string file = Path();
    const std::string options = "[options]\n";
    const std::string password = "password=" + kPassword + "\n";
    struct Case {
        const char* name;
        std::string contents;
        std::string problem;
        // Defaults for most cases; a case names another message id or file mode only when its
        // check needs it.
        std::string messageId = "msg";
        mode_t mode = 0600;
    };
    // Some cases lean on the file itself. A line without '=' is no key, so "server s" leaves
    // server missing. The key "=orphan" does not give an empty message id a text. The client-key
    // case names run.ini as its own certificate and key, so the file's mode 0644 is the key's
    // mode. And mode 0604 without a user reports the mode, not the missing user.
    const std::vector<Case> cases = {
        {"no options section", "[other]\nserver=s\nfrom=f@x\nsubject=t\nmsg=m\n",
         file + ": there is no section [options]"},
        {"keys before any section", "server=s\nfrom=f@x\nsubject=t\nmsg=m\n", file + ": there is no section [options]"},
        // What is required, in the order it is looked for.
        {"options section without keys", options, file + ": \"server\" is missing or empty in section [options]"},
        {"no server", options + "from=f@x\nsubject=t\nmsg=m\n",
         file + ": \"server\" is missing or empty in section [options]"},
        {"line without equals", options + "server s\nfrom=f@x\nsubject=t\nmsg=m\n",
         file + ": \"server\" is missing or empty in section [options]"},
        {"message id absent", Complete(), file + ": the message \"other\" is missing or empty in section [options]",
         "other"},
        {"message empty", Complete("msg=\"\"\n"),
         file + ": the message \"msg\" is missing or empty in section [options]"},
        {"message id empty", Complete("=orphan\n"),
         file + ": the message \"\" is missing or empty in section [options]", ""},
        {"empty from", options + "server=s\nfrom=\nsubject=t\nmsg=m\n",
         file + ": \"from\" is missing or empty in section [options]"},
        {"no subject", options + "server=s\nfrom=f@x\nmsg=m\n",
         file + ": \"subject\" is missing or empty in section [options]"},
        // The sender's address, alone or in brackets.
        {"from with a blank", Complete("from=a b@example.com\n"),
         file + ": \"from\" is not a usable address (\"a b@example.com\"): it must be an address, or a display name "
                "followed by <address>, with no blanks or control characters in the address"},
        {"from with empty brackets", Complete("from=Reports <>\n"),
         file + ": \"from\" is not a usable address (\"Reports <>\"): it must be an address, or a display name "
                "followed by <address>, with no blanks or control characters in the address"},
        {"from with a blank in brackets", Complete("from=R <a b@x>\n"),
         file + ": \"from\" is not a usable address (\"R <a b@x>\"): it must be an address, or a display name "
                "followed by <address>, with no blanks or control characters in the address"},
        {"from with a nested bracket", Complete("from=R <a<b@x>\n"),
         file + ": \"from\" is not a usable address (\"R <a<b@x>\"): it must be an address, or a display name "
                "followed by <address>, with no blanks or control characters in the address"},
        {"from with a bracket left open", Complete("from=R <r@x\n"),
         file + ": \"from\" is not a usable address (\"R <r@x\"): it must be an address, or a display name "
                "followed by <address>, with no blanks or control characters in the address"},
        {"from without a domain", Complete("from=Reports <reports>\n"),
         file + ": \"from\" is not a usable address (\"Reports <reports>\"): the address has no \"@\": it is not of "
                "the form local-part@domain (RFC 5321)"},
        {"from not UTF-8", Complete("from=j\xF6rg@example.com\n"),
         file + ": \"from\" is not a usable address (\"j\xF6rg@example.com\"): the address holds bytes beyond ASCII "
                "that are not UTF-8"},
        {"from with a domain IDNA 2008 refuses", Complete("from=me@\xE2\x99\xA5.example\n"),
         file +
             ": \"from\" is not a usable address (\"me@\xE2\x99\xA5.example\"): the address has an internationalised "
             "domain that IDNA 2008 (RFC 5891) does not allow, so it has no A-label"},
        {"cc with a comma", Complete("cc=a@x,b@y\n"),
         file + ": \"cc\" in section [options]: entry \"a@x,b@y\" has an address that has a local part (before "
                "the last \"@\") that is neither atoms joined by single dots, such as first.last, nor a quoted "
                "string, such as \"first last\" (RFC 5321)"},
        // Numbers: digits only, in range.
        {"port not a number", Complete("port=abc\n"),
         file + ": \"port\" must be a number from 1 to 65535, not \"abc\""},
        {"port zero", Complete("port=0\n"), file + ": \"port\" must be a number from 1 to 65535, not \"0\""},
        {"port too big", Complete("port=65536\n"), file + ": \"port\" must be a number from 1 to 65535, not \"65536\""},
        {"port negative", Complete("port=-25\n"), file + ": \"port\" must be a number from 1 to 65535, not \"-25\""},
        {"port with a sign", Complete("port=+25\n"), file + ": \"port\" must be a number from 1 to 65535, not \"+25\""},
        {"port with a unit", Complete("port=25x\n"), file + ": \"port\" must be a number from 1 to 65535, not \"25x\""},
        {"timeout not a number", Complete("timeout=5s\n"),
         file + ": \"timeout\" must be a number of seconds from 1 to 86400, not \"5s\""},
        {"timeout zero", Complete("timeout=0\n"),
         file + ": \"timeout\" must be a number of seconds from 1 to 86400, not \"0\""},
        {"timeout over a day", Complete("timeout=86401\n"),
         file + ": \"timeout\" must be a number of seconds from 1 to 86400, not \"86401\""},
        {"timeout huge", Complete("timeout=99999999999999999999\n"),
         file + ": \"timeout\" must be a number of seconds from 1 to 86400, not \"99999999999999999999\""},
        // The message and the greeting.
        {"charset with a blank", Complete("charset=utf 8\n"),
         file + ": \"charset\" must be a charset name such as utf-8 or iso-8859-1, not \"utf 8\""},
        {"charset too long", Complete("charset=" + std::string(41, 'c') + "\n"),
         file + ": \"charset\" must be a charset name such as utf-8 or iso-8859-1, not \"" + std::string(41, 'c') +
             "\""},
        {"wrap not a number", Complete("wrap=wide\n"),
         file + ": \"wrap\" must be a number from 0 (no wrapping) to 998, not \"wide\""},
        {"wrap negative", Complete("wrap=-80\n"),
         file + ": \"wrap\" must be a number from 0 (no wrapping) to 998, not \"-80\""},
        {"wrap over a line's limit", Complete("wrap=999\n"),
         file + ": \"wrap\" must be a number from 0 (no wrapping) to 998, not \"999\""},
        {"helo with a blank", Complete("helo=mail example\n"),
         file + ": \"helo\" must be a name without blanks or control characters, not \"mail example\""},
        {"helo with a control character",
         Complete("helo=mail\x01"
                  "example\n"),
         file + ": \"helo\" must be a name without blanks or control characters, not \"mail\x01"
                "example\""},
        // TLS.
        {"tls mode unknown", Complete("tls=sometimes\n"),
         file + ": \"tls\" must be off, starttls or implicit, not \"sometimes\""},
        {"tls off with a tls_* key", Complete("tls=off\ntls_fingerprint=" + kFingerprint + "\n"),
         file + ": \"tls_fingerprint\" is set but \"tls\" is off; remove one of them"},
        {"tls off with a CA file", Complete("tls=OFF\ntls_ca_file=/etc/ssl/certs/ca-certificates.crt\n"),
         file + ": \"tls_ca_file\" is set but \"tls\" is off; remove one of them"},
        {"fingerprint too short", Complete("tls_fingerprint=AB:CD\n"),
         file + ": \"tls_fingerprint\" must be a SHA-256 fingerprint, 64 hexadecimal digits (pairs may be separated "
                "by colons), not \"AB:CD\""},
        {"CA file absent", Complete("tls_ca_file=/nonexistent/ca.pem\n"),
         file + ": \"tls_ca_file\": cannot read /nonexistent/ca.pem: No such file or directory"},
        {"CA file a directory", Complete("tls_ca_file=" + temp_.Path() + "\n"),
         file + ": \"tls_ca_file\": cannot read " + temp_.Path() + ": not a readable regular file"},
        {"client key readable by others", Complete("tls_cert_file=" + file + "\ntls_key_file=" + file + "\n"),
         file + ": \"tls_key_file\": " + file +
             " is a TLS client key but can be read by others (mode 0644); run: chmod 600 " + file,
         "msg", 0644},
        {"certificate without its key", Complete("tls_cert_file=" + file + "\n"),
         file + ": \"tls_cert_file\" and \"tls_key_file\" go together: give both or neither"},
        {"key without its certificate", Complete("tls_key_file=" + file + "\n"),
         file + ": \"tls_cert_file\" and \"tls_key_file\" go together: give both or neither"},
        // Logging in. The permissions come first: a password others can read is out whatever else is wrong.
        {"password readable by others", Complete("user=me\ntls=starttls\n" + password),
         file + " holds a password but can be read by others (mode 0644); run: chmod 600 " + file, "msg", 0644},
        {"password readable by the group", Complete("user=me\ntls=starttls\n" + password),
         file + " holds a password but can be read by others (mode 0640); run: chmod 600 " + file, "msg", 0640},
        {"password without user, readable", Complete(password),
         file + " holds a password but can be read by others (mode 0604); run: chmod 600 " + file, "msg", 0604},
        {"password writable by the group", Complete("user=me\ntls=starttls\n" + password),
         file + " holds a password but can be written by others (mode 0620); run: chmod 600 " + file, "msg", 0620},
        {"password writable by others", Complete("user=me\ntls=starttls\n" + password),
         file + " holds a password but can be written by others (mode 0602); run: chmod 600 " + file, "msg", 0602},
        {"command writable by the group", Complete("user=me\ntls=starttls\npassword_command=echo x\n"),
         file + " runs \"password_command\" but can be written by others (mode 0660); run: chmod go-w " + file, "msg",
         0660},
        {"client secret command writable by the group",
         Complete("user=me\ntls=starttls\noauth2_provider=microsoft\noauth2_client_id=id\n"
                  "oauth2_client_secret_command=echo x\n"),
         file + " runs \"oauth2_client_secret_command\" but can be written by others (mode 0660); run: chmod go-w " +
             file,
         "msg", 0660},
        {"client secret writable by others",
         Complete("user=me\ntls=starttls\noauth2_provider=microsoft\noauth2_client_id=id\noauth2_client_secret=s\n"),
         file + " holds an OAuth2 client secret but can be written by others (mode 0602); run: chmod 600 " + file,
         "msg", 0602},
        {"password without user", Complete(password),
         file + ": \"password\" is set but \"user\" is not; set both to log in, or neither"},
        {"command without user", Complete("password_command=echo x\n"),
         file + ": \"password_command\" is set but \"user\" is not; set both to log in, or neither"},
        {"auth without user", Complete("auth=plain\n"),
         file + ": \"auth\" is set but \"user\" is not; set both to log in, or neither"},
        {"unknown mechanism before the missing user", Complete("auth=cram-md5\n"),
         file + ": \"auth\" must be auto, plain, login, xoauth2 or oauthbearer, not \"cram-md5\""},
        {"unknown mechanism", Complete("user=me\ntls=starttls\nauth=cram-md5\n" + password),
         file + ": \"auth\" must be auto, plain, login, xoauth2 or oauthbearer, not \"cram-md5\""},
        {"user without TLS", Complete("user=me\n" + password),
         file + ": \"user\" is set but TLS is off, and credentials are sent only over TLS; set tls=starttls (port 587) "
                "or tls=implicit (port 465)"},
        {"user without TLS on port 465 made plain", Complete("port=465\ntls=off\nuser=me\n" + password),
         file + ": \"user\" is set but TLS is off, and credentials are sent only over TLS; set tls=starttls (port 587) "
                "or tls=implicit (port 465)"},
        {"both secrets", Complete("user=me\ntls=starttls\n" + password + "password_command=echo x\n"),
         file + ": set either \"password\" or \"password_command\", not both"},
        {"user without a secret", Complete("user=me\ntls=starttls\n"),
         file + ": \"user\" is set but neither \"password\" nor \"password_command\" is"},
        {"password too long", Complete("user=me\ntls=starttls\npassword=" + std::string(8193, 'p') + "\n"),
         file + ": \"password\" is longer than 8192 bytes"},
        // The lists of the keys.
        {"cc malformed", Complete("cc=a@x;<b@y\n"),
         file + ": \"cc\" in section [options]: entry \"<b@y\" is malformed (expected address or name <address>)"},
        {"bcc holds no address", Complete("bcc= ; \n"),
         file + ": \"bcc\" in section [options]: the list holds no address"},
        {"cc address with a blank", Complete("cc=Ops <ops@x>; a b@x\n"),
         file + ": \"cc\" in section [options]: entry \"a b@x\" has a blank or control character in its address"},
        // Problems are found in the order of the keys' groups, and the first is the one told.
        {"from before port", Complete("from=a b\nport=0\n"),
         file + ": \"from\" is not a usable address (\"a b\"): it must be an address, or a display name followed by "
                "<address>, with no blanks or control characters in the address"},
        {"port before helo", Complete("helo=a b\nport=0\n"),
         file + ": \"port\" must be a number from 1 to 65535, not \"0\""},
        {"helo before tls", Complete("tls=never\nhelo=a b\n"),
         file + ": \"helo\" must be a name without blanks or control characters, not \"a b\""},
        {"tls before the login", Complete("tls=never\nauth=plain\n"),
         file + ": \"tls\" must be off, starttls or implicit, not \"never\""},
        {"login before the lists", Complete("cc=<x\nauth=plain\n"),
         file + ": \"auth\" is set but \"user\" is not; set both to log in, or neither"},
        {"ehlo neither yes nor no", Complete("ehlo=always\n"), file + ": \"ehlo\" must be yes or no, not \"always\""},
        {"dsn_notify misspelt", Complete("dsn_notify=success,falure\n"),
         file + ": \"dsn_notify\" must be never, or any of success, failure and delay separated by commas, not "
                "\"success,falure\" (unknown word \"falure\")"},
        {"dsn_notify never with another", Complete("dsn_notify=never,delay\n"),
         file + ": \"dsn_notify\" must be never, or any of success, failure and delay separated by commas, not "
                "\"never,delay\" (\"never\" goes alone)"},
        {"dsn_return neither full nor hdrs", Complete("dsn_return=headers\n"),
         file + ": \"dsn_return\" must be full or hdrs, not \"headers\""},
    };
    // Each case builds its own positional arguments rather than using Line(), so the message id
    // can vary. "auth=cram-md5" without a user reports the unknown mechanism, so the value of auth
    // is checked before the missing user, while a missing user is reported before a malformed cc
    // list.
    for (const Case& c : cases) {
        CommandLine line;
        line.positional = {file, "x@example.com", c.messageId};
        // Load writes the case's contents with the case's mode, 0600 unless the check needs a file
        // others can reach.
        const SettingsResult result = Load(c.contents, line, c.mode);
        EXPECT_FALSE(result.settings.has_value()) << c.name;
        EXPECT_EQ(result.problem, c.problem) << c.name;
        // Whatever the refusal, its text never contains kPassword, including the cases where the
        // password is what is wrong.
        EXPECT_EQ(result.problem.find(kPassword), std::string::npos) << c.name;
    }
}

// Each long value is placed before the good keys, so it is the occurrence read. "password" is left
// out of the list because it may hold up to 8192 bytes.
TEST_F(SettingsFile, ValuesOverTheLimitAreRefusedNotCut) {
    // Every key read as a value, each in a file that is good up to it.
    const char* const keys[] = {"server",
                                "msg",
                                "from",
                                "subject",
                                "port",
                                "timeout",
                                "charset",
                                "helo",
                                "tls",
                                "tls_fingerprint",
                                "tls_ca_file",
                                "tls_cert_file",
                                "tls_key_file",
                                "user",
                                "password_command",
                                "auth",
                                "cc",
                                "bcc",
                                "attach"};
    for (const char* key : keys) {
        // 255 'v' characters, one more than the limit of 254.
        const SettingsResult result = Load(Complete(std::string(key) + "=" + std::string(255, 'v') + "\n"));
        EXPECT_EQ(result.problem, Path() + ": \"" + key + "\" is longer than 254 characters") << key;
    }
    // The message id itself may be long; the key it names is then missing.
    CommandLine line;
    // A 100000-character id is not refused for its length: no key has that name, so it is reported
    // missing and quoted whole.
    line.positional = {Path(), "x@example.com", std::string(100000, 'k')};
    EXPECT_EQ(Load(Complete(), line).problem,
              Path() + ": the message \"" + std::string(100000, 'k') + "\" is missing or empty in section [options]");
}

TEST_F(SettingsFile, AnAccountsKeysOverrideThoseOfOptions) {
    CommandLine work;
    // "Work" finds the section "[work]" though the letter case differs, and problems name the
    // section as the account was written, [Work].
    work.account = "Work";
    // The account's "msg" line makes the first load fail even though [options] has a good msg.
    const std::string file = Complete("port=25\n") + "[work]\nserver=smtp.work.example\nport=587\nuser=me\n" +
                             "password=" + kPassword + "\nmsg=not a message\n[other]\nserver=other.example\n";
    // "msg" is no setting: refused in the account's section, however its [options] twin reads.
    EXPECT_EQ(Load(file, Line(work)).problem, Path() + ": unknown key 'msg' in section [Work]: it holds settings only");
    const std::string good = Complete("port=25\n") + "[work]\nserver=smtp.work.example\nport=587\nuser=me\n" +
                             "password=" + kPassword + "\n";
    // The account's port=587 overrides port=25 from [options] and brings STARTTLS with it, which
    // the account's user needs; keys the account lacks, such as from and msg, are taken from
    // [options].
    const RunSettings run = Good(good, Line(work));
    EXPECT_EQ(run.serverName, "smtp.work.example");
    EXPECT_EQ(run.port, 587);
    EXPECT_EQ(run.tlsMode, TlsMode::StartTls);
    EXPECT_EQ(run.user, "me");
    EXPECT_EQ(run.senderAddress, "me@example.com") << "what the account lacks comes from [options]";
    EXPECT_EQ(run.messageText, "Hello");

    // Without the account, [options] alone; "options" as account name is the same.
    EXPECT_EQ(Good(good).serverName, "mx.example.org");
    CommandLine options;
    // Naming "options" as the account reads [options] alone, the same as naming none.
    options.account = "options";
    EXPECT_EQ(Good(good, Line(options)).serverName, "mx.example.org");

    struct Case {
        const char* name;
        std::string contents;
        std::string problem;
    };
    // An unknown key inside the account's section is refused, not merely warned about, and the
    // nearest key is still suggested.
    const Case cases[] = {
        {"no such section", Complete(), Path() + ": there is no section [Work]"},
        {"a typo in the account", Complete() + "[work]\nprot=587\n",
         Path() + ": unknown key 'prot' in section [Work] (did you mean 'port'?)"},
        {"the text is no account setting", Complete() + "[work]\nsubject=x\nmsg=Hi\n",
         Path() + ": unknown key 'msg' in section [Work]: it holds settings only"},
    };
    // Every case uses the "Work" account.
    for (const Case& c : cases) EXPECT_EQ(Load(c.contents, Line(work)).problem, c.problem) << c.name;

    // Only [NAME] is needed: the keys may all be there.
    EXPECT_EQ(
        Good("[work]\nserver=a.example\nfrom=a@example.com\nsubject=s\n[options]\nmsg=Hi\n", Line(work)).serverName,
        "a.example");
}

TEST_F(SettingsFile, KeysThatLookMistypedGetAWarning) {
    // Of the five unknown keys, "greeting" gets no warning, being close to no key, while the other
    // four are reported in file order with their nearest key. Unknown keys in [options] only warn,
    // so loading still succeeds.
    const SettingsResult result = Load(Complete("prot=587\nsubjet=x\nsever=y\ngreeting=Hi\nserverx=a\n"));
    EXPECT_EQ(result.warnings, (std::vector<std::string>{Path() + ": unknown key 'prot' (did you mean 'port'?)",
                                                         Path() + ": unknown key 'subjet' (did you mean 'subject'?)",
                                                         Path() + ": unknown key 'sever' (did you mean 'server'?)",
                                                         Path() + ": unknown key 'serverx' (did you mean 'server'?)"}));
    // The message of the run is no typo, however close to a key it is.
    CommandLine message;
    message.positional = {Path(), "x@example.com", "prot"};
    // "prot" is the message id here, so the same kind of line that warns above is the message text
    // and gets no warning.
    EXPECT_TRUE(Load(Complete("prot=the text\n"), Line(message)).warnings.empty());
    EXPECT_TRUE(Load(Complete()).warnings.empty());
}

// --from, --subject and --header supply or replace what the file gives; a value given by an option
// is checked by the same rules as the key and reported under the key's name.
TEST_F(SettingsFile, OptionsInsteadOfKeys) {
    CommandLine line;
    line.from = "Ops <ops@example.org>";
    line.subject = "From the option";
    line.headers = {"Reply-To: help@example.org"};
    // The keys are not needed; when present, the options win.
    const RunSettings run = Good("[options]\nserver=mx.example.org\nmsg=Hello\n", Line(line));
    EXPECT_EQ(run.senderAddress, "Ops <ops@example.org>");
    EXPECT_EQ(run.subjectText, "From the option");
    EXPECT_EQ(run.extraHeaders, std::vector<std::string>{"Reply-To: help@example.org"});
    EXPECT_EQ(Good(Complete(), Line(line)).senderAddress, "Ops <ops@example.org>");
    // An option value that fails is refused with the key's own message, naming "from".
    line.from = "not an address";
    EXPECT_NE(Load(Complete(), Line(line)).problem.find("\"from\" is not a usable address"), std::string::npos);
}

TEST_F(SettingsFile, TheSendmailFormsKeys) {
    CommandLine whole;
    whole.wholeMessage = true;
    // The whole message brings its own headers and text, so the recipient and the message id are
    // empty and not looked up.
    whole.positional = {Path(), "", ""};
    // No subject, no text, and no sender needed: the message brings them, -f may give the sender.
    const RunSettings bare = Good("[options]\nserver=mx.example.org\n", whole);
    EXPECT_EQ(bare.senderAddress, "");
    EXPECT_FALSE(bare.replaceFromHeader);
    // "from_header" matches "always" whatever its case, turning replaceFromHeader on; aliases and
    // default_domain are stored as given.
    const RunSettings run =
        Good("[options]\nserver=mx.example.org\nfrom_header=Always\naliases=/etc/aliases\ndefault_domain=example.net\n",
             whole);
    EXPECT_TRUE(run.replaceFromHeader);
    EXPECT_EQ(run.aliasesFile, "/etc/aliases");
    EXPECT_EQ(run.defaultDomain, "example.net");
    struct Case {
        std::string contents;
        std::string problem;
    };
    // server stays required in this form; from_header takes only auto or always, and
    // default_domain refuses an '@' and blanks.
    const Case cases[] = {
        {"[options]\nfrom=a@example.com\n", Path() + ": \"server\" is missing or empty in section [options]"},
        {"[options]\nserver=m\nfrom_header=never\n",
         Path() + ": \"from_header\" must be auto or always, not \"never\""},
        {"[options]\nserver=m\ndefault_domain=a@b\n",
         Path() + ": \"default_domain\" must be a domain such as example.org, not \"a@b\""},
        {"[options]\nserver=m\ndefault_domain=two words\n",
         Path() + ": \"default_domain\" must be a domain such as example.org, not \"two words\""},
    };
    for (const Case& c : cases) EXPECT_EQ(Load(c.contents, whole).problem, c.problem) << c.contents;
}

TEST_F(SettingsFile, APipeIsReadToItsEnd) {
    // The pipe stands in for a settings file of no known size, as "<(command)" hands over.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string text = Complete("port=2525\n");
    // The text is small enough for the pipe's buffer, so the write returns before anything reads;
    // closing the write end next lets the reader see end of file, without which reading to the end
    // would wait forever.
    ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(ends[1]);
    const std::string path = "/dev/fd/" + std::to_string(ends[0]);
    CommandLine line;
    line.positional = {path, "x@example.com", "msg"};
    // Opened through its /dev/fd name, the read end is read to its end, and the port from it shows
    // the whole text was taken.
    const SettingsResult result = LoadSettings(path, line);
    ::close(ends[0]);
    ASSERT_TRUE(result.settings) << result.problem;
    EXPECT_EQ(result.settings->port, 2525);
}

// These problems start "cannot read settings file" rather than with the path and a colon, since no
// setting was read; a missing file gives the system's error text.
TEST_F(SettingsFile, FileThatCannotBeRead) {
    struct Case {
        const char* name;
        std::string path;
        std::string problem;
    };
    // The huge file is a good section followed by a line of one ';' and 1 MiB of 'x', so it is
    // over the 1048576-byte limit however good its start; the binary one is refused for its NUL
    // however good the text before it.
    const Case cases[] = {
        {"missing", temp_.Path() + "/absent.ini",
         "cannot read settings file " + temp_.Path() + "/absent.ini: No such file or directory"},
        {"a directory", temp_.Path(), "cannot read settings file " + temp_.Path() + ": is a directory"},
        {"a device", "/dev/null", "cannot read settings file /dev/null: not a regular file"},
        {"binary", temp_.Write("bin.ini", Complete() + std::string("\0\x01\x02", 3)),
         "cannot read settings file " + temp_.Path() + "/bin.ini: binary data (a NUL byte) where text is expected"},
        {"over a mebibyte", temp_.Write("huge.ini", Complete() + ";" + std::string(1024 * 1024, 'x') + "\n"),
         "cannot read settings file " + temp_.Path() + "/huge.ini: larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        // The problem names the path handed to LoadSettings, not the one in the command line,
        // which stays run.ini.
        const SettingsResult result = LoadSettings(c.path, Line());
        EXPECT_FALSE(result.settings.has_value()) << c.name;
        EXPECT_EQ(result.problem, c.problem) << c.name;
    }
}

TEST_F(SettingsFile, TlsFilesAreCheckedWhenTlsIsUsed) {
    // A tls_* key asks for TLS, with or without the key "tls": its file is used, so it is checked.
    const std::string notPem = temp_.Write("garbage.pem", "not a certificate\n");
    // The three ways TLS comes on: a tls_* key alone, "tls=starttls", and port 465. In each the CA
    // file is read and its garbage refused; only the start of the problem is fixed here.
    for (const std::string mode : {"", "tls=starttls\n", "port=465\n"}) {
        const SettingsResult on = Load(Complete(mode + "tls_ca_file=" + notPem + "\n"));
        EXPECT_TRUE(on.problem.starts_with(Path() + ": \"tls_ca_file\": " + notPem + ": ")) << mode << on.problem;
    }
}

// The checks look at the file that was read, through its descriptor, and at the directory holding it: in
// a directory others may write, they could put a file of theirs in its place.
TEST_F(SettingsFile, SecretsInADirectoryOthersMayWriteAreRefused) {
    // One file holding the password and one running a command: both kinds are refused in a
    // directory others can write.
    const std::string contents = Complete("user=me\ntls=starttls\npassword=" + kPassword + "\n");
    const std::string command = Complete("user=me\ntls=starttls\npassword_command=echo x\n");
    // Each mode lets the group or others write (0777, 0770 and 0757), and each is refused with
    // chmod go-w advice on the directory, never with the password in the text.
    for (const mode_t directoryMode : {0777, 0770, 0757}) {
        ASSERT_EQ(::chmod(temp_.Path().c_str(), directoryMode), 0);
        for (const std::string& text : {contents, command}) {
            const SettingsResult result = Load(text);
            EXPECT_NE(result.problem.find("its directory " + temp_.Path() + " can be written by others"),
                      std::string::npos)
                << result.problem;
            EXPECT_TRUE(result.problem.ends_with("run: chmod go-w " + temp_.Path())) << result.problem;
            EXPECT_EQ(result.problem.find(kPassword), std::string::npos);
        }
    }
    // With the sticky bit, as /tmp has it, others cannot replace what is not theirs.
    ASSERT_EQ(::chmod(temp_.Path().c_str(), 01777), 0);
    // The sticky directory is accepted; then 0700 is restored so the symbolic link part starts
    // from a private directory.
    EXPECT_EQ(Load(contents).problem, "");
    ASSERT_EQ(::chmod(temp_.Path().c_str(), 0700), 0);
    // Reached through a symbolic link, the file read is the one checked.
    temp_.Write("real.ini", contents);
    // The target is 0640, while a symbolic link itself shows 0777 on Linux, so the reported mode
    // 0640 proves the file at the end of the link was checked.
    ASSERT_EQ(::chmod((temp_.Path() + "/real.ini").c_str(), 0640), 0);
    ASSERT_EQ(::symlink((temp_.Path() + "/real.ini").c_str(), (temp_.Path() + "/link.ini").c_str()), 0);
    CommandLine line;
    line.positional = {temp_.Path() + "/link.ini", "x@example.com", "msg"};
    EXPECT_NE(LoadSettings(temp_.Path() + "/link.ini", line).problem.find("can be read by others (mode 0640)"),
              std::string::npos);
}

// A settings file reached through a symbolic link is the file at its end: whoever may change the directory
// of that file, or of a link on the way, may put a "password_command" of theirs in its place.
TEST_F(SettingsFile, ALinkIsCheckedWhereItLeads) {
    // A settings file with a password_command, whose writer could run anything as the user.
    const std::string command = Complete("user=me\ntls=starttls\npassword_command=echo x\n");
    const std::string dir = temp_.Path();
    // Both subdirectories get their own run.ini with mode 0600, so only the directory decides;
    // "open" is then made 0777.
    for (const char* sub : {"/open", "/private"}) {
        ASSERT_EQ(::mkdir((dir + sub).c_str(), 0700), 0);
        ASSERT_EQ(::chmod(temp_.Write(std::string(sub + 1) + "/run.ini", command).c_str(), 0600), 0);
    }
    ASSERT_EQ(::chmod((dir + "/open").c_str(), 0777), 0);
    // hop.ini sits in the open directory and leads to the private file; a link there can itself be
    // replaced, so it is refused though its target is private.
    ASSERT_EQ(::symlink("../private/run.ini", (dir + "/open/hop.ini").c_str()), 0);
    const std::string link = dir + "/link.ini";
    // The refusal names the link as given, then the path at fault on the way, then the open
    // directory with its chmod advice.
    const auto refused = [&](const std::string& path) {
        return link + " is a link: " + path + " runs \"password_command\" but its directory " + dir +
               "/open can be written by others (mode 0777), who could replace it; run: chmod go-w " + dir + "/open";
    };
    struct Case {
        const char* name;
        std::string target;   // of link.ini, in the private directory
        std::string problem;  // empty: accepted
    };
    const Case cases[] = {
        {"to a file in a directory others may write", dir + "/open/run.ini", refused(dir + "/open/run.ini")},
        {"relative, the same", "open/run.ini", refused(dir + "/open/run.ini")},
        {"through a link in a directory others may write", dir + "/open/hop.ini", refused(dir + "/open/hop.ini")},
        {"to a file in a private directory", dir + "/private/run.ini", ""},
        {"relative, the same", "private/../private/run.ini", ""},
    };
    CommandLine line;
    line.positional = {link, "x@example.com", "msg"};
    // Relative targets are resolved from link.ini's directory, so "open/run.ini" is refused as the
    // absolute path is, and "private/../private/run.ini" is accepted.
    for (const Case& c : cases) {
        ::unlink(link.c_str());
        // The old link is removed first because symlink fails when the name exists; the unlink's
        // result goes unchecked because the first case has no link yet.
        ASSERT_EQ(::symlink(c.target.c_str(), link.c_str()), 0);
        EXPECT_EQ(LoadSettings(link, line).problem, c.problem) << c.name;
    }
    // A pipe, as "<(command)" hands it over, is a link to no file: it is read as before.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], command.data(), command.size()), static_cast<ssize_t>(command.size()));
    ::close(ends[1]);
    // The /dev/fd name of a pipe leads to no file, so there is no directory to check, and loading
    // succeeds although the text runs a command.
    const std::string pipe = "/dev/fd/" + std::to_string(ends[0]);
    line.positional[0] = pipe;
    EXPECT_EQ(LoadSettings(pipe, line).problem, "");
    ::close(ends[0]);
}

// A CA file decides which server is believed: whoever may add a certificate to it, or replace it, can pose as
// the server and take the password. Each file named is checked where it leads, as the settings file is.
TEST_F(SettingsFile, CaFilesOthersMayChangeAreRefused) {
    // Every case below is refused on ownership or mode before the file would be read, so its
    // contents never matter.
    const std::string ca = temp_.Write("ca.pem", "not read before it is trusted\n");
    const std::string dir = temp_.Path();
    ASSERT_EQ(::mkdir((dir + "/open").c_str(), 0777), 0);
    // chmod follows mkdir because mkdir's mode is reduced by the process umask, which could drop
    // the write bits for others that these cases need.
    ASSERT_EQ(::chmod((dir + "/open").c_str(), 0777), 0);
    const std::string shared = temp_.Write("open/ca.pem", "not read before it is trusted\n");
    // link.pem, in the private directory, leads to the shared file, so the link case reports its
    // target's open directory.
    ASSERT_EQ(::symlink(shared.c_str(), (dir + "/link.pem").c_str()), 0);
    const std::string what = " holds the certificates trusted to vouch for a server but ";
    struct Case {
        const char* name;
        std::string path;
        mode_t mode;
        std::string problem;
    };
    const Case cases[] = {
        {"writable by the group", ca, 0664, ca + what + "can be written by others (mode 0664); run: chmod go-w " + ca},
        {"writable by others", ca, 0646, ca + what + "can be written by others (mode 0646); run: chmod go-w " + ca},
        {"in a directory others may write", shared, 0644,
         shared + what + "its directory " + dir + "/open can be written by others (mode 0777), who could replace it; " +
             "run: chmod go-w " + dir + "/open"},
        {"a link to it", dir + "/link.pem", 0644,
         dir + "/link.pem is a link: " + shared + what + "its directory " + dir +
             "/open can be written by others (mode 0777), who could replace it; run: chmod go-w " + dir + "/open"},
    };
    for (const Case& c : cases) {
        // chmod follows a symbolic link, so for the link case it sets the shared file's mode.
        ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
        EXPECT_EQ(Load(Complete("tls=starttls\ntls_ca_file=" + c.path + "\n")).problem,
                  Path() + ": \"tls_ca_file\": " + c.problem)
            << c.name;
    }
    // Another user's file, however its mode; only root can make one.
    ASSERT_EQ(::chmod(ca.c_str(), 0644), 0);
    // Only root can give a file to another user id; running as root, "you" is user 0, so the
    // advice reads "chown 0".
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(ca.c_str(), 4242, 4242), 0);
        EXPECT_EQ(Load(Complete("tls=starttls\ntls_ca_file=" + ca + "\n")).problem,
                  Path() + ": \"tls_ca_file\": " + ca + what +
                      "belongs to user id 4242, not to you or root; run: chown 0 " + ca);
    }
}

// Each case shows what loading keeps: the password as a Secret, the command as text not yet run,
// and the chosen mechanism.
TEST_F(SettingsFile, LoginSettingsThatGoTogether) {
    struct Case {
        const char* name;
        std::string extra;
        std::string password;  // as the settings hold it
        std::string passwordCommand;
        AuthChoice auth;
    };
    const Case cases[] = {
        {"password", "user=me\ntls=starttls\npassword=" + kPassword + "\n", kPassword, "", AuthChoice::Auto},
        {"password longer than other values may be", "user=me\ntls=implicit\npassword=" + std::string(8192, 'p') + "\n",
         std::string(8192, 'p'), "", AuthChoice::Auto},
        // Not run here: the session's, just before AUTH (PasswordCommandSupplier).
        {"password_command", "user=me\nport=587\nauth=xoauth2\npassword_command=exit 1\n", "", "exit 1",
         AuthChoice::XOAuth2},
        {"empty password and a command", "user=me\ntls=starttls\npassword=\npassword_command=exit 1\n", "", "exit 1",
         AuthChoice::Auto},
        {"no login at all", "", "", "", AuthChoice::Auto},
    };
    // An empty "password=" counts as absent, so with a command it is not refused as both secrets;
    // 8192 bytes is the most a password may hold, as 8193 is refused.
    for (const Case& c : cases) {
        const RunSettings run = Good(Complete(c.extra));
        EXPECT_EQ(run.password.View(), c.password) << c.name;
        EXPECT_EQ(run.passwordCommand, c.passwordCommand) << c.name;
        EXPECT_EQ(run.auth, c.auth) << c.name;
    }
    // A password in a file only its owner can read, even with the owner's execute bit or the sticky bit.
    EXPECT_TRUE(Load(Complete("user=me\ntls=starttls\npassword=x\n"), 0700).settings.has_value());
    // 0700 adds the owner's execute bit and 01600 the sticky bit; neither lets the group or others
    // in, so both are accepted.
    EXPECT_TRUE(Load(Complete("user=me\ntls=starttls\npassword=x\n"), 01600).settings.has_value());
}

// The command runs only when the supplier is called; timeout=1 gives each run one second, so
// "sleep 30" is ended with "within 1 s".
TEST_F(SettingsFile, PasswordCommandGivesThePassword) {
    struct Case {
        const char* name;
        std::string command;
        std::string password;  // expected when `problem` is empty
        std::string problem;   // after "<file>: \"password_command\" "
    };
    const Case cases[] = {
        {"first line", "printf '%s\\n%s\\n' '" + kPassword + "' second", kPassword, ""},
        {"first line with CR LF", "printf 'tok\\r\\nrest'", "tok", ""},
        {"last line without its end", "printf tok", "tok", ""},
        {"exits with a status", "exit 2", "", "exited with status 2"},
        {"prints the password and fails", "echo '" + kPassword + "'; exit 1", "", "exited with status 1"},
        {"prints nothing", "true", "", "printed nothing on its first line of standard output"},
        {"prints an empty first line", "printf '\\nlater\\n'", "",
         "printed nothing on its first line of standard output"},
        {"hangs past the time-out", "sleep 30", "", "gave no answer within 1 s"},
    };
    for (const Case& c : cases) {
        // Loading only prepares the command; the session runs it, just before AUTH.
        RunSettings run = Good(Complete("user=me\ntls=starttls\ntimeout=1\npassword_command=" + c.command + "\n"));
        // A command in the file yields a supplier; without one, the calls below cannot run.
        ASSERT_TRUE(run.passwordSupplier) << c.name;
        const auto start = std::chrono::steady_clock::now();
        std::string problem;
        // The supplier writes any problem into its argument and returns the password as a Secret,
        // empty on failure.
        const Secret password = run.passwordSupplier(problem);
        // Twenty seconds leaves wide room over the one-second limit while still failing if the
        // hanging command were waited out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << c.name;
        if (c.problem.empty()) {
            EXPECT_EQ(problem, "") << c.name;
            EXPECT_EQ(password.View(), c.password) << c.name;
        } else {
            // The problem starts with the file and the key, as a load's problems do.
            EXPECT_EQ(problem, Path() + ": \"password_command\" " + c.problem) << c.name;
            EXPECT_TRUE(password.Empty()) << c.name;
        }
        // The password the command gave is not stored back into the settings.
        EXPECT_TRUE(run.password.Empty()) << c.name;
    }

    // No supplier without a login, nor when the password is in the file.
    RunSettings noLogin;
    noLogin.passwordCommand = "exit 3";
    // These settings have a command but no user, so no supplier is made.
    EXPECT_FALSE(PasswordCommandSupplier(noLogin, Path()));
    RunSettings fromFile = Good(Complete("user=me\ntls=starttls\npassword=" + kPassword + "\n"));
    // With "password" in the file there is nothing to run, so the supplier stays empty and the
    // password is kept as loaded.
    EXPECT_FALSE(fromFile.passwordSupplier);
    EXPECT_EQ(fromFile.password.View(), kPassword);
}

// ReadNamedInput returns "" on success or the problem's text, and may change the settings it is
// given: the text fields and streamTextFile.
TEST_F(SettingsFile, NamedInputIsReadBeforeAnythingIsSent) {
    const std::string lf = temp_.Write("lf.txt", "one\ntwo\r\nthree\rfour");
    // A regular file is checked, not read into memory: the message reads it while it is sent.
    RunSettings withText;
    withText.messageText = "from the key";
    withText.textFile = lf;
    // The text file replaces the key's text: messageText is cleared and the file will be streamed,
    // and a textFileNonUtf8Line of 0 means every line was UTF-8.
    EXPECT_EQ(ReadNamedInput(withText), "");
    EXPECT_TRUE(withText.streamTextFile);
    EXPECT_EQ(withText.messageText, "");
    EXPECT_EQ(withText.textFileNonUtf8Line, 0u);
    // Its first line that is not UTF-8 is found as it is checked.
    RunSettings latin1;
    latin1.textFile = temp_.Write("latin1.txt", "one\r\ntwo\ncaf\xE9\n");
    EXPECT_EQ(ReadNamedInput(latin1), "");
    EXPECT_TRUE(latin1.streamTextFile);
    // Lines are counted from 1 across CR LF and LF ends alike, so "caf\xE9" on the third line
    // gives 3.
    EXPECT_EQ(latin1.textFileNonUtf8Line, 3u);
    // One without a size (as those under /proc) is read into memory, its line ends made CR LF.
    RunSettings noSize;
    // Files under /proc report a size of 0, so this one is read whole; finding "\r\nPid:" shows
    // the LF before "Pid:" became CR LF.
    noSize.textFile = "/proc/self/status";
    EXPECT_EQ(ReadNamedInput(noSize), "");
    EXPECT_FALSE(noSize.streamTextFile);
    EXPECT_NE(noSize.messageText.find("\r\nPid:"), std::string::npos) << noSize.messageText;
    const std::string nul = temp_.Write("nul.txt", std::string("a\0b", 3));
    RunSettings withNul;
    withNul.textFile = nul;
    // A NUL anywhere makes the file no text, and the problem says so.
    EXPECT_EQ(ReadNamedInput(withNul), "cannot read the message text from " + nul + ": holds a NUL byte (not a text)");

    RunSettings withoutText;
    withoutText.messageText = "from the key";
    // Without a text file, the key's text is left as it was.
    EXPECT_EQ(ReadNamedInput(withoutText), "");
    EXPECT_EQ(withoutText.messageText, "from the key");

    const std::string good = temp_.Write("good.bin", "data");
    // Files whose names really end in a blank or a tab, so the refusal is of the name, not of a
    // missing file.
    const std::string blankEnd = temp_.Write("blank.bin ", "data");
    const std::string tabEnd = temp_.Write("tab.bin\t", "data");
    struct Case {
        const char* name;
        std::optional<std::string> textFile;
        std::vector<std::string> attachments;
        std::string problem;
    };
    const Case cases[] = {
        {"text file absent",
         temp_.Path() + "/absent.txt",
         {},
         "cannot read the message text from " + temp_.Path() + "/absent.txt: No such file or directory"},
        {"text file a directory",
         temp_.Path(),
         {},
         "cannot read the message text from " + temp_.Path() + ": is a directory"},
        {"good attachments", std::nullopt, {good, good}, ""},
        {"attachment absent after a good one",
         std::nullopt,
         {good, temp_.Path() + "/absent.bin"},
         "cannot attach " + temp_.Path() + "/absent.bin: No such file or directory"},
        {"attachment a device", std::nullopt, {"/dev/null"}, "cannot attach /dev/null: not a regular file"},
        // Such a file exists, but the message would look for it without the blank.
        {"attachment name ending in a blank",
         std::nullopt,
         {blankEnd},
         "cannot attach " + blankEnd + ": a file name starting or ending with white space is not supported"},
        {"attachment name ending in a tab",
         std::nullopt,
         {tabEnd},
         "cannot attach " + tabEnd + ": a file name starting or ending with white space is not supported"},
        {"the text before the attachments", lf, {"/dev/null"}, "cannot attach /dev/null: not a regular file"},
    };
    // Each case starts from default settings with only the text file and attachments set;
    // attachments are checked in order and the first failure is told, after the text file is
    // checked.
    for (const Case& c : cases) {
        RunSettings run;
        run.textFile = c.textFile;
        run.attachments = c.attachments;
        EXPECT_EQ(ReadNamedInput(run), c.problem) << c.name;
    }
}

// Each --cc or --bcc value may hold several entries separated by ';'; the entries of all values
// are joined in option order, "a@x; Ops <ops@x>" and then "b@x".
TEST(OptionRecipients, ListsOfTheOptionsInTheirOrder) {
    CommandLine line;
    line.cc = {"a@x; Ops <ops@x>", "b@x"};
    line.bcc = {"audit@x"};
    std::string problem;
    const auto read = ReadOptionRecipients(line, problem);
    ASSERT_TRUE(read.has_value()) << problem;
    EXPECT_EQ(read->cc, (std::vector<Recipient>{{"a@x", ""}, {"ops@x", "Ops "}, {"b@x", ""}}));
    EXPECT_EQ(read->bcc, (std::vector<Recipient>{{"audit@x", ""}}));

    struct Case {
        std::vector<std::string> cc;
        std::vector<std::string> bcc;
        std::string problem;
    };
    const Case refused[] = {
        {{"a@x", "Ops <ops@x"},
         {},
         "option --cc: entry \"Ops <ops@x\" is malformed (expected address or name <address>)"},
        {{}, {";"}, "option --bcc: the list holds no address"},
        // --cc is read first.
        {{"a b@x"}, {";"}, "option --cc: entry \"a b@x\" has a blank or control character in its address"},
    };
    for (const Case& c : refused) {
        CommandLine bad;
        bad.cc = c.cc;
        bad.bcc = c.bcc;
        // problem is an out parameter still holding the previous call's text, so it is cleared
        // before each call.
        problem.clear();
        // In the last case both lists are bad, and the --cc problem is the one reported.
        EXPECT_FALSE(ReadOptionRecipients(bad, problem).has_value()) << c.problem;
        EXPECT_EQ(problem, c.problem);
    }
}

}  // namespace
}  // namespace postrix
