// postrix: sends one message through an SMTP server and says whether it worked.
//
//   postrix [options] <config file> <address> <message id>
//   postrix [options] {-C <config file> | --account=<name>} <address> [<message id>]
//
// Options (commandline.h) add to a run; a run with only the three arguments is the program's first form.
// With --text-file the <message id> may be left out. Called as "sendmail" or "postrix-sendmail", the
// program is the sendmail form instead (sendmailform.h).
//
// Reads server, sender, subject and the text under <message id> from section [options] of the settings
// file (settings.h), sends the text as a MIME message to <address> (delivery.h), prints "Message sent." or
// "Error sending message." on standard output and exits with a sysexits.h status (outcome.h). On failure
// one line starting "postrix: " on standard error says what failed. With --report=json one JSON object
// (jsonreport.h) takes the place of every line on standard output, the diagnostics staying on standard
// error; --probe looks at the server instead of sending (probe.h).
#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "postrix/cli/oauthlogin.h"
#include "postrix/cli/probe.h"
#include "postrix/commandline/commandline.h"
#include "postrix/commandline/headeroptions.h"
#include "postrix/config/configsearch.h"
#include "postrix/config/messagekey.h"
#include "postrix/config/modulelibraries.h"
#include "postrix/config/recipientlist.h"
#include "postrix/config/settings.h"
#include "postrix/delivery/checkedmessage.h"
#include "postrix/delivery/delivery.h"
#include "postrix/delivery/dryrun.h"
#include "postrix/delivery/messagecheck.h"
#include "postrix/delivery/namedinput.h"
#include "postrix/delivery/oauthsend.h"
#include "postrix/queuerun/queuecommands.h"
#include "postrix/queuerun/userqueue.h"
#include "postrix/report/console.h"
#include "postrix/report/jsonreport.h"
#include "postrix/report/outcome.h"
#include "postrix/sendmail/sendmailform.h"
#include "postrix/sys/hardening.h"

