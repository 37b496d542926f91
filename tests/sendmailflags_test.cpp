// The sendmail form's command line, as its callers write it.
#include "postrix/sendmail/sendmailflags.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace postrix {
namespace {

// Takes the vector by value so each case can hand over a braced list of literals, such as
// Parse({"-N", "never"}), without naming a vector first.
SendmailCommandLineParse Parse(std::vector<std::string_view> arguments) { return ParseSendmailCommandLine(arguments); }

// Each case pairs one caller's real argument list with every field the parse should fill. Fields a
// caller leaves out must keep their defaults, so "-t alone" also shows that input ends at a lone
// dot unless -i or -oi is given.
TEST(SendmailFlags, WhatCallersWrite) {
    using Strings = std::vector<std::string>;
    const struct {
        const char* who;
        std::vector<std::string_view> arguments;
        // Set only by -t, alone or grouped as in "-ti".
        bool fromHeader;
        // True by default; "-i" and "-oi" turn it off, which is why cron, mutt and git send-email
        // all expect false.
        bool dotEnds;
        // Empty when neither -f nor -r appears; "-f a@x -fb@x" shows that a later sender replaces
        // an earlier one, giving "b@x".
        std::optional<std::string> sender;
        std::optional<std::string> fullName;
        // Flags accepted without effect, kept in joined form: "-B" followed by "7BIT" is recorded
        // as "-B7BIT", while "-oem" is kept as written.
        Strings ignored;
        Strings recipients;
    } cases[] = {
        {"cron",
         {"-FCronDaemon", "-i", "-B8BITMIME", "-oem", "root"},
         false,
         false,
         {},
         "CronDaemon",
         {"-B8BITMIME", "-oem"},
         {"root"}},
        {"mutt",
         {"-oem", "-oi", "--", "a@example.org", "-b@example.org"},
         false,
         false,
         {},
         {},
         {"-oem"},
         {"a@example.org", "-b@example.org"}},
        {"git send-email",
         {"-i", "-f", "me@example.org", "a@example.org"},
         false,
         false,
         "me@example.org",
         {},
         {},
         {"a@example.org"}},
        {"-t alone", {"-t"}, true, true, {}, {}, {}, {}},
        {"grouped", {"-ti", "x@example.org"}, true, false, {}, {}, {}, {"x@example.org"}},
        {"joined sender, -r", {"-rme@example.org"}, false, true, "me@example.org", {}, {}, {}},
        {"the last sender wins", {"-f", "a@x", "-fb@x"}, false, true, "b@x", {}, {}, {}},
        {"name as next argument", {"-F", "Cron Daemon"}, false, true, {}, "Cron Daemon", {}, {}},
        {"ignored modes",
         {"-odi", "-odb", "-om", "-oQ/var/spool", "-bm", "-em", "-m", "-U", "-B", "7BIT"},
         false,
         true,
         {},
         {},
         {"-odi", "-odb", "-om", "-oQ/var/spool", "-bm", "-em", "-m", "-U", "-B7BIT"},
         {}},
        {"flags stop at the first recipient", {"a@x", "-t"}, false, true, {}, {}, {}, {"a@x", "-t"}},
        {"\"-\" is a recipient", {"-", "-i"}, false, true, {}, {}, {}, {"-", "-i"}},
    };
    for (const auto& c : cases) {
        const SendmailCommandLineParse parse = Parse(c.arguments);
        // ASSERT ends the test at the first case that fails to parse, since the fields of a
        // refused line say nothing.
        ASSERT_EQ(parse.error, "") << c.who;
        EXPECT_EQ(parse.line.recipientsFromHeader, c.fromHeader) << c.who;
        EXPECT_EQ(parse.line.dotEndsInput, c.dotEnds) << c.who;
        EXPECT_EQ(parse.line.envelopeSender, c.sender) << c.who;
        EXPECT_EQ(parse.line.fullName, c.fullName) << c.who;
        EXPECT_EQ(parse.line.ignored, c.ignored) << c.who;
        EXPECT_EQ(parse.line.recipients, c.recipients) << c.who;
    }
}

// -N and -R are kept as given, for the settings to read (and to win over dsn_notify and dsn_return).
TEST(SendmailFlags, DeliveryStatusNotifications) {
    // -N with its value apart and -R joined; both are stored as written ("HDRS" keeps its case),
    // and neither lands in the ignored list.
    const SendmailCommandLineParse parse = Parse({"-N", "success,delay", "-RHDRS", "a@x"});
    ASSERT_EQ(parse.error, "");
    EXPECT_EQ(parse.line.dsnNotify, "success,delay");
    EXPECT_EQ(parse.line.dsnReturn, "HDRS");
    EXPECT_TRUE(parse.line.ignored.empty());
    EXPECT_EQ(parse.line.recipients, std::vector<std::string>{"a@x"});
    // Without -R its value stays absent, so whatever the settings say about dsn_return applies.
    const SendmailCommandLineParse never = Parse({"-Nnever", "a@x"});
    EXPECT_EQ(never.line.dsnNotify, "never");
    EXPECT_EQ(never.line.dsnReturn, std::nullopt);
}

TEST(SendmailFlags, SettingsFileAccountAndTrace) {
    // "-C" and "--config=" set the same field, and the later one, /etc/b.ini, is kept; "--account"
    // takes the next argument as its value.
    const SendmailCommandLineParse parse =
        Parse({"-v", "-C", "/etc/a.ini", "--config=/etc/b.ini", "--account", "work", "x@example.org"});
    ASSERT_EQ(parse.error, "");
    EXPECT_TRUE(parse.line.verbose);
    EXPECT_EQ(parse.line.configFile, "/etc/b.ini");
    EXPECT_EQ(parse.line.account, "work");
    EXPECT_EQ(parse.line.recipients, std::vector<std::string>{"x@example.org"});
}

// flush, list and queueOnly are separate switches; each case expects exactly one of them, or none
// for "-odi", which only lands in the ignored list.
TEST(SendmailFlags, QueueFlags) {
    const struct {
        std::vector<std::string_view> arguments;
        bool flush, list, queueOnly;
    } cases[] = {
        {{"-q"}, true, false, false},
        {{"-q30m"}, true, false, false},  // a daemon's interval: one pass all the same
        {{"-vq"}, true, false, false},
        {{"-bp"}, false, true, false},
        {{"-odq", "x@example.org"}, false, false, true},
        {{"-odi", "x@example.org"}, false, false, false},
    };
    for (const auto& c : cases) {
        const SendmailCommandLineParse parse = ParseSendmailCommandLine(c.arguments);
        // front() labels the case; every case has at least one argument.
        ASSERT_EQ(parse.error, "") << c.arguments.front();
        EXPECT_EQ(parse.line.flushQueue, c.flush) << c.arguments.front();
        EXPECT_EQ(parse.line.listQueue, c.list) << c.arguments.front();
        EXPECT_EQ(parse.line.queueOnly, c.queueOnly) << c.arguments.front();
    }
}

// Every error names the flag as the caller wrote it: in "-tX" the valid t is taken and the error
// names X alone, and an empty value after -f counts as none.
TEST(SendmailFlags, RefusedWithTheFlagNamed) {
    const struct {
        std::vector<std::string_view> arguments;
        std::string error;
    } cases[] = {
        {{"-X"}, "unknown flag -X"},
        {{"-tX"}, "unknown flag -X"},
        {{"-f"}, "flag -f needs a value"},
        {{"-f", ""}, "flag -f needs a value"},
        {{"-F"}, "flag -F needs a value"},
        {{"-bs"}, "unsupported mode -bs (only -bm, sending a message, and -bp, listing the queue, are supported)"},
        {{"-oX"}, "unsupported flag -oX"},
        {{"-ex"}, "unsupported flag -ex"},
        {{"--help"}, "unknown option --help"},
        {{"--config="}, "option --config needs a value"},
        {{"--account"}, "option --account needs a value"},
        {{"-N", "sucess"},
         "flag -N must be never, or any of success, failure and delay separated by commas, not \"sucess\" (unknown "
         "word \"sucess\")"},
        {{"-Nnever,failure"},
         "flag -N must be never, or any of success, failure and delay separated by commas, not \"never,failure\" "
         "(\"never\" goes alone)"},
        {{"-R", "headers"}, "flag -R must be full or hdrs, not \"headers\""},
    };
    for (const auto& c : cases) EXPECT_EQ(Parse(c.arguments).error, c.error) << c.arguments.front();
}

}  // namespace
}  // namespace postrix
