// postrix: sends one message through an SMTP server and says whether it worked.
//
//   postrix [options] <config file> <address> <message id>
//
// Options (commandline.h) add to a run; a run with only the three arguments is the program's first form.
//
// Reads server, sender, subject and the text under <message id> from section [options] of the settings
// file, sends the text as a MIME message to <address>, prints "Message sent." or "Error sending message."
// on standard output and exits with a sysexits.h status (see kExitStatus). On failure one line starting
// "postrix: " on standard error says what failed.
#include <strings.h>
#include <unistd.h>
#include <sysexits.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <tuple>
#include <vector>

#include "postrix/cli/commandline.h"
#include "postrix/mail/mailbox.h"
#include "postrix/mail/mailmessage.h"
#include "postrix/mail/mimemessage.h"
#include "postrix/smtp/saslmechanisms.h"
#include "postrix/smtp/client.h"
#include "postrix/cli/lineends.h"
#include "postrix/text/asciitext.h"
#include "postrix/sys/filepermissions.h"
#include "postrix/sys/inputfile.h"
#include "postrix/cli/namedinput.h"
#include "postrix/sys/profilefile.h"
#include "postrix/sys/secret.h"
#include "postrix/sys/secretcommand.h"
#include "postrix/text/terminaltext.h"
#include "postrix/tls/fingerprint.h"
#include "postrix/tls/session.h"
#include "postrix/cli/recipientlist.h"

