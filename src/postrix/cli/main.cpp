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
// one line starting "postrix: " on standard error says what failed.
#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "postrix/cli/commandline.h"
#include "postrix/cli/configsearch.h"
#include "postrix/cli/console.h"
#include "postrix/cli/delivery.h"
#include "postrix/cli/dryrun.h"
#include "postrix/cli/headeroptions.h"
#include "postrix/cli/messagecheck.h"
#include "postrix/cli/oauthlogin.h"
#include "postrix/cli/oauthsend.h"
#include "postrix/cli/outcome.h"
#include "postrix/cli/recipientlist.h"
#include "postrix/cli/securitychecks.h"
#include "postrix/cli/sendmailform.h"
#include "postrix/cli/settings.h"
#include "postrix/cli/modulelibraries.h"
#include "postrix/sys/hardening.h"

namespace {

using namespace postrix;

// Whatever the process needs before it can work. A write to a connection the server has closed must
// come back as an error, not end the process. SIGCHLD inherited as ignored would have the system reap the
// password command before its exit status could be read.
bool StartPlatform() { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR && std::signal(SIGCHLD, SIG_DFL) != SIG_ERR; }

// A usage error: the usage text on standard output, what was wrong on standard error.
Outcome UsageError(const std::string& problem) {
    Print(UsageText());
    Diagnose(problem);
    return Outcome::UsageError;
}

Outcome SettingsError(const std::string& problem) {
    Print("Error reading settings from configuration file.  Aborted.\n");
    Diagnose(problem);
    return Outcome::SettingsError;
}

// Two lines: ours, and the TLS library's as it is loaded now (a security update changes it without a
// rebuild, and that is the one a user asks about).
void PrintVersion() {
    std::string error;
    const TlsEngine* engine = ProgramTlsEngine(error);
    Print("postrix " POSTRIX_VERSION "\n" + (engine != nullptr ? engine->Version() : "TLS: " + error) + "\n");
}

Outcome Run(int argc, char** argv) {
    if (!StartPlatform()) {
        Print("MFC initialization error.  Aborting.\n");
        Diagnose("cannot set up the process (setting SIGPIPE or SIGCHLD failed)");
        return Outcome::StartupFailure;
    }
    const CommandLineParse parse = ParseCommandLine(std::vector<std::string_view>(argv + 1, argv + argc));
    if (!parse.error.empty()) return UsageError(parse.error);
    const CommandLine& line = parse.line;
    if (line.help) {
        Print(UsageText());
        return Outcome::HelpShown;
    }
    if (line.version) {
        PrintVersion();
        return Outcome::VersionShown;
    }
    if (line.login) return RunLogin(line);
    // The settings file: --config, else the first argument, else (with --account and one argument too few
    // for that) the one FindSettingsFile finds. With --text-file the <message id> may be left out.
    const std::size_t messageArguments = line.textFile ? 1 : 2;
    const bool fileFound = !line.configFile && line.account && line.positional.size() <= messageArguments;
    const bool fileArgument = !line.configFile && !fileFound;
    const std::vector<std::string> arguments(
        line.positional.begin() + (fileArgument && !line.positional.empty() ? 1 : 0), line.positional.end());
    if ((fileArgument && line.positional.empty()) || arguments.size() < messageArguments) {
        Print(UsageText());
        return Outcome::UsageError;
    }
    // One address per run: a further argument would be a recipient silently left without the message.
    if (arguments.size() > 2 && line.configFile) {
        return UsageError("unexpected argument \"" + arguments[2] +
                          "\": with --config the settings file is no argument");
    }
    if (arguments.size() > 2) return UsageError("unexpected argument \"" + arguments[2] + "\" after <message id>");
    std::string settingsFile = line.configFile ? *line.configFile : fileArgument ? line.positional[0] : "";
    if (fileFound) {
        std::string problem;
        const std::optional<std::string> found = FindSettingsFile(problem);
        if (!found) return SettingsError(problem);
        settingsFile = *found;
    }
    const std::string& recipient = arguments[0];
    if (const std::string problem = HeaderOptionsProblem(line); !problem.empty()) return UsageError(problem);
    // LoadSettings reads the arguments in the program's first form: <config file> <address> <message id>.
    CommandLine settingsLine = line;
    settingsLine.positional = {settingsFile, recipient, arguments.size() > 1 ? arguments[1] : std::string()};
    // Before the file is read: a key that holds a secret or a setting is never a text to mail or show.
    if (std::string idProblem = MessageIdProblem(settingsLine.positional[2]); !idProblem.empty()) {
        return UsageError(idProblem);
    }

    // Read before the settings, so that a mistyped option is named first; added after the keys' entries.
    std::string problem;
    std::optional<OptionRecipients> optionRecipients = ReadOptionRecipients(line, problem);
    if (!optionRecipients) return UsageError(problem);

    // Before the file is read: it may hold a password, and nothing then may put one in a core file.
    if (std::string why; !KeepSecretsOutOfCoreFiles(why)) {
        Print("MFC initialization error.  Aborting.\n");
        Diagnose("cannot keep secrets out of core files: " + why);
        return Outcome::StartupFailure;
    }
    SettingsResult loaded = LoadSettings(settingsFile, settingsLine);
    for (const std::string& warning : loaded.warnings) Diagnose(warning);
    if (!loaded.settings) return SettingsError(loaded.problem);
    RunSettings& settings = *loaded.settings;
    settings.ccRecipients.insert(settings.ccRecipients.end(), optionRecipients->cc.begin(), optionRecipients->cc.end());
    settings.bccRecipients.insert(settings.bccRecipients.end(), optionRecipients->bcc.begin(),
                                  optionRecipients->bcc.end());
    settings.toRecipients = std::move(optionRecipients->to);

    problem = RecipientArgumentProblem(recipient);
    if (!problem.empty()) {
        Print("Invalid recipient address.  Aborted.\n");
        Diagnose(problem);
        return Outcome::InvalidRecipient;
    }
    settings.recipientAddress = recipient;

    problem = ReadNamedInput(settings);
    if (!problem.empty()) {
        Print("Error reading input file.  Aborted.\n");
        Diagnose(problem);
        return Outcome::InputMissing;
    }
    // Before the dry run too: what it shows is what would be sent.
    problem = MessageProblem(settings, settingsFile);
    if (!problem.empty()) {
        Print("Invalid message.  Aborted.\n");
        Diagnose(problem);
        return Outcome::InvalidMessage;
    }
    if (settings.dryRun) return ShowMessage(settings);

    // Only once every local check has passed and the session is next: the command may prompt, take time
    // or unlock a keyring, and a run that would fail anyway, or a dry run, must not make it.
    problem = RunPasswordCommand(settings, settingsFile);
    if (!problem.empty()) return SettingsError(problem);

    const DeliveryReport report =
        settings.oauth ? DeliverWithOAuth(settings, settingsFile, DeliverMessage) : DeliverMessage(settings);
    const bool accepted = report.outcome == Outcome::Sent || report.outcome == Outcome::PartlyRefused;
    const bool unread = report.outcome == Outcome::InputMissing || report.outcome == Outcome::InputFailure;
    if (!accepted || !line.quiet) {
        Print(accepted ? "Message sent.\n"
              : unread ? "Error reading input file.  Aborted.\n"
                       : "Error sending message.\n");
    }
    for (const std::string& diagnostic : report.diagnostics) Diagnose(diagnostic);
    return report.outcome;
}

}  // namespace

int main(int argc, char** argv) {
    // Called as "sendmail" or "postrix-sendmail": the interface of a local MTA (sendmailform.h).
    if (argc > 0 && IsSendmailName(argv[0])) {
        if (!StartPlatform()) return ExitStatusOf(Outcome::StartupFailure);
        return ExitStatusOf(RunSendmailForm(std::vector<std::string_view>(argv + 1, argv + argc)));
    }
    return ExitStatusOf(Run(argc, argv));
}
