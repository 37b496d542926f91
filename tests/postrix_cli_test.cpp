// The command-line program run as a process: arguments, settings and the exit statuses of failures that
// need no server. Delivery itself is covered with a scripted server below and end to end in tests/e2e.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/childprocess.h"
#include "support/closedport.h"
#include "support/fakesmtpserver.h"
#include "support/tempdirectory.h"

namespace postrix {
namespace {

using testing::ClosedPort;
using testing::ProcessResult;
using testing::RunProcess;

// The first two lines of the usage text; the options follow them.
const char* const kUsage = "Usage: \n       postrix <config file> <address> <message id>\n";
// Each of these texts is the whole of standard output for its kind of failure. The reason goes to
// standard error instead, so the tests compare the two streams separately: out exactly, and err
// exactly or by a fragment.
const char* const kInputError = "Error reading input file.  Aborted.\n";
const char* const kSettingsError = "Error reading settings from configuration file.  Aborted.\n";
const char* const kSendError = "Error sending message.\n";
const char* const kBadRecipient = "Invalid recipient address.  Aborted.\n";

// Fixture for runs of the built program. temp_ holds every file a test writes, and Run starts the
// binary named by POSTRIX_BINARY and hands back its standard output, standard error and exit
// status.
class CommandLine : public ::testing::Test {
protected:
    // Hands back what temp_.Write returns. The tests pass that straight to the program as a file
    // path, so `name` is placed inside the test's temporary directory.
    std::string Write(const std::string& name, const std::string& contents) { return temp_.Write(name, contents); }
    // Settings that are complete apart from what `extra` adds, pointing at a closed loopback port, so a
    // run that gets as far as delivering fails fast with a connection error.
    std::string Settings(const std::string& extra = "") {
        // The port key comes last, so `extra` is appended after it. A test can use `extra` to add
        // a key of its own, or to repeat one, and then name it as the message id.
        return Write("ok.ini", "[options]\nserver=127.0.0.1\nfrom=me@example.com\nsubject=S\nmsg=Hello\nport=" +
                                   std::to_string(ClosedPort()) + "\n" + extra);
    }
    // Static because it needs no fixture state. POSTRIX_BINARY is a definition given at build time
    // that names the program under test.
    static ProcessResult Run(const std::vector<std::string>& arguments) {
        return RunProcess(POSTRIX_BINARY, arguments);
    }