namespace {

using namespace postrix;

// Longest settings value: a longer one is refused rather than cut, since a cut text or address would be
// sent as if it were whole.
constexpr std::size_t kMaxSettingLength = 254;
// Longest recipient address accepted: 255 bytes, a little more than a path can carry (RFC 5321 section
// 4.5.3.1.3: 256 octets with its angle brackets), so that at the edge the server, not this check, decides.
constexpr std::size_t kMaxRecipientLength = 255;
constexpr int kDefaultPort = 25;
// RFC 8314 section 3.3 ("submissions", TLS from the first byte) and RFC 6409 (submission, STARTTLS).
constexpr int kImplicitTlsPort = 465;
constexpr int kSubmissionPort = 587;
constexpr long kMaxTimeoutSeconds = 24L * 60 * 60;
constexpr const char* kSettingsSection = "options";
// Longest password or token accepted, from "password" or from "password_command". Not the 254 of other
// values: OAuth2 access tokens are often longer. This much still fits every mechanism's response line.
constexpr std::size_t kMaxSecretLength = 8192;

// The run's values, alive for the whole process. The texts are bounded where they are filled.
struct RunSettings {
    std::string serverName;
    std::string recipientAddress;
    std::string senderAddress;
    std::string messageText;
    std::string subjectText;
    const char* messageId = nullptr;  // the third argument itself
    int port = kDefaultPort;
    std::optional<std::chrono::seconds> timeout;  // none: the client's per-command defaults
    TlsMode tlsMode = TlsMode::Off;
    TlsSettings tls;
    // From the keys "cc", "bcc" and "attach", then the options, which add to them.
    std::vector<Recipient> ccRecipients;
    std::vector<Recipient> bccRecipients;
    std::vector<std::string> attachments;
    std::optional<std::string> textFile;  // the text comes from here instead of the key <message id>
    bool verbose = false;
    bool dryRun = false;
    std::string charset = "utf-8";  // of the subject and the text, when they are not ASCII
    std::string heloName;           // empty: the client's choice
    // Login (SMTP AUTH), used exactly when `user` is set.
    std::string user;
    Secret password;              // from "password", or from the output of "password_command"
    std::string passwordCommand;  // run once the settings are otherwise known to be good
    AuthChoice auth = AuthChoice::Auto;
};

RunSettings runSettings;

enum class Outcome {
    Sent,
    HelpShown,
    VersionShown,
    DryRunShown,
    OutputFailure,  // standard output could not take what was written to it
    UsageError,
    InputMissing,  // a text file or an attachment that cannot be read
    SettingsError,
    InvalidRecipient,
    PermanentFailure,  // the server refused with a 5xx reply
    NoSecureSession,   // TLS was asked for and could not be had
    NoAuthMechanism,   // the server offers no way to log in that the settings allow
    CredentialsRefused,  // the server refused the login with a 5xx reply
    PartlyRefused,     // the message was accepted for some recipients and refused for others
    UnknownHost,
    TemporaryFailure,  // everything else that kept the message from being accepted
    StartupFailure,
};

// The one place where outcomes become exit statuses; the values are those mail tools use (sysexits.h).
struct ExitStatusRow {
    Outcome outcome;
    int status;
};
constexpr ExitStatusRow kExitStatus[] = {
    {Outcome::Sent, EX_OK},
    {Outcome::HelpShown, EX_OK},
    {Outcome::VersionShown, EX_OK},
    {Outcome::DryRunShown, EX_OK},
    {Outcome::OutputFailure, EX_IOERR},
    {Outcome::UsageError, EX_USAGE},
    {Outcome::InputMissing, EX_NOINPUT},
    {Outcome::SettingsError, EX_CONFIG},
    {Outcome::InvalidRecipient, EX_DATAERR},
    {Outcome::PermanentFailure, EX_UNAVAILABLE},
    // Neither success nor a failure to retry: a retry would send the message again to those who have it.
    {Outcome::PartlyRefused, EX_NOUSER},
    {Outcome::UnknownHost, EX_NOHOST},
    {Outcome::NoSecureSession, EX_PROTOCOL},
    {Outcome::NoAuthMechanism, EX_PROTOCOL},
    {Outcome::CredentialsRefused, EX_NOPERM},
    {Outcome::TemporaryFailure, EX_TEMPFAIL},
    {Outcome::StartupFailure, -1},
};

int ExitStatusOf(Outcome outcome) {
    for (const ExitStatusRow& row : kExitStatus) {
        if (row.outcome == outcome) return row.status;
    }
    return EX_SOFTWARE;
}

// Console output: each message goes out in one call, as scripts reading it line by line expect.
void Print(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// One line on standard error; texts from the command line or the settings can be long, the line is not.
void Diagnose(const std::string& text) {
    constexpr std::size_t kMaxLine = 1024;
    std::fprintf(stderr, "postrix: %s\n", TerminalLine(text, kMaxLine, " / ").c_str());
}

void PrintUsage() { Print(UsageText().c_str()); }

// A decimal number within [low, high], the whole text and nothing else.
std::optional<long> ParseNumber(const std::string& text, long low, long high) {
    // from_chars alone would take a leading "-"; digits only.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < low || value > high) return std::nullopt;
    return value;
}

// The value of `key`, or "" when absent. A value over kMaxSettingLength is a settings error naming the key.
bool ReadSetting(const ProfileFile& profile, const char* fileName, std::string_view key, std::string& value,
                 std::string& problem) {
    value = profile.Find(kSettingsSection, key).value_or("");
    if (value.size() <= kMaxSettingLength) return true;
    problem = std::string(fileName) + ": \"" + std::string(key) + "\" is longer than " +
              std::to_string(kMaxSettingLength) + " characters";
    value.clear();
    return false;
}

// "from" may be "Display Name <address>"; the address must be one an SMTP command can carry.
bool CheckSender(const char* fileName, std::string& problem) {
    const Mailbox sender = ParseMailbox(runSettings.senderAddress);
    if (IsUsableAddress(sender.address)) return true;
    problem = std::string(fileName) + ": \"from\" is not a usable address (\"" + runSettings.senderAddress +
              "\"): it must be an address, or a display name followed by <address>, with no blanks or "
              "control characters in the address";
    return false;
}

// The tls* keys: how the session uses TLS and what it trusts. Every file is read here, before any
// connection, so that a wrong path or a malformed file is a settings error naming its key.
bool LoadTlsSettings(const ProfileFile& profile, const char* fileName, std::string& problem) {
    const std::string file(fileName);
    std::string mode;
    if (!ReadSetting(profile, fileName, "tls", mode, problem)) return false;
    if (mode.empty()) {
        runSettings.tlsMode = runSettings.port == kImplicitTlsPort ? TlsMode::Implicit
                              : runSettings.port == kSubmissionPort ? TlsMode::StartTls
                                                                     : TlsMode::Off;
    } else if (::strcasecmp(mode.c_str(), "off") == 0) {
        runSettings.tlsMode = TlsMode::Off;
    } else if (::strcasecmp(mode.c_str(), "starttls") == 0) {
        runSettings.tlsMode = TlsMode::StartTls;
    } else if (::strcasecmp(mode.c_str(), "implicit") == 0) {
        runSettings.tlsMode = TlsMode::Implicit;
    } else {
        problem = file + ": \"tls\" must be off, starttls or implicit, not \"" + mode + "\"";
        return false;
    }

    TlsSettings& tls = runSettings.tls;
    tls = {};
    std::string fingerprint;
    if (!ReadSetting(profile, fileName, "tls_fingerprint", fingerprint, problem)) return false;
    if (!fingerprint.empty()) {
        const auto bytes = ParseFingerprint(fingerprint);
        if (!bytes) {
            problem = file + ": \"tls_fingerprint\" must be a SHA-256 fingerprint, 64 hexadecimal digits " +
                      "(pairs may be separated by colons), not \"" + fingerprint + "\"";
            return false;
        }
        tls.pinnedSha256 = *bytes;
    }
    const std::pair<const char*, std::string*> files[] = {
        {"tls_ca_file", &tls.caFile}, {"tls_cert_file", &tls.certFile}, {"tls_key_file", &tls.keyFile}};
    for (const auto& [key, path] : files) {
        if (!ReadSetting(profile, fileName, key, *path, problem)) return false;
        if (path->empty()) continue;
        const char* why = ::access(path->c_str(), R_OK) != 0 ? std::strerror(errno)
                          : !InputFile::Open(*path)             ? "not a readable regular file"
                                                                : nullptr;
        if (why != nullptr) {
            problem = file + ": \"" + key + "\": cannot read " + *path + ": " + why;
            return false;
        }
    }
    if (tls.certFile.empty() != tls.keyFile.empty()) {
        problem = file + ": \"tls_cert_file\" and \"tls_key_file\" go together: give both or neither";
        return false;
    }
    if (runSettings.tlsMode == TlsMode::Off) return true;
    const TlsSettingsProblem unusable = CheckTlsSettings(tls);
    if (!unusable.text.empty()) {
        const char* key = unusable.field == TlsSettingsField::CaFile     ? "tls_ca_file"
                          : unusable.field == TlsSettingsField::CertFile ? "tls_cert_file"
                          : unusable.field == TlsSettingsField::KeyFile  ? "tls_key_file"
                                                                         : "tls";
        problem = file + ": \"" + key + "\": " + unusable.text;
        return false;
    }
    return true;
}

// The keys that add recipients and attachments to every run: "cc" and "bcc" (recipient lists) and
// "attach" (";"-separated paths). Absent or empty means none.
bool LoadRecipientAndAttachmentKeys(const ProfileFile& profile, const char* fileName, std::string& problem) {
    const std::pair<const char*, std::vector<Recipient>*> lists[] = {
        {"cc", &runSettings.ccRecipients},
        {"bcc", &runSettings.bccRecipients},
    };
    for (const auto& [key, into] : lists) {
        std::string value;
        if (!ReadSetting(profile, fileName, key, value, problem)) return false;
        if (value.empty()) continue;
        std::string wrong;
        const auto recipients = ReadRecipientList(value, wrong);
        if (!recipients) {
            problem = std::string(fileName) + ": \"" + key + "\" in section [" + kSettingsSection + "]: " + wrong;
            return false;
        }
        into->insert(into->end(), recipients->begin(), recipients->end());
    }
    std::string attach;
    if (!ReadSetting(profile, fileName, "attach", attach, problem)) return false;
    std::vector<std::string> paths;
    for (std::size_t start = 0; start <= attach.size();) {
        std::size_t end = attach.find(';', start);
        if (end == std::string::npos) end = attach.size();
        const std::string_view path = TrimBlanks(std::string_view(attach).substr(start, end - start));
        if (!path.empty()) paths.emplace_back(path);
        start = end + 1;
    }
    runSettings.attachments.insert(runSettings.attachments.end(), paths.begin(), paths.end());
    return true;
}

// The login keys: "user", "password", "password_command", "auth". A password in the file is refused when
// others can read the file, as careful mail tools do, since anyone who reads it can send as the user.
bool LoadLoginSettings(const ProfileFile& profile, const char* fileName, std::string& problem) {
    const std::string file(fileName);
    std::string auth;
    if (!ReadSetting(profile, fileName, "user", runSettings.user, problem) ||
        !ReadSetting(profile, fileName, "password_command", runSettings.passwordCommand, problem) ||
        !ReadSetting(profile, fileName, "auth", auth, problem)) {
        return false;
    }
    // Read whole, not cut at the 254 of other values: a token is often longer, and a cut one only fails
    // later with a refusal that does not say why.
    std::optional<std::string> password = profile.Find(kSettingsSection, "password");
    const bool hasPassword = password && !password->empty();
    Secret secret(hasPassword ? *password : std::string_view());
    if (password) WipeString(*password);

    if (hasPassword) {
        std::string error;
        const std::optional<unsigned> permissions = FilePermissions(file, error);
        if (!permissions) {
            problem = file + ": cannot check who may read it: " + error;
            return false;
        }
        if (ReadableByOthers(*permissions)) {
            char mode[16];
            std::snprintf(mode, sizeof mode, "%04o", *permissions & 07777u);
            problem = file + " holds a password but can be read by others (mode " + mode + "); run: chmod 600 " + file;
            return false;
        }
    }
    if (!auth.empty()) {
        const std::optional<AuthChoice> choice = ParseAuthChoice(auth);
        if (!choice) {
            problem = file + ": \"auth\" must be auto, plain, login, xoauth2 or oauthbearer, not \"" + auth + "\"";
            return false;
        }
        runSettings.auth = *choice;
    }
    if (runSettings.user.empty()) {
        const char* needsUser = hasPassword                           ? "\"password\""
                                : !runSettings.passwordCommand.empty() ? "\"password_command\""
                                : !auth.empty()                       ? "\"auth\""
                                                                      : nullptr;
        if (needsUser != nullptr) {
            problem = file + ": " + needsUser + " is set but \"user\" is not; set both to log in, or neither";
            return false;
        }
        return true;
    }
    if (runSettings.tlsMode == TlsMode::Off) {
        problem = file + ": \"user\" is set but TLS is off, and credentials are sent only over TLS; " +
                  "set tls=starttls (port 587) or tls=implicit (port 465)";
        return false;
    }
    if (hasPassword && !runSettings.passwordCommand.empty()) {
        problem = file + ": set either \"password\" or \"password_command\", not both";
        return false;
    }
    if (!hasPassword && runSettings.passwordCommand.empty()) {
        problem = file + ": \"user\" is set but neither \"password\" nor \"password_command\" is";
        return false;
    }
    if (secret.Size() > kMaxSecretLength) {
        problem = file + ": \"password\" is longer than " + std::to_string(kMaxSecretLength) + " bytes";
        return false;
    }
    runSettings.password = std::move(secret);
    return true;
}

// Runs "password_command", if set, for the secret. It gets the connect time-out: it stands in for a part
// of connecting, and a helper that hangs must not hang the run.
bool RunPasswordCommand(const char* fileName, std::string& problem) {
    if (runSettings.user.empty() || runSettings.passwordCommand.empty()) return true;
    const std::chrono::milliseconds limit =
        runSettings.timeout ? std::chrono::milliseconds(*runSettings.timeout) : SmtpTimeouts{}.connect;
    SecretCommandResult result = RunSecretCommand(runSettings.passwordCommand, limit, kMaxSecretLength);
    if (!result.ok) {
        problem = std::string(fileName) + ": \"password_command\" " + result.problem;
        return false;
    }
    runSettings.password = std::move(result.secret);
    return true;
}

// A charset name as MIME parameters and encoded words carry it (RFC 2978 section 2.3, at most 40 characters).
bool IsCharsetName(std::string_view name) {
    if (name.empty() || name.size() > 40) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::string_view("!#$%&'+-^_`{}~").find(c) != std::string_view::npos;
    });
}

