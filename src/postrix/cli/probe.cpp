/*
 * Runs --probe: chooses the settings file from -C, the one positional argument or
 * FindSettingsFile, keeps secrets out of core files, loads the settings without the message keys,
 * then opens one session through ProbeServer and stores its record in the RunReport. When the
 * settings use OAuth, that same ProbeServer is handed to DeliverWithOAuth. ProbeText later turns
 * the filled report into lines for a person. Early failures go through Failure.
 */
#include "postrix/cli/probe.h"

#include <optional>
#include <utility>

#include "postrix/config/configsearch.h"
#include "postrix/delivery/delivery.h"
#include "postrix/delivery/oauthsend.h"
#include "postrix/report/console.h"
#include "postrix/sys/hardening.h"
#include "postrix/text/terminaltext.h"

namespace postrix {

namespace {

// Length passed to TerminalLine for each server text ProbeText shows.
constexpr std::size_t kShownLength = 1000;

std::string Shown(std::string_view text) { return TerminalLine(text, kShownLength, " / "); }

// Shared exit for RunProbe's failures: the fixed standard-output line is left out of JSON runs,
// the problem always goes to Explain, and the given outcome is returned unchanged.
Outcome Failure(RunReport& report, Outcome outcome, std::string_view stdoutLine, const std::string& problem) {
    if (!report.json) Print(std::string(stdoutLine));
    Explain(report, problem);
    return outcome;
}

}  // namespace

DeliveryReport ProbeServer(RunSettings& settings) {
    SmtpClient client(settings.serverName, settings.port);
    // Whether a login is wanted depends on "user" alone; it is recorded so ProbeText can tell a
    // login not asked for from one that failed.
    const bool loginAsked = !settings.user.empty();
    // EHLO also on a session without TLS: the point is to see what the server offers.
    SetUpClient(client, settings, true);
    const bool connected = client.Connect();
    // A failed Connect gets a send's outcome from DescribeFailure; only a connected session
    // becomes Probed, and only it is sent QUIT.
    DeliveryReport report = connected ? DeliveryReport{} : DescribeFailure(client);
    if (connected) {
        report.outcome = Outcome::Probed;
        // A QUIT refused after a good session changes nothing of what was found.
        client.Disconnect();
    }
    // The record is made for failed sessions too, with `connected` telling RecordSession which
    // case it is.
    report.session = RecordSession(client, nullptr, loginAsked, connected);
    return report;
}

Outcome RunProbe(const CommandLine& line, RunReport& report) {
    report.probe = true;
    constexpr const char* kSettingsError = "Error reading settings from configuration file.  Aborted.\n";
    // With -C or --account no positional argument is allowed; otherwise exactly one, the file.
    // E.g. "--probe a.conf b" has 2 > 1 positionals and is refused naming "b", and "-C a.conf b"
    // refuses "b" as positional[0].
    const std::size_t files = line.configFile || line.account ? 0 : 1;
    if (line.positional.size() > files || (files == 1 && line.positional.empty())) {
        return Failure(report, Outcome::UsageError, UsageText(),
                       line.positional.size() > files
                           ? "unexpected argument \"" + line.positional[files] + "\": --probe takes the settings alone"
                           : std::string("--probe needs the settings file"));
    }
    std::string settingsFile = line.configFile ? *line.configFile : files == 1 ? line.positional[0] : "";
    std::string problem;
    if (settingsFile.empty()) {
        const std::optional<std::string> found = FindSettingsFile(problem);
        if (!found) return Failure(report, Outcome::SettingsError, kSettingsError, problem);
        settingsFile = *found;
    }
    // Done before the settings are read, since from then on the process may hold a password or
    // token.
    if (std::string why; !KeepSecretsOutOfCoreFiles(why)) {
        return Failure(report, Outcome::StartupFailure, "MFC initialization error.  Aborting.\n",
                       "cannot keep secrets out of core files: " + why);
    }
    // The keys of the message are not wanted: as for a message given whole, no text and no subject are read,
    // and "from" may be missing.
    CommandLine settingsLine;
    // Only verbose and account are carried over from the user's line; its other options play no
    // part in the load.
    settingsLine.wholeMessage = true;
    settingsLine.verbose = line.verbose;
    settingsLine.account = line.account;
    SettingsResult loaded = LoadSettings(settingsFile, settingsLine);
    // Warnings are explained before the result is checked, so they appear even when loading fails.
    for (const std::string& warning : loaded.warnings) Explain(report, warning);
    if (!loaded.settings) return Failure(report, Outcome::SettingsError, kSettingsError, loaded.problem);
    RunSettings& settings = *loaded.settings;
    // Set before the session, so the report names the server even when the session fails.
    report.server = settings.serverName;
    report.port = settings.port;

    // A "password_command" runs within the session, just before AUTH; its failure is a settings error, the
    // session's facts kept for the report but no probe text shown.
    report.delivery = settings.oauth ? DeliverWithOAuth(settings, settingsFile, ProbeServer) : ProbeServer(settings);
    if (report.delivery->outcome == Outcome::SettingsError && !report.json) Print(kSettingsError);
    for (const std::string& diagnostic : report.delivery->diagnostics) Explain(report, diagnostic);
    return report.delivery->outcome;
}

// Without a session record only the server line is returned; a missing port shows as 0.
std::string ProbeText(const RunReport& report) {
    std::string text = "server: " + Shown(report.server) + " port " + std::to_string(report.port.value_or(0)) + "\n";
    const SessionRecord* session = report.delivery && report.delivery->session ? &*report.delivery->session : nullptr;
    if (session == nullptr) return text;
    const SmtpReply& greeting = session->facts.greeting;
    text += "greeting: " + (greeting.lines.empty() ? std::string("(none)") : Shown(greeting.Text())) + "\n";
    if (session->tls) {
        const TlsSessionInfo& tls = *session->tls;
        text += "TLS: " + tls.protocol + ", cipher " + tls.cipher + "\n";
        text += "certificate SHA-256: " + tls.fingerprint + "\n";
        for (std::size_t i = 0; i < tls.chain.size(); ++i) {
            const TlsCertificateFacts& certificate = tls.chain[i];
            text += "certificate " + std::to_string(i) + ": " + Shown(certificate.subject) + "\n";
            text += "  issuer: " + Shown(certificate.issuer) + "\n";
            text += "  valid: " + certificate.notBefore + " to " + certificate.notAfter + "\n";
        }
    } else {
        text += "TLS: none\n";
    }
    std::string extensions;
    for (const EhloExtensions::Extension& extension : session->extensions.All()) {
        std::string shown = extension.keyword;
        for (const std::string& parameter : extension.parameters) shown += " " + parameter;
        // Each extension is its own line, indented two spaces, keyword then parameters, e.g. "\n
        // SIZE 35882577".
        extensions += "\n  " + Shown(shown);
    }
    text += "extensions:" + (extensions.empty() ? std::string(" none") : extensions) + "\n";
    const std::optional<std::uint64_t> limit = AnnouncedSizeLimit(session->extensions);
    text += "size limit: " + (limit ? std::to_string(*limit) + " bytes" : std::string("none announced")) + "\n";
    std::string mechanisms;
    // The AUTH extension's parameters are the mechanism names, each given a leading space and made
    // terminal-safe as one text.
    for (const std::string& name : session->extensions.Parameters("AUTH")) mechanisms += " " + name;
    text += "AUTH mechanisms:" + (mechanisms.empty() ? std::string(" none offered") : Shown(mechanisms)) + "\n";
    if (!session->loginAsked) {
        text += "login: not asked for (no \"user\" in the settings)\n";
    } else {
        const std::string mechanism =
            session->loginMechanism ? " with " + std::string(AuthMechanismName(*session->loginMechanism)) : "";
        text += std::string("login: ") + (session->loggedIn ? "succeeded" : "failed") + mechanism + "\n";
    }
    return text;
}

}  // namespace postrix