namespace {

using namespace postrix;

// Whatever the process needs before it can work. A write to a connection the server has closed must
// come back as an error, not end the process. SIGCHLD inherited as ignored would have the system reap the
// password command before its exit status could be read.
bool StartPlatform() { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR && std::signal(SIGCHLD, SIG_DFL) != SIG_ERR; }

// A line for standard output, which the JSON object replaces with --report=json.
void Say(const RunReport& report, const std::string& text) {
    if (!report.json) Print(text);
}

// A usage error: the usage text on standard output, what was wrong on standard error.
Outcome UsageError(RunReport& report, const std::string& problem) {
    Say(report, UsageText());
    Explain(report, problem);
    return Outcome::UsageError;
}

Outcome SettingsError(RunReport& report, const std::string& problem) {
    Say(report, "Error reading settings from configuration file.  Aborted.\n");
    Explain(report, problem);
    return Outcome::SettingsError;
}

// Two lines: ours, and the TLS library's as it is loaded now (a security update changes it without a
// rebuild, and that is the one a user asks about).
void PrintVersion() {
    std::string error;
    const TlsEngine* engine = ProgramTlsEngine(error);
    Print("postrix " POSTRIX_VERSION "\n" + (engine != nullptr ? engine->Version() : "TLS: " + error) + "\n");
}

Outcome Run(int argc, char** argv, RunReport& report) {
    if (!StartPlatform()) {
        Print("MFC initialization error.  Aborting.\n");
        Explain(report, "cannot set up the process (setting SIGPIPE or SIGCHLD failed)");
        return Outcome::StartupFailure;
    }
    const CommandLineParse parse = ParseCommandLine(std::vector<std::string_view>(argv + 1, argv + argc));
    // What was asked for is answered as asked, also when the command line then turns out to be wrong.
    report.json = parse.line.report == "json" && !parse.line.help && !parse.line.version && !parse.line.login;
    if (!parse.error.empty()) return UsageError(report, parse.error);
    const CommandLine& line = parse.line;
    if ((line.report || line.probe) && line.dryRun) {
        return UsageError(report,
                          std::string("option --") + (line.probe ? "probe" : "report") + " cannot go with --dry-run");
    }
    if (line.help) {
        Print(UsageText());
        return Outcome::HelpShown;
    }
    if (line.version) {
        PrintVersion();
        return Outcome::VersionShown;
    }
    if (line.login) return RunLogin(line);
    if (line.probe) return RunProbe(line, report);
    if (IsQueueCommand(line)) return RunQueueCommand(line, report);
    // The settings file: --config, else the first argument, else (with --account and one argument too few
    // for that) the one FindSettingsFile finds. With --text-file the <message id> may be left out.
    const std::size_t messageArguments = line.textFile ? 1 : 2;
    const bool fileFound = !line.configFile && line.account && line.positional.size() <= messageArguments;
    const bool fileArgument = !line.configFile && !fileFound;
    const std::vector<std::string> arguments(
        line.positional.begin() + (fileArgument && !line.positional.empty() ? 1 : 0), line.positional.end());
    if ((fileArgument && line.positional.empty()) || arguments.size() < messageArguments) {
        Say(report, UsageText());
        return Outcome::UsageError;
    }
    // One address per run: a further argument would be a recipient silently left without the message.
    if (arguments.size() > 2 && line.configFile) {
        return UsageError(
            report, "unexpected argument \"" + arguments[2] + "\": with --config the settings file is no argument");
    }
    if (arguments.size() > 2) {
        return UsageError(report, "unexpected argument \"" + arguments[2] + "\" after <message id>");
    }
    std::string settingsFile = line.configFile ? *line.configFile : fileArgument ? line.positional[0] : "";
    if (fileFound) {
        std::string problem;
        const std::optional<std::string> found = FindSettingsFile(problem);
        if (!found) return SettingsError(report, problem);
        settingsFile = *found;
    }
    const std::string& recipient = arguments[0];
    if (const std::string problem = HeaderOptionsProblem(line); !problem.empty()) return UsageError(report, problem);
    // LoadSettings reads the arguments in the program's first form: <config file> <address> <message id>.
    CommandLine settingsLine = line;
    settingsLine.positional = {settingsFile, recipient, arguments.size() > 1 ? arguments[1] : std::string()};
    // Before the file is read: a key that holds a secret or a setting is never a text to mail or show.
    if (std::string idProblem = MessageIdProblem(settingsLine.positional[2]); !idProblem.empty()) {
        return UsageError(report, idProblem);
    }

    // Read before the settings, so that a mistyped option is named first; added after the keys' entries.
    std::string problem;
    std::optional<OptionRecipients> optionRecipients = ReadOptionRecipients(line, problem);
    if (!optionRecipients) return UsageError(report, problem);

    // Before the file is read: it may hold a password, and nothing then may put one in a core file.
    if (std::string why; !KeepSecretsOutOfCoreFiles(why)) {
        Say(report, "MFC initialization error.  Aborting.\n");
        Explain(report, "cannot keep secrets out of core files: " + why);
        return Outcome::StartupFailure;
    }
    SettingsResult loaded = LoadSettings(settingsFile, settingsLine);
    for (const std::string& warning : loaded.warnings) Explain(report, warning);
    if (!loaded.settings) return SettingsError(report, loaded.problem);
    RunSettings& settings = *loaded.settings;
    report.server = settings.serverName;
    report.port = settings.port;
    settings.ccRecipients.insert(settings.ccRecipients.end(), optionRecipients->cc.begin(), optionRecipients->cc.end());
    settings.bccRecipients.insert(settings.bccRecipients.end(), optionRecipients->bcc.begin(),
                                  optionRecipients->bcc.end());
    settings.toRecipients = std::move(optionRecipients->to);

    problem = RecipientArgumentProblem(recipient);
    if (!problem.empty()) {
        Say(report, "Invalid recipient address.  Aborted.\n");
        Explain(report, problem);
        return Outcome::InvalidRecipient;
    }
    settings.recipientAddress = recipient;

    problem = ReadNamedInput(settings);
    if (!problem.empty()) {
        Say(report, "Error reading input file.  Aborted.\n");
        Explain(report, problem);
        return Outcome::InputMissing;
    }
    // Before the dry run too: what it shows is what would be sent.
    problem = MessageProblem(settings, settingsFile);
    if (!problem.empty()) {
        Say(report, "Invalid message.  Aborted.\n");
        Explain(report, problem);
        return Outcome::InvalidMessage;
    }
    if (settings.dryRun) return ShowMessage(settings);

    // A "password_command" runs within the session, just before AUTH (PasswordCommandSupplier): the
    // command may prompt, take time or unlock a keyring, and neither a run that fails before nor a server
    // not yet verified must make it. Its failure is a settings error, as it always was.
    // Made once: a second session (a refused token renewed) sends this same message, and so does the
    // queue when it cannot go now.
    CheckedMessage message;
    const QueueMode queueMode = FirstFormQueueMode(line, settings);
    if (std::optional<DeliveryReport> unread = ComposeRunMessage(settings, message)) {
        report.delivery = std::move(*unread);
    } else if (queueMode == QueueMode::Always) {
        const Outcome queued = QueueRunMessage(line, settings, settingsFile, message, 0, "", report);
        if (queued == Outcome::Queued && !line.quiet) Say(report, "Message queued.\n");
        return queued;
    } else {
        const auto deliver = [&message](RunSettings& run) { return DeliverRunMessage(run, message); };
        report.delivery = settings.oauth ? DeliverWithOAuth(settings, settingsFile, deliver) : deliver(settings);
        if (queueMode == QueueMode::Auto && MayQueueAfter(*report.delivery)) {
            const DeliveryReport& failed = *report.delivery;
            const Outcome queued = QueueRunMessage(line, settings, settingsFile, message, 1,
                                                   failed.diagnostics.empty() ? "" : failed.diagnostics.front(), report);
            if (queued == Outcome::Queued && !line.quiet) Say(report, "Message queued.\n");
            if (queued == Outcome::Queued) return queued;
        }
    }
    const DeliveryReport& delivered = *report.delivery;
    const bool accepted = delivered.outcome == Outcome::Sent || delivered.outcome == Outcome::PartlyRefused;
    const bool unread = delivered.outcome == Outcome::InputMissing || delivered.outcome == Outcome::InputFailure;
    const bool settingsFailed = delivered.outcome == Outcome::SettingsError;
    if (!accepted || !line.quiet) {
        Say(report, accepted         ? "Message sent.\n"
                    : unread         ? "Error reading input file.  Aborted.\n"
                    : settingsFailed ? "Error reading settings from configuration file.  Aborted.\n"
                                     : "Error sending message.\n");
    }
    for (const std::string& diagnostic : delivered.diagnostics) Explain(report, diagnostic);
    return delivered.outcome;
}

}  // namespace

int main(int argc, char** argv) {
    // Called as "sendmail" or "postrix-sendmail": the interface of a local MTA (sendmailform.h).
    if (argc > 0 && IsSendmailName(argv[0])) {
        if (!StartPlatform()) return ExitStatusOf(Outcome::StartupFailure);
        std::vector<std::string_view> arguments(argv + 1, argv + argc);
        if (IsMailqName(argv[0])) arguments.insert(arguments.begin(), "-bp");
        return ExitStatusOf(RunSendmailForm(arguments));
    }
    RunReport report;
    const Outcome outcome = Run(argc, argv, report);
    if (report.json) {
        Print(ReportJson(report, outcome));
    } else if (report.probe && report.delivery && outcome != Outcome::SettingsError) {
        Print(ProbeText(report));
    }
    return ExitStatusOf(outcome);
}