// The keys of the message and the greeting: "charset" (of the texts in this file, default utf-8) and
// "helo" (the name to give in HELO, default the host's fully qualified name or our address literal).
bool LoadMessageSettings(const ProfileFile& profile, const char* fileName, std::string& problem) {
    std::string charset;
    std::string helo;
    if (!ReadSetting(profile, fileName, "charset", charset, problem) ||
        !ReadSetting(profile, fileName, "helo", helo, problem)) {
        return false;
    }
    if (!charset.empty()) {
        if (!IsCharsetName(charset)) {
            problem = std::string(fileName) + ": \"charset\" must be a charset name such as utf-8 or iso-8859-1, not \"" +
                      charset + "\"";
            return false;
        }
        runSettings.charset = charset;
    }
    // A blank or control character would make the greeting a different command.
    if (std::any_of(helo.begin(), helo.end(), [](char c) { return c <= ' ' || c == 0x7F; })) {
        problem = std::string(fileName) + ": \"helo\" must be a name without blanks or control characters, not \"" +
                  helo + "\"";
        return false;
    }
    runSettings.heloName = helo;
    return true;
}

// Reads the settings into runSettings. On failure `problem` says why, for the diagnostic line.
bool LoadSettings(const char* fileName, std::string& problem) {
    if (fileName == nullptr) {
        problem = "no settings file given";
        return false;
    }
    runSettings.serverName.clear();
    runSettings.recipientAddress.clear();
    runSettings.senderAddress.clear();
    runSettings.messageText.clear();
    runSettings.subjectText.clear();

    std::string text;
    std::string error;
    if (!ReadProfileText(fileName, text, error)) {
        problem = std::string("cannot read settings file ") + fileName + ": " + error;
        return false;
    }
    const ProfileFile profile = ProfileFile::Parse(text);
    WipeString(text);  // the file may hold a password; the parsed profile wipes its own copy
    if (!profile.HasSection(kSettingsSection)) {
        problem = std::string(fileName) + ": there is no section [" + kSettingsSection + "]";
        return false;
    }
    // With --text-file the text comes from elsewhere, and its key is not read at all.
    if (!ReadSetting(profile, fileName, "server", runSettings.serverName, problem) ||
        (!runSettings.textFile &&
         !ReadSetting(profile, fileName, runSettings.messageId != nullptr ? runSettings.messageId : "",
                      runSettings.messageText, problem)) ||
        !ReadSetting(profile, fileName, "from", runSettings.senderAddress, problem) ||
        !ReadSetting(profile, fileName, "subject", runSettings.subjectText, problem)) {
        return false;
    }

    const std::pair<const std::string*, std::string> required[] = {
        {&runSettings.serverName, "\"server\""},
        {&runSettings.messageText, std::string("the message \"") + (runSettings.messageId ? runSettings.messageId : "") + "\""},
        {&runSettings.senderAddress, "\"from\""},
        {&runSettings.subjectText, "\"subject\""},
    };
    for (const auto& [value, what] : required) {
        // With --text-file the text comes from elsewhere, and its key need not be there.
        if (value == &runSettings.messageText && runSettings.textFile) continue;
        if (value->empty()) {
            problem = std::string(fileName) + ": " + what + " is missing or empty in section [" + kSettingsSection + "]";
            return false;
        }
    }

    if (!CheckSender(fileName, problem)) return false;

    // Optional keys; absent or empty means the default.
    std::string port;
    if (!ReadSetting(profile, fileName, "port", port, problem)) return false;
    if (!port.empty()) {
        const auto value = ParseNumber(port, 1, 65535);
        if (!value) {
            problem = std::string(fileName) + ": \"port\" must be a number from 1 to 65535, not \"" + port + "\"";
            return false;
        }
        runSettings.port = static_cast<int>(*value);
    }
    std::string timeout;
    if (!ReadSetting(profile, fileName, "timeout", timeout, problem)) return false;
    if (!timeout.empty()) {
        const auto value = ParseNumber(timeout, 1, kMaxTimeoutSeconds);
        if (!value) {
            problem = std::string(fileName) + ": \"timeout\" must be a number of seconds from 1 to " +
                      std::to_string(kMaxTimeoutSeconds) + ", not \"" + timeout + "\"";
            return false;
        }
        runSettings.timeout = std::chrono::seconds(*value);
    }
    if (!LoadMessageSettings(profile, fileName, problem)) return false;
    if (!LoadTlsSettings(profile, fileName, problem)) return false;
    if (!LoadLoginSettings(profile, fileName, problem)) return false;
    if (!LoadRecipientAndAttachmentKeys(profile, fileName, problem)) return false;
    return RunPasswordCommand(fileName, problem);
}

