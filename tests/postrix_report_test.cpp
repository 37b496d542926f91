// --report=json and --probe run as a process against the scripted server: the JSON object field by field,
// that standard output holds nothing else, the exit statuses, and that a probe sends no MAIL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/childprocess.h"
#include "support/closedport.h"
#include "support/fakesmtpserver.h"
#include "support/tempdirectory.h"
#include <nlohmann/json.hpp>

namespace postrix {
namespace {

using Json = nlohmann::json;
using testing::FakeSmtpServer;
using testing::ProcessResult;
using testing::RunProcess;

class Report : public ::testing::Test {
protected:
    std::string SettingsFor(int port, const std::string& extra = "") {
        return temp_.Write("run.ini", "[options]\nserver=127.0.0.1\nport=" + std::to_string(port) +
                                          "\nfrom=me@example.com\nsubject=Status\nmsg=Hello world\n" + extra);
    }
    // Every run goes through the built postrix binary as a child process, so exit status, standard
    // output and standard error are what a caller of the program sees.
    static ProcessResult Run(const std::vector<std::string>& arguments) {
        return RunProcess(POSTRIX_BINARY, arguments);
    }
    // Standard output as one JSON object on one line, and nothing else.
    static Json Parse(const ProcessResult& result) {
        // A single line means the first newline is the last byte; with the closing brace just
        // before it, nothing but the object can reach standard output. Json::parse throws on
        // anything that is not JSON, which fails the test.
        EXPECT_TRUE(result.out.ends_with("}\n")) << result.out;
        EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
        return Json::parse(result.out);
    }

