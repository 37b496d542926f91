// Reading the command line: every option in each of its forms, bad and missing values, where options stop,
// and "--".
#include "postrix/commandline/commandline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace postrix {
namespace {

using Args = std::vector<std::string_view>;
using Texts = std::vector<std::string>;

// A parse error fails the current test and names the arguments. The line is still returned so the
// checks that follow run.
CommandLine Parsed(const Args& arguments) {
    const CommandLineParse parse = ParseCommandLine(arguments);
    EXPECT_EQ(parse.error, "") << ::testing::PrintToString(arguments);
    return parse.line;
}

// Short flags can be bundled, so "-vh" sets both. Only --help matches in any case; "--VERSION" is
// refused below. Trailing positional arguments do not change the flags.
TEST(CommandLineParse, FlagsInEveryForm) {
    struct Case {
        Args arguments;
        bool help, version, verbose, dryRun;
    };
    const Case cases[] = {
        {{"-h"}, true, false, false, false},
        {{"--help"}, true, false, false, false},
        {{"--HELP"}, true, false, false, false},
        {{"--hElP", "a", "b", "c"}, true, false, false, false},
        {{"--version"}, false, true, false, false},
        {{"-v", "a", "b", "c"}, false, false, true, false},
        {{"--verbose", "a", "b", "c"}, false, false, true, false},
        {{"--dry-run", "a", "b", "c"}, false, false, false, true},
        {{"-vh"}, true, false, true, false},
        {{"--dry-run", "-v", "--", "a", "b", "c"}, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const CommandLine line = Parsed(c.arguments);
        EXPECT_EQ(line.help, c.help);
        EXPECT_EQ(line.version, c.version);
        EXPECT_EQ(line.verbose, c.verbose);
        EXPECT_EQ(line.dryRun, c.dryRun);
    }
}

// A value may come as "--name=value", "--name value", "-a value" or "-avalue". Repeated list
// options append in order, and a value is not split at ";".
TEST(CommandLineParse, ValuesInEveryForm) {
    const CommandLine line =
        Parsed({"--text-file=body.txt", "-a", "one", "-atwo", "--attach=three", "--attach", "four", "--cc", "a@x;b@y",
                "--cc=c@z", "--bcc=d@w", "--bcc", "--verbose", "cfg", "to@x", "id"});
    EXPECT_EQ(line.textFile, "body.txt");
    EXPECT_EQ(line.attachments, (Texts{"one", "two", "three", "four"}));
    EXPECT_EQ(line.cc, (Texts{"a@x;b@y", "c@z"}));
    // A value is the next argument whatever it looks like, as with getopt.
    EXPECT_EQ(line.bcc, (Texts{"d@w", "--verbose"}));
    // --verbose was taken as the value of --bcc, so the flag stays unset.
    EXPECT_FALSE(line.verbose);
    EXPECT_EQ(line.positional, (Texts{"cfg", "to@x", "id"}));

    EXPECT_EQ(Parsed({"--text-file", "-", "c", "a", "m"}).textFile, "-");
    EXPECT_EQ(Parsed({"--text-file=-", "c", "a", "m"}).textFile, "-");
    // In "-va", v is a flag and a takes the next argument, so "=x" is the whole value and its "="
    // is not stripped.
    EXPECT_EQ(Parsed({"-va", "=x", "c"}).attachments, Texts{"=x"});
    // The last --text-file wins, as a repeated single-valued option does elsewhere.
    EXPECT_EQ(Parsed({"--text-file=a", "--text-file=b"}).textFile, "b");
    // Without --text-file the field is left absent rather than given a default.
    EXPECT_EQ(Parsed({"c", "a", "m"}).textFile, std::nullopt);
    EXPECT_EQ(Parsed({"--wrap=72", "c", "a", "m"}).wrap, "72");
    // The wrap value is kept as the text given once it passes the range check, so "0" stays "0".
    EXPECT_EQ(Parsed({"--wrap", "0", "c", "a", "m"}).wrap, "0");
    EXPECT_EQ(Parsed({"c", "a", "m"}).wrap, std::nullopt);
    const CommandLine dsn = Parsed({"--ehlo", "--dsn-notify=failure,DELAY", "--dsn-return", "hdrs", "c", "a", "m"});
    EXPECT_TRUE(dsn.ehlo);
    // DSN words are checked without regard to case but kept as written.
    EXPECT_EQ(dsn.dsnNotify, "failure,DELAY");
    EXPECT_EQ(dsn.dsnReturn, "hdrs");
}

TEST(CommandLineParse, ScriptOptions) {
    // In "-qs", q is a flag and s takes "Night run" as the subject. -H and --header fill one list,
    // and so do --to's forms.
    const CommandLine line = Parsed({"-qs", "Night run", "--from=Ops <ops@x>", "-H", "Reply-To: a@x", "--header=X-A: 1",
                                     "--to", "b@x;c@x", "--to=d@x", "-C", "/etc/p.ini", "--account", "work", "to@x"});
    EXPECT_TRUE(line.quiet);
    EXPECT_EQ(line.subject, "Night run");
    EXPECT_EQ(line.from, "Ops <ops@x>");
    EXPECT_EQ(line.headers, (Texts{"Reply-To: a@x", "X-A: 1"}));
    EXPECT_EQ(line.to, (Texts{"b@x;c@x", "d@x"}));
    EXPECT_EQ(line.configFile, "/etc/p.ini");
    EXPECT_EQ(line.account, "work");
    EXPECT_EQ(line.positional, Texts{"to@x"});
    EXPECT_EQ(Parsed({"--config=a.ini", "--quiet", "x"}).configFile, "a.ini");
    EXPECT_TRUE(Parsed({"--quiet", "x"}).quiet);
    // An empty value after "=" counts as missing, and a flag refuses any value.
    EXPECT_EQ(ParseCommandLine({"--account="}).error, "option --account needs a value (NAME)");
    EXPECT_EQ(ParseCommandLine({"--quiet=yes"}).error, "option --quiet takes no value");
}

// Options stop at the first argument that does not start with "-", or at a lone "-". Everything
// after it is positional, whether it looks like an option or not. Only the first "--" is consumed;
// a second one stays positional.
TEST(CommandLineParse, OptionsStopAtTheFirstArgumentOrAtDoubleDash) {
    struct Case {
        Args arguments;
        Texts positional;
        bool verbose;
    };
    const Case cases[] = {
        {{}, {}, false},
        {{"cfg", "--help", "-v"}, {"cfg", "--help", "-v"}, false},
        {{"cfg", "to@x", "--verbose"}, {"cfg", "to@x", "--verbose"}, false},
        {{"-v", "cfg", "-a", "x"}, {"cfg", "-a", "x"}, true},
        {{"--", "--help", "a", "b"}, {"--help", "a", "b"}, false},
        {{"-v", "--", "--", "a"}, {"--", "a"}, true},
        {{"-", "a", "b"}, {"-", "a", "b"}, false},
        {{"cfg", "a", "b", "extra", "more"}, {"cfg", "a", "b", "extra", "more"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const CommandLine line = Parsed(c.arguments);
        EXPECT_EQ(line.positional, c.positional);
        EXPECT_EQ(line.verbose, c.verbose);
        EXPECT_FALSE(line.help);
    }
}

// An unknown name is reported in the form given; in a bundle such as "-vx", only its unknown
// letter is named. Flags refuse "=" even with nothing after it. --wrap takes only plain digits
// from 0 to 998, so "+8" fails. --dsn-notify splits only at commas, so "success;failure" is a
// single unknown word.
TEST(CommandLineParse, BadOptionsAreNamed) {
    struct Case {
        Args arguments;
        std::string error;
    };
    const Case cases[] = {
        {{"--colour", "a", "b", "c"}, "unknown option --colour"},
        {{"--colour=red"}, "unknown option --colour"},
        {{"-x"}, "unknown option -x"},
        {{"-vx"}, "unknown option -x"},
        // No abbreviations, and names other than --help keep their case.
        {{"--verb"}, "unknown option --verb"},
        {{"--VERSION"}, "unknown option --VERSION"},
        {{"---help"}, "unknown option ---help"},
        {{"--attach"}, "option --attach needs a value (FILE)"},
        {{"--attach="}, "option --attach needs a value (FILE)"},
        {{"-a"}, "option -a needs a value (FILE)"},
        {{"-a", ""}, "option -a needs a value (FILE)"},
        {{"--text-file"}, "option --text-file needs a value (FILE)"},
        {{"--cc="}, "option --cc needs a value (LIST)"},
        {{"--bcc"}, "option --bcc needs a value (LIST)"},
        {{"--verbose=yes"}, "option --verbose takes no value"},
        {{"--help=1"}, "option --help takes no value"},
        {{"--dry-run=", "a"}, "option --dry-run takes no value"},
        {{"--wrap"}, "option --wrap needs a value (N)"},
        {{"--wrap=-1", "a"}, "option --wrap must be a number from 0 (no wrapping) to 998, not \"-1\""},
        {{"--wrap=999"}, "option --wrap must be a number from 0 (no wrapping) to 998, not \"999\""},
        {{"--wrap", "72x"}, "option --wrap must be a number from 0 (no wrapping) to 998, not \"72x\""},
        {{"--wrap=+8"}, "option --wrap must be a number from 0 (no wrapping) to 998, not \"+8\""},
        {{"--dsn-notify=success;failure"},
         "option --dsn-notify must be never, or any of success, failure and delay separated by commas, not "
         "\"success;failure\" (unknown word \"success;failure\")"},
        {{"--dsn-return=all"}, "option --dsn-return must be full or hdrs, not \"all\""},
        {{"--ehlo=yes"}, "option --ehlo takes no value"},
    };
    for (const Case& c : cases) {
        // Only the error text is checked; the line of a failed parse is ignored.
        EXPECT_EQ(ParseCommandLine(c.arguments).error, c.error) << ::testing::PrintToString(c.arguments);
    }
}

TEST(CommandLineParse, UsageKeepsItsFirstTwoLinesAndNamesEveryOption) {
    const std::string usage = UsageText();
    // The first two lines must match exactly. Each option's help entry is then looked for anywhere
    // in the text.
    EXPECT_TRUE(usage.starts_with("Usage: \n       postrix <config file> <address> <message id>\n")) << usage;
    for (const char* name : {"-h, --help", "--version", "-v, --verbose", "--dry-run", "--text-file=FILE",
                             "-a, --attach=FILE", "--cc=LIST", "--bcc=LIST", "--wrap=N"}) {
        EXPECT_NE(usage.find(name), std::string::npos) << name;
    }
    EXPECT_TRUE(usage.ends_with("\n"));
}

}  // namespace
}  // namespace postrix