// An address that could not be delivered as given: empty, too long to hold, or with a control character
// that could end an SMTP command early and start another.
bool IsAcceptableRecipient(std::string_view address) {
    return !address.empty() && address.size() <= kMaxRecipientLength &&
           std::none_of(address.begin(), address.end(), IsControlCharacter);
}

// What became of a delivery: the outcome and the diagnostic lines for standard error.
struct DeliveryReport {
    Outcome outcome = Outcome::Sent;
    std::vector<std::string> diagnostics;
};

// The outcome of a refusal by the first digit of its reply code (RFC 5321 section 4.2.1): 4 says the same
// may work later, 5 says it will not. A code of neither class (none read, or a reply that makes no sense
// where it came) is treated as temporary: nothing says that trying again is pointless.
struct ReplyClassRow {
    int firstDigit;
    Outcome outcome;
};
constexpr ReplyClassRow kReplyClassOutcome[] = {
    {4, Outcome::TemporaryFailure},
    {5, Outcome::PermanentFailure},
};

Outcome OutcomeOfReply(int code) {
    for (const ReplyClassRow& row : kReplyClassOutcome) {
        if (code >= 100 && code <= 599 && code / 100 == row.firstDigit) return row.outcome;
    }
    return Outcome::TemporaryFailure;
}