    testing::TempDirectory temp_;
};

// The script answers HELO, MAIL, the To RCPT with 250, the Cc RCPT with 550, then DATA, the end of
// data and QUIT, so one recipient is refused and the run ends with exit 67, "partly_refused".
TEST_F(Report, AcceptedForOneRecipientRefusedForAnother) {
    FakeSmtpServer server;
    server.Send("220 fake.example ESMTP\r\n").AwaitLine().Send("250 fake.example\r\n");
    server.AwaitLine().Send("250 2.1.0 Ok\r\n").AwaitLine().Send("250 2.1.5 Ok\r\n");
    server.AwaitLine().Send("550 5.1.1 <cc@example.org>: no such user\r\n");
    server.AwaitLine().Send("354 go\r\n").AwaitData().Send("250 2.0.0 Ok: queued as 4F2xK35Zmz1xyZ\r\n");
    server.AwaitLine().Send("221 2.0.0 Bye\r\n").Start();
    const ProcessResult result =
        Run({"--report=json", "--cc=cc@example.org", SettingsFor(server.Port()), "you@example.org", "msg"});
    EXPECT_EQ(result.exitStatus, 67);
    // The human diagnostic stays where it was.
    EXPECT_NE(result.err.find("recipient <cc@example.org> was refused"), std::string::npos) << result.err;
    const Json report = Parse(result);
    EXPECT_EQ(report["outcome"], "partly_refused");
    EXPECT_EQ(report["exit_status"], 67);
    EXPECT_EQ(report["server"], "127.0.0.1");
    EXPECT_EQ(report["port"], server.Port());
    EXPECT_TRUE(report["message_id"].get<std::string>().starts_with("<")) << report["message_id"];
    EXPECT_TRUE(report["message_id"].get<std::string>().ends_with("@example.com>")) << report["message_id"];
    // The server must have seen the whole session before Received() is read, or the size check
    // below would measure a partial capture.
    ASSERT_TRUE(server.WaitForClientClose());
    const std::string received = server.Received();
    // The message octets start just past "DATA\r\n" (6 bytes) and run through the CRLF before the
    // final dot. For example, with DATA at offset 100 and the terminator at 500, data is 106 and
    // the size is 500 + 2 - 106 = 396.
    const std::size_t data = received.find("DATA\r\n") + 6;
    EXPECT_EQ(report["size"], received.rfind("\r\n.\r\n") + 2 - data) << "the octets after the 354";
    // The settings ask for no TLS, so the report's tls is null rather than absent.
    EXPECT_TRUE(report["tls"].is_null());
    ASSERT_EQ(report["recipients"].size(), 2u) << report;
    const Json& to = report["recipients"][0];
    EXPECT_EQ(to["address"], "you@example.org");
    EXPECT_EQ(to["kind"], "to");
    EXPECT_EQ(to["accepted"], true);
    EXPECT_EQ(to["code"], 250);
    // A session with HELO: no server announced ENHANCEDSTATUSCODES, so "2.1.5" is only text.
    EXPECT_TRUE(to["enhanced_code"].is_null());
    EXPECT_EQ(to["text"], "250 2.1.5 Ok");
    const Json& cc = report["recipients"][1];
    EXPECT_EQ(cc["address"], "cc@example.org");
    EXPECT_EQ(cc["kind"], "cc");
    EXPECT_EQ(cc["accepted"], false);
    EXPECT_EQ(cc["code"], 550);
    EXPECT_EQ(cc["text"], "550 5.1.1 <cc@example.org>: no such user");
    EXPECT_EQ(report["data_reply"]["code"], 250);
    EXPECT_EQ(report["data_reply"]["text"], "250 2.0.0 Ok: queued as 4F2xK35Zmz1xyZ");
    // The queue id is the token after "queued as" in the DATA reply.
    EXPECT_EQ(report["queue_id"], "4F2xK35Zmz1xyZ");
    // Connect and data were timed. TLS and auth never happened in this session, so their timings
    // are null, not zero.
    for (const char* timing : {"connect", "data"}) EXPECT_TRUE(report["timings_ms"][timing].is_number()) << timing;
    for (const char* timing : {"tls", "auth"}) EXPECT_TRUE(report["timings_ms"][timing].is_null()) << timing;
    // HELO, MAIL, two RCPT, DATA, the end of data, QUIT.
    EXPECT_EQ(report["round_trips"], 7);
    // The only diagnostic is the refused Cc.
    EXPECT_EQ(report["diagnostics"].size(), 1u);
}

// Only the first case talks to the server, whose script refuses MAIL. Every other case stops
// before connecting, so the single scripted session is enough and round_trips must be absent or
// null for them.
TEST_F(Report, FailuresAtEveryStageGiveTheObjectWithTheirOutcome) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;  // {settings} stands for the settings file of the server
        const char* outcome;
        int status;
        // When true, round_trips is a number.
        bool session;  // a session was tried: server facts present
    };
    FakeSmtpServer server;
    server.Send("220 hi\r\n").AwaitLine().Send("250 hi\r\n").AwaitLine().Send("550 5.7.1 sender refused\r\n");
    server.AwaitLine().Send("221 bye\r\n").Start();
    const std::string settings = SettingsFor(server.Port());
    // Usage errors, a missing settings file and an injecting recipient still produce the JSON
    // object, each with its own outcome and exit status.
    const Case cases[] = {
        {"MAIL refused", {"--report=json", settings, "you@example.org", "msg"}, "permanent_failure", 69, true},
        {"no settings file",
         {"--report=json", temp_.Path() + "/none.ini", "x@example.org", "msg"},
         "settings_error",
         78,
         false},
        {"unknown option after --report",
         {"--report=json", "--colour", settings, "x@y", "msg"},
         "usage_error",
         64,
         false},
        {"with --dry-run", {"--report=json", "--dry-run", settings, "x@y", "msg"}, "usage_error", 64, false},
        {"recipient that could inject",
         {"--report=json", settings, "x@y\r\nRSET", "msg"},
         "invalid_recipient",
         65,
         false},
    };
    for (const Case& c : cases) {
        const ProcessResult result = Run(c.arguments);
        EXPECT_EQ(result.exitStatus, c.status) << c.name;
        const Json report = Parse(result);
        EXPECT_EQ(report["outcome"], c.outcome) << c.name;
        EXPECT_EQ(report["exit_status"], c.status) << c.name;
        EXPECT_EQ(report["round_trips"].is_number(), c.session) << c.name;
        // No case gets as far as DATA, so there is never a queue id or a DATA reply.
        EXPECT_TRUE(report["queue_id"].is_null()) << c.name;
        EXPECT_TRUE(report["data_reply"].is_null()) << c.name;
        ASSERT_FALSE(report["diagnostics"].empty()) << c.name;
        // The same lines as on standard error.
        EXPECT_NE(result.err.find(report["diagnostics"][0].get<std::string>().substr(0, 20)), std::string::npos)
            << c.name << ": " << result.err;
    }
}