    testing::TempDirectory temp_;
    // dir_ is initialized from temp_.Path(), so it must stay declared after temp_. Members are
    // initialized in declaration order, and an earlier dir_ would call Path() on a temp_ not yet
    // constructed.
    const std::string& dir_ = temp_.Path();
};

// Fewer than three positional arguments print the usage and exit 64. "-v" does not count toward
// the three. A help option exits 0 wherever it stands among the options, in any letter case, even
// when all three positionals are present.
TEST_F(CommandLine, UsageWhenAskedOrWhenArgumentsAreMissing) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const Case cases[] = {
        {{}, 64},
        {{"a.ini"}, 64},
        {{"a.ini", "x@y"}, 64},
        {{"-v", "a.ini", "x@y"}, 64},
        {{"--help"}, 0},
        {{"--HELP", "b", "c"}, 0},
        {{"--Help", "b", "c", "d"}, 0},
        {{"-h"}, 0},
        {{"-v", "--help", "a.ini", "x@y", "m"}, 0},
    };
    for (const Case& c : cases) {
        const ProcessResult result = Run(c.arguments);
        // The usage goes to standard output even for the failing status 64, and standard error
        // stays empty in every case.
        EXPECT_TRUE(result.out.starts_with(kUsage)) << ::testing::PrintToString(c.arguments) << result.out;
        // One option name stands as a sign that the option list follows the two lines held in
        // kUsage.
        EXPECT_NE(result.out.find("--text-file=FILE"), std::string::npos) << "the options are listed";
        EXPECT_EQ(result.exitStatus, c.status) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(CommandLine, VersionAndUsageErrors) {
    const ProcessResult version = Run({"--version"});
    // POSTRIX_VERSION_TEXT is a string literal joined to its neighbours at compile time. The first
    // line must name the program and its version, and the second must begin with the OpenSSL major
    // version 3.
    EXPECT_TRUE(version.out.starts_with("postrix " POSTRIX_VERSION_TEXT "\nOpenSSL 3.")) << version.out;
    // Exactly two newlines, so the version output is exactly two lines.
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 2) << version.out;
    EXPECT_EQ(version.exitStatus, 0);

    struct Case {
        std::vector<std::string> arguments;
        std::string diagnostic;
    };
    // A complete settings file. Each case below can then fail only because of its arguments.
    const std::string settings = Settings();
    // Cases: an unknown option, an option missing its value, a malformed entry in a recipient
    // list, a list with no address, and extra positionals. In the last case "--" ends the options,
    // so "--cc=z@x" after it counts as a fourth positional argument, not as an option.
    const Case cases[] = {
        {{"--colour", settings, "x@y", "msg"}, "postrix: unknown option --colour\n"},
        {{"--attach"}, "postrix: option --attach needs a value (FILE)\n"},
        {{"--cc=a@x;Ops <ops@x", settings, "x@y", "msg"},
         "postrix: option --cc: entry \"Ops <ops@x\" is malformed (expected address or name <address>)\n"},
        {{"--bcc", ";", settings, "x@y", "msg"}, "postrix: option --bcc: the list holds no address\n"},
        // A second address would get nothing while the run reported success.
        {{settings, "x@y", "msg", "y@example.com"},
         "postrix: unexpected argument \"y@example.com\" after <message id>\n"},
        {{"-v", "--", settings, "x@y", "msg", "--cc=z@x"},
         "postrix: unexpected argument \"--cc=z@x\" after <message id>\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = Run(c.arguments);
        EXPECT_TRUE(result.out.starts_with(kUsage)) << ::testing::PrintToString(c.arguments);
        // The diagnostic is compared whole, including its single trailing newline.
        EXPECT_EQ(result.err, c.diagnostic);
        // Every usage error here exits 64, the same status as missing arguments.
        EXPECT_EQ(result.exitStatus, 64) << ::testing::PrintToString(c.arguments);
    }
}

// Pointing the message id at a settings key that is not meant as message text must be refused.
// Neither stream may then show the value stored under that key.
TEST_F(CommandLine, MessageIdNamingASecretOrASettingIsAUsageError) {
    const std::string secret = "s3cret-Horse";
    const std::string settings =
        Write("secret.ini",
              "[options]\nserver=127.0.0.1\nfrom=me@example.com\nsubject=S\nmsg=Hello\nuser=me\ntls=starttls\n"
              "password=" +
                  secret + "\noauth_token=" + secret + "\nport=" + std::to_string(ClosedPort()) + "\n");
    // Mode 0600 leaves the file readable and writable by its owner alone. ASSERT ends the test if
    // the mode cannot be set, since every run below uses this file.
    ASSERT_EQ(::chmod(settings.c_str(), 0600), 0);
    // "PassWord" checks that the match ignores letter case. "password_command" and "tls_key_file"
    // are absent from the file, so a key is refused by its name, not by its presence. "user",
    // "port" and "attach" are refused too, although their values are no secrets.
    const char* const refused[] = {"password", "PassWord", "password_command", "oauth_token", "tls_key_file", "user",
                                   "port",     "attach"};
    for (const char* key : refused) {
        for (const bool dryRun : {false, true}) {
            std::vector<std::string> arguments = {settings, "x@example.com", key};
            // --dry-run goes first. The refusal must happen in a dry run as well, not only on the
            // path that delivers.
            if (dryRun) arguments.insert(arguments.begin(), "--dry-run");
            const ProcessResult result = Run(arguments);
            EXPECT_EQ(result.exitStatus, 64) << key << dryRun;
            EXPECT_TRUE(result.out.starts_with(kUsage)) << key;
            // Only the phrase is fixed. The rest of the diagnostic is left free, but it must not
            // carry the secret, as the next two checks require.
            EXPECT_NE(result.err.find("names a settings key"), std::string::npos) << result.err;
            EXPECT_EQ(result.out.find(secret), std::string::npos) << key;
            EXPECT_EQ(result.err.find(secret), std::string::npos) << key;
        }
    }
}

TEST_F(CommandLine, InputThatCannotBeReadStopsTheRunBeforeAnyConnection) {
    // A server that would accept: nothing may reach it.
    testing::FakeSmtpServer server;
    // A server that would accept is started, so any connection attempt would show up in the check
    // of Accepted() at the end.
    server.Start();
    const std::string settings =
        Write("srv.ini", "[options]\nserver=127.0.0.1\nfrom=me@example.com\nsubject=S\nmsg=Hello\nport=" +
                             std::to_string(server.Port()) + "\n");
    const std::string good = Write("good.bin", "data");
    // The attach key takes a list of files separated by ";" with a blank after it. The first file
    // exists and the second does not, and only the missing one is named in the diagnostic.
    const std::string attachKey =
        Write("attachkey.ini",
              "[options]\nserver=127.0.0.1\nfrom=f@x\nsubject=S\nmsg=m\n"
              "attach=" +
                  good + "; " + dir_ + "/gone.bin\nport=" + std::to_string(server.Port()) + "\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string diagnostic;
    };
    // The second case gives "nokey", a message id with no key behind it. The unreadable text file
    // is still what gets reported, with status 66 and not the settings status 78. The cases also
    // show that a readable attachment given before a missing one does not stop the missing one
    // from being named.
    const Case cases[] = {
        {{"--text-file=" + dir_ + "/absent.txt", settings, "x@y", "msg"},
         "postrix: cannot read the message text from " + dir_ + "/absent.txt: No such file or directory\n"},
        {{"--text-file", dir_, settings, "x@y", "nokey"},
         "postrix: cannot read the message text from " + dir_ + ": is a directory\n"},
        {{"-a", good, "--attach=" + dir_ + "/absent.bin", settings, "x@y", "msg"},
         "postrix: cannot attach " + dir_ + "/absent.bin: No such file or directory\n"},
        {{"-a", dir_, settings, "x@y", "msg"}, "postrix: cannot attach " + dir_ + ": is a directory\n"},
        {{"-a", "/dev/null", settings, "x@y", "msg"}, "postrix: cannot attach /dev/null: not a regular file\n"},
        {{attachKey, "x@y", "msg"}, "postrix: cannot attach " + dir_ + "/gone.bin: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = Run(c.arguments);
        // Standard output is exactly kInputError for every unreadable input, whether it comes from
        // an option or from the settings.
        EXPECT_EQ(result.out, kInputError) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(result.err, c.diagnostic);
        EXPECT_EQ(result.exitStatus, 66) << ::testing::PrintToString(c.arguments);
    }
    // None of the six runs may have reached the server: each input is checked before the program
    // connects.
    EXPECT_FALSE(server.Accepted());
}

TEST_F(CommandLine, HelpElsewhereIsAnOrdinaryValue) {
    // "--help" as the message id names a key like any other: it is missing, so the settings fail.
    const ProcessResult result = Run({Settings(), "x@example.com", "--help"});
    // Here standard output holds the settings line and not the usage. That shows "--help" in the
    // third position was never taken as an option.
    EXPECT_EQ(result.out, kSettingsError);
    EXPECT_EQ(result.exitStatus, 78);
}

// Each kind of settings problem as the terminal shows it: the one line on standard output, the reason on
// one line of standard error, exit status 78. Which problems there are, and their texts, is settings_test's.
TEST_F(CommandLine, SettingsErrorsAreReportedWithTheirReason) {
    // The smallest settings the program accepts. Cases that need a bad key append it after this
    // text.
    const std::string complete = "[options]\nserver=s\nfrom=f@x\nsubject=t\nmsg=m\n";
    struct Case {
        const char* name;
        std::string path;
        std::string messageId;
        const char* reason;  // expected in the diagnostic line
    };
    // The message id of 100000 bytes fails as a settings problem (status 78), not as a usage
    // error. The server name of 300 bytes is refused because it exceeds the 254-byte limit.
    const std::vector<Case> cases = {
        {"missing file", dir_ + "/absent.ini", "msg", "No such file"},
        {"no options section", Write("nosec.ini", "[other]\nserver=s\nfrom=f@x\nsubject=t\nmsg=m\n"), "msg",
         "there is no section [options]"},
        {"no server", Write("noserver.ini", "[options]\nfrom=f@x\nsubject=t\nmsg=m\n"), "msg", "\"server\""},
        {"cc malformed", Write("cc.ini", complete + "cc=a@x;<b@y\n"), "msg",
         "\"cc\" in section [options]: entry \"<b@y\""},
        {"message id very long", Write("c3.ini", complete), std::string(100000, 'k'), "message"},
        {"port not a number", Write("p1.ini", complete + "port=abc\n"), "msg", "\"port\""},
        {"server over 254",
         Write("l2.ini", "[options]\nserver=" + std::string(300, 's') + "\nfrom=f@x\nsubject=t\nmsg=m\n"), "msg",
         "\"server\" is longer than 254"},
        {"from with blank", Write("f1.ini", "[options]\nserver=s\nfrom=a b@example.com\nsubject=t\nmsg=m\n"), "msg",
         "\"from\" is not a usable address"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = Run({c.path, "x@example.com", c.messageId});
        EXPECT_EQ(result.out, kSettingsError) << c.name;
        EXPECT_EQ(result.exitStatus, 78) << c.name;
        EXPECT_TRUE(result.err.starts_with("postrix: ")) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << c.name << ": " << result.err;
        // The first newline must be the last byte: the reason takes exactly one line. Any newline
        // inside the reason, or none at the end, fails this check.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << c.name << ": one line expected";
    }
}

TEST_F(CommandLine, RecipientAddressThatCouldMisdirectOrInjectIsRefused) {
    const std::string settings = Settings();
    // This rule ends the diagnostics for emptiness, length, blanks or control bytes, and angle
    // brackets. An address without "@", one with a bad local part, and one with bytes that are not
    // UTF-8 each get a different ending.
    const std::string rule =
        ": it must be a bare address of 1 to 254 bytes with no control characters, \"<\" or \">\", and no blanks but "
        "inside a quoted local part\n";
    const std::string noAt = " has no \"@\": it is not of the form local-part@domain (RFC 5321)\n";
    const std::string localPart =
        " has a local part (before the last \"@\") that is neither atoms joined by single dots, such as first.last, "
        "nor a quoted string, such as \"first last\" (RFC 5321)\n";
    struct Case {
        std::string address;
        std::string diagnostic;
    };
    // The address is named, its control characters shown as "?" and its line breaks as " / ".
    const Case refused[] = {
        {"", "postrix: the recipient address \"\" is empty" + rule},
        {std::string(255, 'a'),
         "postrix: the recipient address \"" + std::string(255, 'a') + "\" is longer than 254 bytes" + rule},
        {"a@example.com\r\nRCPT TO:<b@example.com>",
         "postrix: the recipient address \"a@example.com? / RCPT TO:<b@example.com>\" holds a blank or a control "
         "character" +
             rule},
        {std::string("a@exa\x7Fmple.com"),
         "postrix: the recipient address \"a@exa?mple.com\" holds a blank or a control character" + rule},
        // Would be "RCPT TO: <a b@example.com>" or "RCPT TO: <<x@example.com>>": the server's guess.
        {"a b@example.com",
         "postrix: the recipient address \"a b@example.com\" holds a blank or a control character" + rule},
        {"<x@example.com>", "postrix: the recipient address \"<x@example.com>\" holds \"<\" or \">\"" + rule},
        // RCPT parameters, or a second mailbox in the To header that the envelope does not have.
        {"bob@example.test> NOTIFY=SUCCESS ORCPT=rfc822;spy@example.test",
         "postrix: the recipient address \"bob@example.test> NOTIFY=SUCCESS ORCPT=rfc822;spy@example.test\" holds "
         "\"<\" or \">\"" +
             rule},
        {"bob@x>,eve@y", "postrix: the recipient address \"bob@x>,eve@y\" holds \"<\" or \">\"" + rule},
        {"bob@x,eve@y", "postrix: the recipient address \"bob@x,eve@y\"" + localPart},
        {"postmaster", "postrix: the recipient address \"postmaster\"" + noAt},
        {"J\xF6rg@example.com",
         "postrix: the recipient address \"J?rg@example.com\" holds bytes beyond ASCII that are not UTF-8\n"},
    };
    // Every refused address writes kBadRecipient to standard output and exits 65. The full
    // diagnostic is compared, including how control bytes and CR LF are shown.
    for (const Case& c : refused) {
        const ProcessResult result = Run({settings, c.address, "msg"});
        EXPECT_EQ(result.out, kBadRecipient) << c.address;
        EXPECT_EQ(result.exitStatus, 65) << c.address;
        EXPECT_EQ(result.err, c.diagnostic) << c.address;
    }
    // At the limit the address is accepted and delivery is tried (and fails: nothing listens).
    const std::string accepted[] = {
        std::string(64, 'a') + "@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd'),
        "\"odd@local\"@[192.0.2.1]"};
    // The first address is 64 + 1 + (63 + 1 + 63 + 1 + 61) = 254 bytes, exactly the limit, with a
    // 64-byte local part and 63-byte labels. The second has a quoted local part holding "@" and an
    // address-literal domain. Both pass the checks and reach delivery, which fails on the closed
    // port with status 75.
    for (const std::string& address : accepted) {
        const ProcessResult result = Run({settings, address, "msg"});
        EXPECT_EQ(result.out, kSendError) << address;
        EXPECT_EQ(result.exitStatus, 75) << address;
    }
}

TEST_F(CommandLine, RefusedConnectionIsATemporaryFailure) {
    // Settings() points at a closed port, so the connection is refused. That counts as a temporary
    // failure, exit 75.
    const ProcessResult result = Run({Settings(), "x@example.com", "msg"});
    EXPECT_EQ(result.out, kSendError);
    EXPECT_EQ(result.exitStatus, 75);
    EXPECT_TRUE(result.err.starts_with("postrix: Unable to connect to server")) << result.err;
}

TEST_F(CommandLine, NameFailuresMapToTheirStatuses) {
    // Inside a private network namespace nothing leaves this host: the name look-up either finds no
    // name server (a temporary failure), or, with the hosts file as its only source, finds that the name
    // has no address.
    if (RunProcess("/usr/bin/unshare", {"-rnm", "true"}).exitStatus != 0) {
        GTEST_SKIP() << "private network and mount namespaces (unshare -rnm) are not allowed here";
    }
    // The ".invalid" top-level name is reserved and never resolves. No port is set, so the default
    // port is used, but the run never gets as far as connecting.
    const std::string settings =
        Write("nohost.ini", "[options]\nserver=no-such-host.invalid\nfrom=f@x\nsubject=t\nmsg=m\n");
    // A resolver set to read only the hosts file, and a hosts file without the name. Both are
    // bind-mounted over the system copies inside the mount namespace, leaving the host itself
    // unchanged.
    const std::string nsswitch = Write("nsswitch.conf", "hosts: files\n");
    const std::string hosts = Write("hosts", "127.0.0.1 localhost\n");
    struct Case {
        const char* name;
        std::string setup;
        int status;
        const char* reason;
    };
    // With setup "true" the namespace has no network, so no name server is reachable: status 75.
    // With the bind mounts the look-up answers that the name does not exist: status 68.
    const Case cases[] = {
        {"no name server", "true", 75, "Temporary failure"},
        {"no such name", "mount --bind " + nsswitch + " /etc/nsswitch.conf && mount --bind " + hosts + " /etc/hosts",
         68, "cannot resolve host name no-such-host.invalid"},
    };
    for (const Case& c : cases) {
        // The shell runs the setup and then execs the program. "$0" is POSTRIX_BINARY and "$@" the
        // arguments after it. Because exec replaces the shell, the exit status seen is the
        // program's own.
        const ProcessResult result =
            RunProcess("/usr/bin/unshare", {"-rnm", "/bin/sh", "-c", c.setup + " && exec \"$0\" \"$@\"", POSTRIX_BINARY,
                                            settings, "x@example.com", "msg"});
        EXPECT_EQ(result.out, kSendError) << c.name;
        EXPECT_EQ(result.exitStatus, c.status) << c.name << ": " << result.err;
        EXPECT_TRUE(result.err.starts_with("postrix: Unable to connect to server")) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << c.name << ": " << result.err;
    }
}

// Runs of the program against the scripted server: what reaches the server, and how each outcome shows.
class Delivery : public CommandLine {
protected:
    // Writes run.ini with the scripted server's port. `extra` goes after msg and can add keys such
    // as ehlo, dsn_notify or a text for another message id.
    std::string SettingsFor(const testing::FakeSmtpServer& server, const std::string& extra = "") {
        return Write("run.ini", "[options]\nserver=127.0.0.1\nport=" + std::to_string(server.Port()) +
                                    "\nfrom=me@example.com\nsubject=Status\nmsg=Hello world\n" + extra);
    }
    // The DATA part of what the client sent: from after the DATA command up to the end marker.
    static std::string DataOf(const std::string& received) {
        // rfind finds the last end marker, so an earlier occurrence of the same bytes cannot end
        // the data short.
        const std::size_t start = received.find("DATA\r\n");
        const std::size_t end = received.rfind("\r\n.\r\n");
        if (start == std::string::npos || end == std::string::npos || end < start) return {};
        // Example: "DATA\r\nabc\r\n.\r\n" gives start 0 and end 9, so this returns substr(6, 9 + 2
        // - 6), which is "abc\r\n". The CR LF before the final dot stays, and the result is empty
        // when either marker is missing or out of order.
        return received.substr(start + 6, end + 2 - (start + 6));
    }
};

TEST_F(Delivery, SendsOneMessageToTheOneRecipient) {
    testing::FakeSmtpServer server;
    // HappySession(1) scripts an accepting dialogue for one recipient.
    server.HappySession(1).Start();
    const ProcessResult result = Run({SettingsFor(server), "you@example.org", "msg"});
    EXPECT_EQ(result.out, "Message sent.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
    // Waiting for the client to close comes before Received(), so the whole dialogue up to QUIT
    // has been recorded.
    ASSERT_TRUE(server.WaitForClientClose());
    const std::string received = server.Received();
    // With no setting that asks for more, the session greets with HELO, not EHLO.
    EXPECT_TRUE(received.starts_with("HELO ")) << received;
    EXPECT_NE(received.find("\r\nMAIL From: <me@example.com>\r\nRCPT TO: <you@example.org>\r\nDATA\r\n"),
              std::string::npos)
        << received;
    EXPECT_TRUE(received.ends_with("\r\n.\r\nQUIT\r\n")) << received;
    const std::string data = DataOf(received);
    // The headers start with From, then To with the address in angle brackets, then Date. The Date
    // value itself varies, so the check ends at its name.
    EXPECT_NE(data.find("From: me@example.com\r\nTo: <you@example.org>\r\nDate: "), std::string::npos) << data;
    EXPECT_NE(data.find("\r\nSubject: Status\r\nX-Mailer: Orvanta\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: multipart/mixed; boundary=ORVANTA_PaRt_BoUnDaRy_05151998\r\n\r\n"),
              std::string::npos)
        << data;
    // The body and no empty line after it: its last line end is also the one before the end of data.
    EXPECT_TRUE(
        data.ends_with("\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n"
                       "--ORVANTA_PaRt_BoUnDaRy_05151998\r\n"
                       "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7Bit\r\n\r\n"
                       "Hello world\r\n"
                       "--ORVANTA_PaRt_BoUnDaRy_05151998--\r\n"))
        << data;
    // The closing boundary is followed directly by the end-of-data marker and then QUIT, with
    // nothing in between.
    EXPECT_TRUE(received.ends_with("_05151998--\r\n.\r\nQUIT\r\n")) << received;
}

// A plain session greets with HELO unless "ehlo" or a setting that needs an extension asks for EHLO. The
// server here answers EHLO with no extension at all: a DSN asked for is warned about and left out, a UTF-8
// domain goes as A-labels, and a UTF-8 local part cannot go (exit 69, nothing of the message sent).
TEST_F(Delivery, GreetingFollowsWhatTheSettingsNeed) {
    struct Case {
        const char* name;
        std::string keys;
        std::string recipient;
        const char* greeting;
        int status;
        std::string inReceived;  // what the server must have received
        std::string inErr;       // on standard error; "" for nothing at all
    };
    // clang-format off
    const Case cases[] = {
        {"nothing asks for more", "", "you@example.org", "HELO ", 0, "RCPT TO: <you@example.org>\r\n", ""},
        {"ehlo=no", "ehlo=no\n", "you@example.org", "HELO ", 0, "RCPT TO: <you@example.org>\r\n", ""},
        {"ehlo=yes", "ehlo=yes\n", "you@example.org", "EHLO ", 0, "RCPT TO: <you@example.org>\r\n", ""},
        {"a DSN asked for, not offered", "dsn_notify=failure\ndsn_return=hdrs\n", "you@example.org", "EHLO ", 0,
         "MAIL From: <me@example.com>\r\nRCPT TO: <you@example.org>\r\n",
         "postrix: warning: 127.0.0.1 does not offer DSN (RFC 3461): the message goes without the delivery status "
         "notifications asked for\n"},
        {"a UTF-8 domain, no SMTPUTF8", "", "you@b\xC3\xBC" "cher.example", "EHLO ", 0,
         "RCPT TO: <you@xn--bcher-kva.example>\r\n", ""},
        {"a UTF-8 local part, no SMTPUTF8", "", "j\xC3\xB6rg@example.org", "EHLO ", 69, "QUIT\r\n",
         "postrix: SMTPUTF8 not available: the recipient address \"j\xC3\xB6rg@example.org\" has a local part beyond "
         "ASCII, which only a server that offers SMTPUTF8 (RFC 6531) takes; the server does not offer it\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        testing::FakeSmtpServer server;
        // An accepting session when the run should succeed. Otherwise the server greets, answers
        // EHLO with a bare 250 that offers no extension, and answers the next line, the QUIT, with
        // 221.
        if (c.status == 0) {
            server.HappySession(1).Start();
        } else {
            server.Send("220 hi\r\n").AwaitLine().Send("250 hello\r\n").AwaitLine().Send("221 bye\r\n").Start();
        }
        const ProcessResult result = Run({SettingsFor(server, c.keys), c.recipient, "msg"});
        EXPECT_EQ(result.exitStatus, c.status) << c.name << ": " << result.err;
        EXPECT_EQ(result.out, c.status == 0 ? "Message sent.\n" : kSendError) << c.name;
        // Compared exactly, so a case expecting "" also proves that no warning was printed.
        EXPECT_EQ(result.err, c.inErr) << c.name;
        ASSERT_TRUE(server.WaitForClientClose()) << c.name;
        const std::string received = server.Received();
        EXPECT_TRUE(received.starts_with(c.greeting)) << c.name << ": " << received;
        EXPECT_NE(received.find(c.inReceived), std::string::npos) << c.name << ": " << received;
        if (c.status != 0) {
            // A refused UTF-8 local part must stop the session before MAIL, so nothing of the
            // message reaches the server.
            EXPECT_EQ(received.find("MAIL"), std::string::npos) << c.name << ": " << received;
        }
    }
}

// A host name is whatever the administrator (or a container's owner) set: one holding CR LF must not
// become a command. In a private UTS namespace the test may set any name.
TEST_F(Delivery, HostNameThatIsNoDomainNameGivesTheAddressLiteral) {
    // unshare -ru gives a private UTS namespace with root mapped, which lets the script change the
    // host name without affecting the machine.
    if (RunProcess("/usr/bin/unshare", {"-ru", "true"}).exitStatus != 0) {
        GTEST_SKIP() << "private UTS namespaces (unshare -ru) are not allowed here";
    }
    // Python sets a host name holding CR LF followed by a command, then execs the program with the
    // arguments that follow the script, so the program sees that name.
    const std::string setHostName =
        "import os, socket, sys\n"
        "socket.sethostname(b'vm.example.net\\r\\nRSET')\n"
        "os.execv(sys.argv[1], sys.argv[1:])\n";
    testing::FakeSmtpServer server;
    server.HappySession(1).Start();
    const ProcessResult result = RunProcess(
        "/usr/bin/unshare",
        {"-ru", "/usr/bin/python3", "-c", setHostName, POSTRIX_BINARY, SettingsFor(server), "you@example.org", "msg"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    ASSERT_TRUE(server.WaitForClientClose());
    const std::string received = server.Received();
    // The greeting uses the address literal of the connection, and MAIL follows at once. The bad
    // host name added no line of its own.
    EXPECT_TRUE(received.starts_with("HELO [127.0.0.1]\r\nMAIL From:")) << received;
    // Neither the greeting nor anything later may carry the injected command.
    EXPECT_EQ(received.find("RSET"), std::string::npos) << received;
}

TEST_F(Delivery, SenderWithDisplayNameGivesTheEnvelopeTheAddressAlone) {
    testing::FakeSmtpServer server;
    server.HappySession(1).Start();
    const ProcessResult result =
        Run({Write("named.ini", "[options]\nserver=127.0.0.1\nport=" + std::to_string(server.Port()) +
                                    "\nfrom=Nightly Reports <me@example.com>\n"
                                    "subject=Status\nmsg=Hello world\n"),
             "you@example.org", "msg"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    ASSERT_TRUE(server.WaitForClientClose());
    const std::string received = server.Received();
    // The envelope sender is the bare address in angle brackets, with the display name stripped.
    EXPECT_NE(received.find("\r\nMAIL From: <me@example.com>\r\n"), std::string::npos) << received;
    // The From header in the data keeps the display name as written in the settings.
    EXPECT_NE(DataOf(received).find("From: Nightly Reports <me@example.com>\r\n"), std::string::npos) << received;
}

TEST_F(Delivery, TextIsWrappedAtEightyCharacters) {
    // Nineteen five-character words: at 80 the first line holds sixteen of them, at the default 76 only
    // fifteen.
    std::string text = "abcd";
    for (int i = 1; i < 19; ++i) text += " abcd";
    testing::FakeSmtpServer server;
    server.HappySession(1).Start();
    // The message id "wrapped" names the key added through `extra`.
    const ProcessResult result = Run({SettingsFor(server, "wrapped=" + text + "\n"), "you@example.org", "wrapped"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    ASSERT_TRUE(server.WaitForClientClose());
    // Each word with its leading blank is 5 bytes, so sixteen words make 16 * 5 - 1 = 79 bytes,
    // which fits in 80. A seventeenth word would make 84.
    const std::string sixteen = text.substr(0, 16 * 5 - 1);
    // The text is 19 * 5 - 1 = 94 bytes. Starting at 80 skips the blank at offset 79, where the
    // line breaks, and leaves "abcd abcd abcd", 14 bytes.
    const std::string three = text.substr(16 * 5);
    EXPECT_NE(DataOf(server.Received()).find("\r\n\r\n" + sixteen + "\r\n" + three + "\r\n--ORVANTA"),
              std::string::npos)
        << DataOf(server.Received());
}

TEST_F(Delivery, MessageIdPicksAnyKey) {
    struct Case {
        const char* messageId;
        std::string extra;
        std::string expectedText;
    };
    // "subject" shows that any key can supply the text. "MSG" finds the key msg, so the lookup
    // ignores letter case. "long" carries 254 bytes.
    const Case cases[] = {
        {"subject", "", "Status"},
        {"long", "long=" + std::string(254, 'x') + "\n", std::string(254, 'x')},
        {"MSG", "", "Hello world"},
    };
    for (const Case& c : cases) {
        testing::FakeSmtpServer server;
        server.HappySession(1).Start();
        const ProcessResult result = Run({SettingsFor(server, c.extra), "you@example.org", c.messageId});
        EXPECT_EQ(result.exitStatus, 0) << c.messageId << result.err;
        ASSERT_TRUE(server.WaitForClientClose());
        const std::string data = DataOf(server.Received());
        // The text stands on a line of its own, neither longer nor shorter than expected.
        EXPECT_NE(data.find("\r\n" + c.expectedText + "\r\n"), std::string::npos) << c.messageId << data;
        // For "long", this rules out a longer run of x slipping through the previous check. For
        // the other cases it is trivially met.
        EXPECT_EQ(data.find(c.expectedText + "x"), std::string::npos) << c.messageId;
    }
}

TEST_F(Delivery, ServerRefusalsMapToExitStatusesAndEndTheSession) {
    using testing::FakeSmtpServer;
    struct Case {
        const char* name;
        // Captureless lambdas in the cases convert to this plain function pointer, which scripts a
        // fresh server.
        void (*script)(FakeSmtpServer&);
        int status;
        // Whether the dialogue ends with QUIT. Refusals of the greeting or of HELO, and a closed
        // connection, end the session without QUIT. Refusals later in the dialogue send it.
        bool quitSent;
        std::string diagnostic;  // expected on standard error
    };
    const Case cases[] = {
        {"greeting 554", [](FakeSmtpServer& s) { s.Send("554 5.3.2 go away\r\n").AwaitLine(); }, 69, false,
         "postrix: Server didn't respond.: the server replied \"554 5.3.2 go away\""},
        {"MAIL 550",
         [](FakeSmtpServer& s) {
             s.Send("220 hi\r\n").AwaitLine().Send("250 hi\r\n").AwaitLine().Send("550 5.7.1 sender refused\r\n");
             s.AwaitLine().Send("221 bye\r\n");
         },
         69, true, "postrix: 550:SMTP server error: the server replied \"550 5.7.1 sender refused\""},
        {"DATA 451",
         [](FakeSmtpServer& s) {
             s.Send("220 hi\r\n").AwaitLine().Send("250 hi\r\n").AwaitLine().Send("250 ok\r\n");
             s.AwaitLine().Send("250 ok\r\n").AwaitLine().Send("451 4.3.0 try later\r\n");
             s.AwaitLine().Send("221 bye\r\n");
         },
         75, true, "postrix: 451:SMTP server not ready for data: the server replied \"451 4.3.0 try later\""},
        {"closed after MAIL",
         [](FakeSmtpServer& s) { s.Send("220 hi\r\n").AwaitLine().Send("250 hi\r\n").AwaitLine().Close(); }, 75, false,
         "postrix: Socket Error"},
        {"only recipient greylisted",
         [](FakeSmtpServer& s) {
             s.Send("220 hi\r\n").AwaitLine().Send("250 hi\r\n").AwaitLine().Send("250 ok\r\n");
             s.AwaitLine().Send("450 4.2.0 greylisted\r\n");
             s.AwaitLine().Send("221 bye\r\n");
         },
         75, true,
         "postrix: 450:SMTP server error: recipient <you@example.org> was refused: \"450 4.2.0 greylisted\"\n"},
        {"only recipient refused: no DATA, the refusal is the failure",
         [](FakeSmtpServer& s) {
             s.Send("220 hi\r\n").AwaitLine().Send("250 hi\r\n").AwaitLine().Send("250 ok\r\n");
             s.AwaitLine().Send("550 5.1.1 no such user\r\n");
             s.AwaitLine().Send("221 bye\r\n");
         },
         69, true,
         "postrix: 550:SMTP server error: recipient <you@example.org> was refused: \"550 5.1.1 no such user\"\n"},
        {"HELO 501",
         [](FakeSmtpServer& s) { s.Send("220 hi\r\n").AwaitLine().Send("501 5.5.4 bad name\r\n").AwaitLine(); }, 69,
         false, "postrix: 501:SMTP server error: the server replied \"501 5.5.4 bad name\""},
        {"greeting 421", [](FakeSmtpServer& s) { s.Send("421 4.3.2 busy\r\n").AwaitLine(); }, 75, false,
         "postrix: Server didn't respond.: the server replied \"421 4.3.2 busy\""},
        {"long reply with 8-bit control codes",
         [](FakeSmtpServer& s) {
             s.Send("220 hi\r\n").AwaitLine().Send("250 hi\r\n").AwaitLine();
             s.Send(
                  "550 \xC2\x9B"
                  "31m" +
                  std::string(1000, 'z') + "\r\n")
                 .AwaitLine()
                 .Send("221 bye\r\n");
         },
         69, true, "the server replied \"550 ?31m" + std::string(191, 'z') + "...\""},
        {"control bytes in reply",
         [](FakeSmtpServer& s) {
             s.Send("220 hi\r\n").AwaitLine().Send("250 hi\r\n").AwaitLine().Send("550 \x1b[31mred\r\n");
             s.AwaitLine().Send("221 bye\r\n");
         },
         69, true, "the server replied \"550 ?[31mred\""},
    };
    for (const Case& c : cases) {
        // A fresh server for each case, since each script is consumed by one session.
        FakeSmtpServer server;
        c.script(server);
        server.Start();
        const ProcessResult result = Run({SettingsFor(server), "you@example.org", "msg"});
        EXPECT_EQ(result.out, kSendError) << c.name;
        EXPECT_EQ(result.exitStatus, c.status) << c.name;
        EXPECT_NE(result.err.find(c.diagnostic), std::string::npos) << c.name << ": " << result.err;
        // Whatever the refusal, the diagnostic is a single line ending in a newline.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << c.name << ": one line expected: " << result.err;
        server.WaitForClientClose();
        // ends_with checks QUIT as the last thing the client sent. It fails if QUIT was sent early
        // and other lines followed.
        EXPECT_EQ(server.Received().ends_with("QUIT\r\n"), c.quitSent) << c.name << ": " << server.Received();
    }
}

TEST_F(Delivery, AcceptedMessageStaysSentWhenQuitFails) {
    testing::FakeSmtpServer server;
    // An accepting dialogue: greeting, HELO, MAIL, RCPT, DATA, then the message data accepted with
    // 250.
    server.Send("220 hi\r\n").AwaitLine().Send("250 hi\r\n").AwaitLine().Send("250 ok\r\n");
    server.AwaitLine().Send("250 ok\r\n").AwaitLine().Send("354 go\r\n").AwaitData().Send("250 queued\r\n");
    // The server reads the QUIT and closes without replying. Once the data was accepted, that must
    // not turn the run into a failure.
    server.AwaitLine().Close();
    server.Start();
    const ProcessResult result = Run({SettingsFor(server), "you@example.org", "msg"});
    EXPECT_EQ(result.out, "Message sent.\n");
    EXPECT_EQ(result.exitStatus, 0);
    // Not even a warning is printed about the failed QUIT.
    EXPECT_EQ(result.err, "");
}

TEST_F(Delivery, SilentServerGivesUpAfterTheConfiguredTimeout) {
    testing::FakeSmtpServer server;
    // The server accepts the connection but never sends a greeting.
    server.Silent();
    server.Start();
    // timeout=1 keeps the wait short. The check of the diagnostic shows that the run gave up on
    // the greeting, not on a later reply.
    const ProcessResult result = Run({SettingsFor(server, "timeout=1\n"), "you@example.org", "msg"});
    EXPECT_EQ(result.out, kSendError);
    // A server that does not answer counts as a temporary failure, exit 75, the same as a refused
    // connection.
    EXPECT_EQ(result.exitStatus, 75);
    EXPECT_TRUE(result.err.starts_with("postrix: Server didn't respond.")) << result.err;
}

}  // namespace
}  // namespace postrix