// A server's words for the diagnostic line: cut when long, and safe for the terminal (see TerminalLine).
std::string ServerText(std::string_view reply) { return TerminalLine(reply, 200, " / "); }

std::string RefusalText(const RecipientReply& recipient) {
    return "recipient <" + recipient.address + "> was refused: \"" + ServerText(recipient.text) + "\"";
}

DeliveryReport DescribeFailure(const SmtpClient& client) {
    DeliveryReport report;
    const SmtpFailure kind = client.GetLastFailure();
    const auto& recipients = client.GetRecipientReplies();
    const bool everyRecipientRefused =
        kind == SmtpFailure::Reply && !recipients.empty() &&
        std::none_of(recipients.begin(), recipients.end(), [](const RecipientReply& r) { return r.accepted; });

    std::string text = client.GetLastErrorText();
    if (everyRecipientRefused) {
        // The failure is the first refusal; a recipient refused only for now, as greylisting does, makes
        // the whole worth another try, so any temporary refusal makes the outcome temporary.
        report.outcome = OutcomeOfReply(recipients.front().code);
        for (std::size_t i = 0; i < recipients.size(); ++i) {
            text += i == 0 ? ": " : "; ";
            text += RefusalText(recipients[i]);
            if (OutcomeOfReply(recipients[i].code) == Outcome::TemporaryFailure) {
                report.outcome = Outcome::TemporaryFailure;
            }
        }
    } else if (kind == SmtpFailure::Reply || kind == SmtpFailure::AuthRefused) {
        text += ": the server replied \"" + ServerText(client.GetLastReplyText()) + "\"";
        // The OAuth mechanisms' refusals come with a report of what was wrong with the token.
        const std::string detail = client.GetLastFailureDetail();
        const std::size_t errorReport = detail.find("; its error report: ");
        if (errorReport != std::string::npos) text += ServerText(detail.substr(errorReport));
        report.outcome = kind == SmtpFailure::AuthRefused ? Outcome::CredentialsRefused
                                                          : OutcomeOfReply(client.GetLastReplyCode());
    } else {
        const std::string detail = client.GetLastFailureDetail();
        if (!detail.empty()) text += ": " + detail;
        // A message over the size the server announced is refused before it is sent: trying again
        // cannot help.
        report.outcome = kind == SmtpFailure::NameResolution    ? Outcome::UnknownHost
                         : kind == SmtpFailure::NoSecureSession ? Outcome::NoSecureSession
                         : kind == SmtpFailure::MessageTooLarge ? Outcome::PermanentFailure
                         : kind == SmtpFailure::NoAuthMechanism ? Outcome::NoAuthMechanism
                                                                : Outcome::TemporaryFailure;
    }
    report.diagnostics.push_back(std::move(text));
    return report;
}