// A server's bytes need not be UTF-8: the report still is, with U+FFFD where they are not.
TEST_F(Report, ServerTextThatIsNoUtf8) {
    // The DATA reply carries lone 0xE9 bytes, which are not valid UTF-8. The report replaces each
    // with U+FFFD, and the queue id ends at the space before them.
    FakeSmtpServer server;
    server.Send("220 fake.example ESMTP\r\n").AwaitLine().Send("250 fake.example\r\n");
    server.AwaitLine().Send("250 Ok\r\n").AwaitLine().Send("250 Ok\r\n");
    server.AwaitLine().Send("354 go\r\n").AwaitData().Send("250 Ok: queued as ABC \xe9t\xe9\r\n");
    server.AwaitLine().Send("221 Bye\r\n").Start();
    const ProcessResult result = Run({"--report=json", SettingsFor(server.Port()), "you@example.org", "msg"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const Json report = Parse(result);
    EXPECT_EQ(report["data_reply"]["text"], "250 Ok: queued as ABC \uFFFDt\uFFFD");
    EXPECT_EQ(report["queue_id"], "ABC");
}

// A program that reads the report may show its texts as they are: what the terminal would get as "?" (an
// 8-bit CSI, a bidirectional override, an escape) is "?" in the object too, in replies, recipients,
// diagnostics and the probe's greeting alike.
TEST_F(Report, ServerTextKeepsNoTerminalControls) {
    // Both values are UTF-8 byte sequences. The CSI takes two bytes, yet it becomes a single "?"
    // below, so the replacement works on characters rather than bytes.
    const std::string csi = "\xC2\x9B";           // U+009B, the 8-bit CSI
    const std::string override = "\xE2\x80\xAE";  // U+202E RIGHT-TO-LEFT OVERRIDE
    FakeSmtpServer server;
    server.Send("220 fake.example ESMTP\r\n").AwaitLine().Send("250 fake.example\r\n");
    server.AwaitLine().Send("250 Ok\r\n").AwaitLine().Send("250 Ok " + override + "cba\r\n");
    server.AwaitLine().Send("550 5.1.1 no " + csi + "2J\r\n");
    // Only the ESC byte and the CSI turn into "?"; the printable "[31m" and "0m" around them stay
    // as sent.
    server.AwaitLine().Send("354 go\r\n").AwaitData().Send("250 Ok: queued as ABC \x1b[31m" + csi + "0m\r\n");
    server.AwaitLine().Send("221 Bye\r\n").Start();
    const ProcessResult result =
        Run({"--report=json", "--cc=cc@example.org", SettingsFor(server.Port()), "you@example.org", "msg"});
    EXPECT_EQ(result.exitStatus, 67) << result.err;
    const Json report = Parse(result);
    ASSERT_EQ(report["recipients"].size(), 2u) << report;
    EXPECT_EQ(report["recipients"][0]["text"], "250 Ok ?cba");
    EXPECT_EQ(report["recipients"][1]["text"], "550 5.1.1 no ?2J");
    EXPECT_EQ(report["data_reply"]["text"], "250 Ok: queued as ABC ?[31m?0m");
    ASSERT_EQ(report["diagnostics"].size(), 1u) << report;
    EXPECT_EQ(report["diagnostics"][0], "recipient <cc@example.org> was refused: \"550 5.1.1 no ?2J\"");
    // The serialized object is searched as a whole, so the raw sequences may not appear in any
    // field, whether tested above or not.
    for (const std::string& raw : {csi, override, std::string("\x1b")}) {
        EXPECT_EQ(report.dump().find(raw), std::string::npos) << report.dump();
    }

    // A second server for the probe, whose greeting carries the override, checks that the greeting
    // text is cleaned too.
    FakeSmtpServer probed;
    probed.Send("220 mx.example " + override + "ready\r\n").AwaitLine();
    probed.Send("250-mx.example\r\n250 8BITMIME\r\n");
    probed.AwaitLine().Send("221 2.0.0 Bye\r\n").Start();
    const Json probe = Parse(Run({"--report=json", "--probe", SettingsFor(probed.Port())}));
    EXPECT_EQ(probe["greeting"]["text"], "220 mx.example ?ready");
}

TEST_F(Report, FormatOtherThanJsonIsAUsageError) {
    // The closed port is never reached, because --report=xml is refused as a usage error (64)
    // before any connection.
    const ProcessResult result = Run({"--report=xml", SettingsFor(testing::ClosedPort()), "x@y", "msg"});
    EXPECT_EQ(result.exitStatus, 64);
    EXPECT_NE(result.err.find("option --report: \"xml\" is no report format"), std::string::npos) << result.err;
}

// A server that offers much over a plain connection: the probe greets with EHLO, sends no MAIL, ends with QUIT.
void ScriptProbe(FakeSmtpServer& server) {
    server.Send("220 mx.example ESMTP ready\r\n").AwaitLine();
    server.Send("250-mx.example\r\n250-PIPELINING\r\n250-SIZE 10240000\r\n250-ENHANCEDSTATUSCODES\r\n250 8BITMIME\r\n");
    server.AwaitLine().Send("221 2.0.0 Bye\r\n");
}

TEST_F(Report, ProbeShowsWhatThePlainServerOffersAndSendsNothing) {
    // The same probe runs once as JSON and once as plain text, each against a fresh server,
    // because a script serves one session.
    for (const bool json : {true, false}) {
        FakeSmtpServer server;
        ScriptProbe(server);
        server.Start();
        std::vector<std::string> arguments{"--probe", SettingsFor(server.Port())};
        // --report=json is put before --probe, ahead of the settings path.
        if (json) arguments.insert(arguments.begin(), "--report=json");
        const ProcessResult result = Run(arguments);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        // A successful probe writes nothing to standard error in either format.
        EXPECT_EQ(result.err, "");
        ASSERT_TRUE(server.WaitForClientClose());
        EXPECT_TRUE(server.Received().starts_with("EHLO ")) << server.Received();
        EXPECT_TRUE(server.Received().ends_with("\r\nQUIT\r\n")) << server.Received();
        EXPECT_EQ(server.Received().find("MAIL"), std::string::npos) << server.Received();
        if (!json) {
            EXPECT_NE(result.out.find("greeting: 220 mx.example ESMTP ready\n"), std::string::npos) << result.out;
            EXPECT_NE(result.out.find("\n  SIZE 10240000\n"), std::string::npos) << result.out;
            EXPECT_NE(result.out.find("size limit: 10240000 bytes\n"), std::string::npos) << result.out;
            EXPECT_NE(result.out.find("TLS: none\n"), std::string::npos) << result.out;
            EXPECT_NE(result.out.find("login: not asked for"), std::string::npos) << result.out;
            // The plain-text run has no JSON to check.
            continue;
        }
        const Json report = Parse(result);
        EXPECT_EQ(report["outcome"], "probed");
        EXPECT_EQ(report["exit_status"], 0);
        EXPECT_EQ(report["greeting"]["code"], 220);
        EXPECT_EQ(report["greeting"]["text"], "220 mx.example ESMTP ready");
        // Extensions keep the server's order. Only SIZE has a parameter, kept as a string in
        // "parameters" and also parsed into size_limit.
        const Json keywords = {"PIPELINING", "SIZE", "ENHANCEDSTATUSCODES", "8BITMIME"};
        ASSERT_EQ(report["extensions"].size(), keywords.size()) << report;
        for (std::size_t i = 0; i < keywords.size(); ++i) {
            EXPECT_EQ(report["extensions"][i]["keyword"], keywords[i]);
        }
        EXPECT_EQ(report["extensions"][1]["parameters"], Json({"10240000"}));
        EXPECT_EQ(report["size_limit"], 10240000);
        EXPECT_TRUE(report["tls"].is_null());
        // With no AUTH line the mechanisms are an empty array, while login, which was never tried,
        // is null.
        EXPECT_EQ(report["auth_mechanisms"], Json::array());
        EXPECT_TRUE(report["login"].is_null());
        EXPECT_EQ(report["round_trips"], 2);  // EHLO, QUIT
        // A probe report leaves out the recipients key altogether instead of setting it to null.
        EXPECT_FALSE(report.contains("recipients"));
    }
}

// --probe takes exactly one positional argument, the settings file. Extra positionals, a missing
// one, or --dry-run are usage errors (64).
TEST_F(Report, ProbeTakesTheSettingsAlone) {
    const std::string settings = SettingsFor(testing::ClosedPort());
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* diagnostic;
    };
    const Case cases[] = {
        {{"--probe", settings, "x@example.org"}, 64, "unexpected argument \"x@example.org\""},
        {{"--probe", "-C", settings, settings}, 64, "unexpected argument"},
        {{"--probe"}, 64, "--probe needs the settings file"},
        {{"--probe", "--dry-run", settings}, 64, "option --probe cannot go with --dry-run"},
        // Settings without text, subject or from are enough; the closed port is what fails.
        {{"--probe",
          temp_.Write("bare.ini", "[options]\nserver=127.0.0.1\nport=" + std::to_string(testing::ClosedPort()) + "\n")},
         75,
         "Unable to connect to server"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = Run(c.arguments);
        // PrintToString shows the whole argument vector, so a failure names the case.
        EXPECT_EQ(result.exitStatus, c.status) << ::testing::PrintToString(c.arguments);
        EXPECT_NE(result.err.find(c.diagnostic), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace postrix