// After an accepted message: every recipient the server refused, one line each.
DeliveryReport DescribeSuccess(const SmtpClient& client) {
    DeliveryReport report;
    for (const RecipientReply& recipient : client.GetRecipientReplies()) {
        if (recipient.accepted) continue;
        report.outcome = Outcome::PartlyRefused;
        report.diagnostics.push_back(RefusalText(recipient));
    }
    return report;
}

// The one message of the run, as both sending and --dry-run see it.
void FillMessage(MimeMessage& message) {
    message.SetLineWidth(80);
    message.charset = runSettings.charset;
    message.sender = runSettings.senderAddress;
    message.subject = runSettings.subjectText;
    // A run makes one message: the text moves into it rather than being held twice, which for a big
    // --text-file would be one copy more than composing needs.
    message.bodyText = std::move(runSettings.messageText);
    message.AppendRecipient(runSettings.recipientAddress, "", RecipientKind::To);
    for (const Recipient& recipient : runSettings.ccRecipients) {
        message.AppendRecipient(recipient.address, recipient.displayName, RecipientKind::Cc);
    }
    for (const Recipient& recipient : runSettings.bccRecipients) {
        message.AppendRecipient(recipient.address, recipient.displayName, RecipientKind::Bcc);
    }
    for (const std::string& path : runSettings.attachments) {
        message.AddPart(path, ApplicationOctetStream, "", 0, true);
    }
}

// One line of the --verbose trace on standard error. What the server says is shown as ASCII only, as in
// the diagnostic line, so that it cannot drive the user's terminal.
void ShowTraceLine(TraceEvent event, std::string_view line) {
    constexpr std::size_t kMaxTraceLine = 1000;
    std::string shown;
    switch (event) {
    case TraceEvent::Sent: shown = "> " + TerminalLine(line, kMaxTraceLine, " "); break;
    case TraceEvent::Received: shown = "< " + TerminalLine(line, kMaxTraceLine, " "); break;
    case TraceEvent::Note: shown = "* " + TerminalLine(line, kMaxTraceLine, " "); break;
    }
    shown += '\n';
    std::fputs(shown.c_str(), stderr);
}

DeliveryReport DeliverMessage() {
    MimeMessage message;
    SmtpClient client(runSettings.serverName, runSettings.port);
    if (runSettings.timeout) client.SetTimeout(*runSettings.timeout);
    client.SetHeloName(runSettings.heloName);
    client.SetTls(runSettings.tlsMode, runSettings.tls);
    if (!runSettings.user.empty()) {
        client.SetCredentials(runSettings.user, std::move(runSettings.password), runSettings.auth);
    }
    if (runSettings.verbose) {
        client.SetTrace(ShowTraceLine);
        ShowTraceLine(TraceEvent::Note,
                      "connecting to " + runSettings.serverName + " port " + std::to_string(runSettings.port));
    }
    FillMessage(message);

    if (!client.Connect()) return DescribeFailure(client);
    // Disconnect follows at once, so QUIT may go with the end of the data (PIPELINING).
    client.EndSessionAfterNextMessage();
    const DeliveryReport report = client.SendMessage(&message) ? DescribeSuccess(client) : DescribeFailure(client);
    // The session is ended either way; a failed QUIT does not undo an accepted message.
    client.Disconnect();
    return report;
}

// --dry-run: the message exactly as it would follow DATA, before dot handling, on standard output, and
// the envelope, as the commands that would carry it, on standard error. No connection is made.
Outcome ShowMessage() {
    MimeMessage message;
    FillMessage(message);
    message.Compose();

    std::string envelope = "MAIL From: <" + EnvelopeAddress(message.sender) + ">\n";
    for (const auto* list : {&message.toList, &message.ccList, &message.bccList}) {
        for (const Recipient& recipient : *list) envelope += "RCPT TO: <" + recipient.address + ">\n";
    }
    std::fputs(TerminalLine(envelope, envelope.size(), "\n").c_str(), stderr);

    // Written as bytes: the text may hold anything but NUL, and a large one should not be copied again.
    const bool written = std::fwrite(message.headerText.data(), 1, message.headerText.size(), stdout) ==
                             message.headerText.size() &&
                         std::fwrite(message.bodyText.data(), 1, message.bodyText.size(), stdout) ==
                             message.bodyText.size() &&
                         std::fflush(stdout) == 0;
    if (!written) {
        Diagnose(std::string("cannot write the message to standard output: ") + std::strerror(errno));
        return Outcome::OutputFailure;
    }
    return Outcome::DryRunShown;
}

// Whatever the process needs before it can work. A write to a connection the server has closed must
// come back as an error, not end the process.
bool StartPlatform() { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }

// A usage error: the usage text on standard output, what was wrong on standard error.
Outcome UsageError(const std::string& problem) {
    PrintUsage();
    Diagnose(problem);
    return Outcome::UsageError;
}

// The recipient lists given with --cc and --bcc, checked before anything else is done.
bool ReadOptionLists(const CommandLine& line, std::vector<Recipient>& cc, std::vector<Recipient>& bcc,
                     std::string& problem) {
    const std::tuple<const char*, const std::vector<std::string>*, std::vector<Recipient>*> lists[] = {
        {"--cc", &line.cc, &cc},
        {"--bcc", &line.bcc, &bcc},
    };
    for (const auto& [name, given, into] : lists) {
        for (const std::string& list : *given) {
            std::string wrong;
            const auto recipients = ReadRecipientList(list, wrong);
            if (!recipients) {
                problem = std::string("option ") + name + ": " + wrong;
                return false;
            }
            into->insert(into->end(), recipients->begin(), recipients->end());
        }
    }
    return true;
}

// The message text from --text-file, and every attachment looked at, before any connection is made: a
// file the user asked for is never left out or sent empty.
bool ReadNamedInput(std::string& problem) {
    if (runSettings.textFile) {
        const std::string& path = *runSettings.textFile;
        std::string error;
        if (!ReadTextInput(path, kMaxTextInputSize, runSettings.messageText, error)) {
            problem = "cannot read the message text from " + (path == "-" ? std::string("standard input") : path) +
                      ": " + error;
            return false;
        }
        // The message's lines end in CR LF, and the text part is wrapped by lines so ended: a file's LF
        // line ends would otherwise run its lines together into one long line to be wrapped.
        runSettings.messageText = WithCrLfLineEnds(runSettings.messageText);
    }
    for (const std::string& path : runSettings.attachments) {
        std::string error;
        if (!CheckAttachable(path, error)) {
            problem = "cannot attach " + path + ": " + error;
            return false;
        }
        // The message keeps a part's path without blanks at either end; a name that has them would be
        // looked for under another name.
        if (path.find_first_of(" \t\n\v\f\r") == 0 || std::strchr(" \t\n\v\f\r", path.back()) != nullptr) {
            problem = "cannot attach " + path + ": a file name starting or ending with white space is not supported";
            return false;
        }
    }
    return true;
}

// Two lines: ours, and the TLS library's as it is loaded now (a security update changes it without a
// rebuild, and that is the one a user asks about).
void PrintVersion() {
    Print(("postrix " POSTRIX_VERSION "\n" + TlsLibraryVersion() + "\n").c_str());
}

Outcome Run(int argc, char** argv) {
    if (!StartPlatform()) {
        Print("MFC initialization error.  Aborting.\n");
        Diagnose("cannot set up the process (ignoring SIGPIPE failed)");
        return Outcome::StartupFailure;
    }
    const CommandLineParse parse = ParseCommandLine(std::vector<std::string_view>(argv + 1, argv + argc));
    if (!parse.error.empty()) return UsageError(parse.error);
    const CommandLine& line = parse.line;
    if (line.help) {
        PrintUsage();
        return Outcome::HelpShown;
    }
    if (line.version) {
        PrintVersion();
        return Outcome::VersionShown;
    }
    if (line.positional.size() < 3) {
        PrintUsage();
        return Outcome::UsageError;
    }
    // One address per run: a fourth argument would be a recipient silently left without the message.
    if (line.positional.size() > 3) {
        return UsageError("unexpected argument \"" + line.positional[3] + "\" after <message id>");
    }
    std::string problem;
    // Read before the settings, so that a mistyped option is named first; added after the keys' entries.
    std::vector<Recipient> optionCc;
    std::vector<Recipient> optionBcc;
    if (!ReadOptionLists(line, optionCc, optionBcc, problem)) return UsageError(problem);
    runSettings.textFile = line.textFile;
    runSettings.verbose = line.verbose;
    runSettings.dryRun = line.dryRun;

    // The positional arguments themselves, as the first form of the program refers to them.
    char** const positional = argv + (argc - static_cast<int>(line.positional.size()));
    runSettings.messageId = positional[2];

    if (!LoadSettings(positional[0], problem)) {
        Print("Error reading settings from configuration file.  Aborted.\n");
        Diagnose(problem);
        return Outcome::SettingsError;
    }
    runSettings.ccRecipients.insert(runSettings.ccRecipients.end(), optionCc.begin(), optionCc.end());
    runSettings.bccRecipients.insert(runSettings.bccRecipients.end(), optionBcc.begin(), optionBcc.end());
    runSettings.attachments.insert(runSettings.attachments.end(), line.attachments.begin(), line.attachments.end());

    if (!IsAcceptableRecipient(positional[1])) {
        Print("Invalid recipient address.  Aborted.\n");
        Diagnose("the recipient address must be 1 to " + std::to_string(kMaxRecipientLength) +
                 " bytes with no control characters");
        return Outcome::InvalidRecipient;
    }
    runSettings.recipientAddress = positional[1];

    if (!ReadNamedInput(problem)) {
        Print("Error reading input file.  Aborted.\n");
        Diagnose(problem);
        return Outcome::InputMissing;
    }
    if (runSettings.dryRun) return ShowMessage();

    const DeliveryReport report = DeliverMessage();
    const bool accepted = report.outcome == Outcome::Sent || report.outcome == Outcome::PartlyRefused;
    Print(accepted ? "Message sent.\n" : "Error sending message.\n");
    for (const std::string& diagnostic : report.diagnostics) Diagnose(diagnostic);
    return report.outcome;
}

}  // namespace

int main(int argc, char** argv) { return ExitStatusOf(Run(argc, argv)); }
