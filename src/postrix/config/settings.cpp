#include "postrix/config/settings.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>

#include "postrix/commandline/wrapwidth.h"
#include "postrix/config/keytypos.h"
#include "postrix/config/modulelibraries.h"
#include "postrix/config/recipientlist.h"
#include "postrix/mail/address.h"
#include "postrix/mail/mailbox.h"
#include "postrix/sys/filepermissions.h"
#include "postrix/sys/inputfile.h"
#include "postrix/sys/profilefile.h"
#include "postrix/sys/secretcommand.h"
#include "postrix/sys/textinput.h"
#include "postrix/sys/trustedfile.h"
#include "postrix/text/asciitext.h"
#include "postrix/tls/fingerprint.h"

namespace postrix {

namespace {

constexpr const char* kSettingsSection = "options";

// Every settings key: all an account's section may hold, and what a mistyped key in [options] is compared
// with. A key added to the reader below belongs here too.
constexpr std::string_view kSettingKeys[] = {
    "server",
    "port",
    "from",
    "subject",
    "timeout",
    "charset",
    "helo",
    "tls",
    "tls_fingerprint",
    "tls_ca_file",
    "tls_cert_file",
    "tls_key_file",
    "user",
    "password",
    "password_command",
    "auth",
    "cc",
    "bcc",
    "attach",
    "from_header",
    "aliases",
    "default_domain",
    "wrap",
    "oauth2_provider",
    "oauth2_client_id",
    "oauth2_client_secret",
    "oauth2_client_secret_command",
    "oauth2_tenant",
    "oauth2_scope",
    "oauth2_token_url",
    "oauth2_authorize_url",
    "oauth2_device_url",
    "oauth2_token_file",
    "oauth2_ca_file",
    "ehlo",
    "dsn_notify",
    "dsn_return",
    "queue",
    "queue_dir",
    "queue_retry",
    "queue_retry_max",
    "queue_lifetime",
};

// The settings text of `path`, which may be a pipe ("<(command)", read to its end) as well as a regular
// file (ReadProfileText, which looks before it opens), and in `access` who may read and change it. A pipe's
// access is its own: what comes through it is written by a command the user started.
bool ReadSettingsText(const std::string& path, std::string& text, std::string& error, FileAccess& access) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
        access = {static_cast<unsigned>(status.st_mode & 07777u), static_cast<unsigned>(status.st_uid)};
        return ReadTextInput(path, kMaxProfileFileSize, text, error);
    }
    return ReadProfileText(path, text, error, &access);
}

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

// One reading of one settings file: the parsed file, its name for the problems, and the settings filled so
// far. The Load* steps below each read a group of keys into `settings`, in the order LoadSettings gives.
struct SettingsReader {
    const ProfileFile& profile;
    const std::string& file;
    RunSettings& settings;
    std::string problem;
    FileAccess access{};  // of the settings file as it was read
    std::string account;  // empty: [options] alone

    // The value of setting `key`: from the account's section when it has the key, else from [options].
    std::optional<std::string> Find(std::string_view key) const {
        if (!account.empty()) {
            if (std::optional<std::string> value = profile.Find(account, key)) return value;
        }
        return profile.Find(kSettingsSection, key);
    }

    // The value of `key`, or "" when absent. A value over kMaxSettingLength is a problem naming the key. A
    // message text (`setting` false) is looked up in [options] alone.
    bool Read(std::string_view key, std::string& value, bool setting = true) {
        value = (setting ? Find(key) : profile.Find(kSettingsSection, key)).value_or("");
        if (value.size() <= kMaxSettingLength) return true;
        problem =
            file + ": \"" + std::string(key) + "\" is longer than " + std::to_string(kMaxSettingLength) + " characters";
        value.clear();
        return false;
    }

    // Read, unless the command line gave the value already (--from, --subject).
    bool ReadUnlessGiven(std::string_view key, std::string& value) { return !value.empty() || Read(key, value); }

    bool Fail(std::string text) {
        problem = std::move(text);
        return false;
    }

    bool LoadRequired(const std::string& messageId, bool wholeMessage);
    bool CheckSender();
    bool LoadConnection();
    bool LoadMessageSettings();
    bool LoadTlsSettings();
    bool LoadLoginSettings();
    bool LoadRecipientAndAttachmentKeys();
    bool LoadSendmailKeys();
    bool LoadExtensionKeys(const CommandLine& commandLine);
    bool LoadQueueKeys();
};

// "server", the text under <message id>, "from" and "subject": each must be there and not empty. With
// --text-file the text comes from elsewhere, and its key is not read at all. A whole message (the sendmail
// form) needs only "server": it has its own text and subject, and its sender may come from the command line.
bool SettingsReader::LoadRequired(const std::string& messageId, bool wholeMessage) {
    if (wholeMessage) {
        if (!Read("server", settings.serverName) || !ReadUnlessGiven("from", settings.senderAddress)) return false;
        if (settings.serverName.empty()) {
            return Fail(file + ": \"server\" is missing or empty in section [" + kSettingsSection + "]");
        }
        return true;
    }
    if (!Read("server", settings.serverName) || (!settings.textFile && !Read(messageId, settings.messageText, false)) ||
        !ReadUnlessGiven("from", settings.senderAddress) || !ReadUnlessGiven("subject", settings.subjectText)) {
        return false;
    }
    const std::pair<const std::string*, std::string> required[] = {
        {&settings.serverName, "\"server\""},
        {&settings.messageText, "the message \"" + messageId + "\""},
        {&settings.senderAddress, "\"from\""},
        {&settings.subjectText, "\"subject\""},
    };
    for (const auto& [value, what] : required) {
        if (value == &settings.messageText && settings.textFile) continue;
        if (value->empty()) {
            return Fail(file + ": " + what + " is missing or empty in section [" + kSettingsSection + "]");
        }
    }
    return true;
}

// "from" may be "Display Name <address>"; the address must be one an SMTP command can carry.
bool SettingsReader::CheckSender() {
    // The sendmail form may take its sender from the command line alone.
    if (settings.senderAddress.empty()) return true;
    const AddressFault fault = CheckAddress(ParseMailbox(settings.senderAddress).address);
    if (fault == AddressFault::None) return true;
    if (fault == AddressFault::NotUtf8 || fault == AddressFault::NotMailbox || fault == AddressFault::NotLocalPart ||
        fault == AddressFault::NotDomain || fault == AddressFault::NotIdna) {
        return Fail(file + ": \"from\" is not a usable address (\"" + settings.senderAddress + "\"): the address " +
                    AddressFaultText(fault));
    }
    return Fail(file + ": \"from\" is not a usable address (\"" + settings.senderAddress +
                "\"): it must be an address, or a display name followed by <address>, with no blanks or "
                "control characters in the address");
}

// "port" and "timeout"; absent or empty means the default.
bool SettingsReader::LoadConnection() {
    std::string port;
    if (!Read("port", port)) return false;
    if (!port.empty()) {
        const auto value = ParseNumber(port, 1, 65535);
        if (!value) return Fail(file + ": \"port\" must be a number from 1 to 65535, not \"" + port + "\"");
        settings.port = static_cast<int>(*value);
    }
    std::string timeout;
    if (!Read("timeout", timeout)) return false;
    if (!timeout.empty()) {
        const auto value = ParseNumber(timeout, 1, kMaxTimeoutSeconds);
        if (!value) {
            return Fail(file + ": \"timeout\" must be a number of seconds from 1 to " +
                        std::to_string(kMaxTimeoutSeconds) + ", not \"" + timeout + "\"");
        }
        settings.timeout = std::chrono::seconds(*value);
    }
    return true;
}

// A charset name as MIME parameters and encoded words carry it (RFC 2978 section 2.3, at most 40 characters).
bool IsCharsetName(std::string_view name) {
    if (name.empty() || name.size() > 40) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               std::string_view("!#$%&'+-^_`{}~").find(c) != std::string_view::npos;
    });
}

// The keys of the message and the greeting: "charset" (of the texts in this file, default utf-8),
// "helo" (the name to give in HELO, default the host's fully qualified name or our address literal) and
// "wrap" (the width of the text's lines, see WrapWidthFor).
bool SettingsReader::LoadMessageSettings() {
    std::string charset;
    std::string helo;
    if (!Read("charset", charset) || !Read("helo", helo)) return false;
    if (!charset.empty()) {
        if (!IsCharsetName(charset)) {
            return Fail(file + ": \"charset\" must be a charset name such as utf-8 or iso-8859-1, not \"" + charset +
                        "\"");
        }
        settings.charset = charset;
    }
    // A blank or control character would make the greeting a different command.
    if (std::any_of(helo.begin(), helo.end(), [](char c) { return c <= ' ' || c == 0x7F; })) {
        return Fail(file + ": \"helo\" must be a name without blanks or control characters, not \"" + helo + "\"");
    }
    settings.heloName = helo;
    std::string wrap;
    if (!Read("wrap", wrap)) return false;
    if (!wrap.empty()) {
        settings.wrapWidth = ParseWrapWidth(wrap);
        if (!settings.wrapWidth) return Fail(file + ": \"wrap\" " + WrapWidthRule(wrap));
    }
    return true;
}

// The tls* keys: how the session uses TLS and what it trusts. Every file is read here, before any
// connection, so that a wrong path or a malformed file is a settings error naming its key.
bool SettingsReader::LoadTlsSettings() {
    std::string mode;
    if (!Read("tls", mode)) return false;
    // A tls_* key says the user wants TLS: without "tls" it is required, never silently left unused.
    const char* tlsKey = nullptr;
    for (const char* key : {"tls_fingerprint", "tls_ca_file", "tls_cert_file", "tls_key_file"}) {
        if (tlsKey == nullptr && !Find(key).value_or("").empty()) tlsKey = key;
    }
    if (mode.empty()) {
        settings.tlsMode = settings.port == kImplicitTlsPort                       ? TlsMode::Implicit
                           : settings.port == kSubmissionPort || tlsKey != nullptr ? TlsMode::StartTls
                                                                                   : TlsMode::Off;
    } else if (::strcasecmp(mode.c_str(), "off") == 0) {
        if (tlsKey != nullptr) {
            return Fail(file + ": \"" + tlsKey + "\" is set but \"tls\" is off; remove one of them");
        }
        settings.tlsMode = TlsMode::Off;
    } else if (::strcasecmp(mode.c_str(), "starttls") == 0) {
        settings.tlsMode = TlsMode::StartTls;
    } else if (::strcasecmp(mode.c_str(), "implicit") == 0) {
        settings.tlsMode = TlsMode::Implicit;
    } else {
        return Fail(file + ": \"tls\" must be off, starttls or implicit, not \"" + mode + "\"");
    }

    TlsSettings& tls = settings.tls;
    tls = {};
    std::string fingerprint;
    if (!Read("tls_fingerprint", fingerprint)) return false;
    if (!fingerprint.empty()) {
        const auto bytes = ParseFingerprint(fingerprint);
        if (!bytes) {
            return Fail(file + ": \"tls_fingerprint\" must be a SHA-256 fingerprint, 64 hexadecimal digits " +
                        "(pairs may be separated by colons), not \"" + fingerprint + "\"");
        }
        tls.pinnedSha256 = *bytes;
    }
    const std::pair<const char*, std::string*> files[] = {
        {"tls_ca_file", &tls.caFile}, {"tls_cert_file", &tls.certFile}, {"tls_key_file", &tls.keyFile}};
    for (const auto& [key, path] : files) {
        if (!Read(key, *path)) return false;
        if (path->empty()) continue;
        const char* why = ::access(path->c_str(), R_OK) != 0 ? std::strerror(errno)
                          : !InputFile::Open(*path)          ? "not a readable regular file"
                                                             : nullptr;
        if (why != nullptr) return Fail(file + ": \"" + key + "\": cannot read " + *path + ": " + why);
    }
    // A CA file others can change lets them add a certificate of theirs and pose as the server, which then
    // reads the password; a client key others can read lets them be the user to the server.
    const std::tuple<const char*, const std::string*, TrustedFile> trusted[] = {
        {"tls_ca_file", &tls.caFile, TrustedFile::CaFile}, {"tls_key_file", &tls.keyFile, TrustedFile::ClientKey}};
    for (const auto& [key, path, kind] : trusted) {
        if (path->empty()) continue;
        if (const std::string wrong = NamedFileProblem(kind, *path); !wrong.empty()) {
            return Fail(file + ": \"" + key + "\": " + wrong);
        }
    }
    if (tls.certFile.empty() != tls.keyFile.empty()) {
        return Fail(file + ": \"tls_cert_file\" and \"tls_key_file\" go together: give both or neither");
    }
    if (settings.tlsMode == TlsMode::Off) return true;
    // The context that checks the settings is the one the session uses: the files are read once.
    std::string error;
    const TlsEngine* engine = ProgramTlsEngine(error);
    if (engine == nullptr) return Fail(file + ": \"tls\": cannot use TLS: " + error);
    TlsSettingsProblem unusable;
    settings.tlsContext = engine->MakeContext(tls, unusable);
    if (settings.tlsContext == nullptr) {
        const char* key = unusable.field == TlsSettingsField::CaFile     ? "tls_ca_file"
                          : unusable.field == TlsSettingsField::CertFile ? "tls_cert_file"
                          : unusable.field == TlsSettingsField::KeyFile  ? "tls_key_file"
                                                                         : "tls";
        return Fail(file + ": \"" + key + "\": " + unusable.text);
    }
    return true;
}

// The login keys: "user", "password", "password_command", "auth". A password in the file is refused when
// others can read the file, as careful mail tools do, since anyone who reads it can send as the user.
bool SettingsReader::LoadLoginSettings() {
    std::string auth;
    if (!Read("user", settings.user) || !Read("password_command", settings.passwordCommand) || !Read("auth", auth)) {
        return false;
    }
    // Read whole, not cut at the 254 of other values: a token is often longer, and a cut one only fails
    // later with a refusal that does not say why.
    std::optional<std::string> password = Find("password");
    const bool hasPassword = password && !password->empty();
    Secret secret(hasPassword ? *password : std::string_view());
    if (password) WipeString(*password);

    // Checked on the file that was read (fstat on its descriptor), and on its directory: whoever can read
    // a password can send as the user, and whoever can change a command runs what they like as the user.
    // The OAuth2 client's secret and its command are guarded as the password and its command are.
    const auto present = [this](const char* key) {
        std::optional<std::string> value = Find(key);
        const bool found = value && !value->empty();
        if (value) WipeString(*value);
        return found;
    };
    std::optional<TrustedFile> guarded;
    if (hasPassword) {
        guarded = TrustedFile::Password;
    } else if (present("oauth2_client_secret")) {
        guarded = TrustedFile::ClientSecret;
    } else if (!settings.passwordCommand.empty()) {
        guarded = TrustedFile::Command;
    } else if (present("oauth2_client_secret_command")) {
        guarded = TrustedFile::ClientSecretCommand;
    }
    if (guarded) {
        if (const std::string wrong = ReadFileProblem(*guarded, file, access); !wrong.empty()) return Fail(wrong);
    }
    // An account that has oauth2_* keys of its own is an OAuth2 login of its own, its tokens named after it.
    const std::string_view oauthSection =
        !account.empty() && HasOAuthSettings(profile, account) ? std::string_view(account) : kSettingsSection;
    if (HasOAuthSettings(profile, oauthSection)) {
        settings.oauth = LoadOAuthSettings(profile, oauthSection, file, problem);
        if (!settings.oauth) return false;
    }
    if (!auth.empty()) {
        const std::optional<AuthChoice> choice = ParseAuthChoice(auth);
        if (!choice) {
            return Fail(file + ": \"auth\" must be auto, plain, login, xoauth2 or oauthbearer, not \"" + auth + "\"");
        }
        settings.auth = *choice;
    }
    if (settings.user.empty()) {
        const char* needsUser = hasPassword                         ? "\"password\""
                                : !settings.passwordCommand.empty() ? "\"password_command\""
                                : !auth.empty()                     ? "\"auth\""
                                : settings.oauth                    ? "\"oauth2_provider\""
                                                                    : nullptr;
        if (needsUser != nullptr) {
            return Fail(file + ": " + needsUser + " is set but \"user\" is not; set both to log in, or neither");
        }
        return true;
    }
    if (settings.tlsMode == TlsMode::Off) {
        return Fail(file + ": \"user\" is set but TLS is off, and credentials are sent only over TLS; " +
                    "set tls=starttls (port 587) or tls=implicit (port 465)");
    }
    if (settings.oauth) {
        if (hasPassword || !settings.passwordCommand.empty()) {
            return Fail(file + ": \"password\" and \"password_command\" do not go with the oauth2_* keys, " +
                        "which get the access token themselves");
        }
        if (settings.auth == AuthChoice::Plain || settings.auth == AuthChoice::Login) {
            return Fail(file + ": \"auth\" must be auto, xoauth2 or oauthbearer with the oauth2_* keys");
        }
        if (settings.auth == AuthChoice::Auto) settings.auth = AuthChoice::AnyOAuth;
        return true;
    }
    if (hasPassword && !settings.passwordCommand.empty()) {
        return Fail(file + ": set either \"password\" or \"password_command\", not both");
    }
    if (!hasPassword && settings.passwordCommand.empty()) {
        return Fail(file + ": \"user\" is set but neither \"password\" nor \"password_command\" is");
    }
    if (secret.Size() > kMaxSecretLength) {
        return Fail(file + ": \"password\" is longer than " + std::to_string(kMaxSecretLength) + " bytes");
    }
    settings.password = std::move(secret);
    return true;
}

// The keys that add recipients and attachments to every run: "cc" and "bcc" (recipient lists) and
// "attach" (";"-separated paths). Absent or empty means none.
bool SettingsReader::LoadRecipientAndAttachmentKeys() {
    const std::pair<const char*, std::vector<Recipient>*> lists[] = {
        {"cc", &settings.ccRecipients},
        {"bcc", &settings.bccRecipients},
    };
    for (const auto& [key, into] : lists) {
        std::string value;
        if (!Read(key, value)) return false;
        if (value.empty()) continue;
        std::string wrong;
        const auto recipients = ReadRecipientList(value, wrong);
        if (!recipients) return Fail(file + ": \"" + key + "\" in section [" + kSettingsSection + "]: " + wrong);
        into->insert(into->end(), recipients->begin(), recipients->end());
    }
    std::string attach;
    if (!Read("attach", attach)) return false;
    for (std::size_t start = 0; start <= attach.size();) {
        std::size_t end = attach.find(';', start);
        if (end == std::string::npos) end = attach.size();
        const std::string_view path = TrimBlanks(std::string_view(attach).substr(start, end - start));
        if (!path.empty()) settings.attachments.emplace_back(path);
        start = end + 1;
    }
    return true;
}

// The sendmail form's keys: "from_header" (auto: add a From field only when the message has none; always:
// replace the message's own, e.g. cron's "root (Cron Daemon)", which receivers refuse), "aliases" and
// "default_domain" (for recipients without a domain, such as cron's "root").
bool SettingsReader::LoadSendmailKeys() {
    std::string fromHeader;
    if (!Read("from_header", fromHeader) || !Read("aliases", settings.aliasesFile) ||
        !Read("default_domain", settings.defaultDomain)) {
        return false;
    }
    if (!fromHeader.empty() && ::strcasecmp(fromHeader.c_str(), "auto") != 0 &&
        ::strcasecmp(fromHeader.c_str(), "always") != 0) {
        return Fail(file + ": \"from_header\" must be auto or always, not \"" + fromHeader + "\"");
    }
    settings.replaceFromHeader = ::strcasecmp(fromHeader.c_str(), "always") == 0;
    const std::string& domain = settings.defaultDomain;
    if (!domain.empty() && (domain.find('@') != std::string::npos || !IsUsableAddress("x@" + domain))) {
        return Fail(file + ": \"default_domain\" must be a domain such as example.org, not \"" + domain + "\"");
    }
    return true;
}

// The keys that ask for more than the plain session: "ehlo" (yes or no) and the DSN keys "dsn_notify"
// (never, or a list of success, failure, delay) and "dsn_return" (full or hdrs). The command line's
// --ehlo, --dsn-notify, --dsn-return (or the sendmail form's -N, -R) win over them.
bool SettingsReader::LoadExtensionKeys(const CommandLine& commandLine) {
    std::string ehlo;
    std::string notify = commandLine.dsnNotify.value_or("");
    std::string ret = commandLine.dsnReturn.value_or("");
    if (!Read("ehlo", ehlo) || !ReadUnlessGiven("dsn_notify", notify) || !ReadUnlessGiven("dsn_return", ret)) {
        return false;
    }
    const auto is = [&ehlo](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(),
                           [&ehlo](const char* word) { return EqualsIgnoringCase(ehlo, word); });
    };
    if (!ehlo.empty() && !is({"yes", "no", "true", "false", "on", "off", "1", "0"})) {
        return Fail(file + ": \"ehlo\" must be yes or no, not \"" + ehlo + "\"");
    }
    settings.ehlo = commandLine.ehlo || is({"yes", "true", "on", "1"});
    if (!notify.empty()) {
        std::string wrong;
        settings.dsn.notify = ParseDsnNotify(notify, wrong);
        if (!settings.dsn.notify) {
            return Fail(file + ": \"dsn_notify\" must be never, or any of success, failure and delay separated by " +
                        "commas, not \"" + notify + "\" (" + wrong + ")");
        }
    }
    if (!ret.empty()) {
        settings.dsn.ret = ParseDsnReturn(ret);
        if (!settings.dsn.ret) return Fail(file + ": \"dsn_return\" must be full or hdrs, not \"" + ret + "\"");
    }
    return true;
}

// The queue's keys (queuesettings.h): "queue" a mode, "queue_dir" an absolute path, the waits durations.
bool SettingsReader::LoadQueueKeys() {
    std::string mode;
    std::string directory;
    if (!Read("queue", mode) || !Read("queue_dir", directory)) return false;
    if (!mode.empty()) {
        settings.queue.mode = ParseQueueMode(mode);
        if (!settings.queue.mode) return Fail(file + ": \"queue\" must be auto, always or never, not \"" + mode + "\"");
    }
    if (!directory.empty() && directory.front() != '/') {
        return Fail(file + ": \"queue_dir\" must be an absolute path, not \"" + directory + "\"");
    }
    settings.queue.directory = directory;
    for (auto [key, wait] : {std::pair{"queue_retry", &settings.queue.retry.firstRetry},
                             std::pair{"queue_retry_max", &settings.queue.retry.longestRetry},
                             std::pair{"queue_lifetime", &settings.queue.retry.lifetime}}) {
        std::string value;
        if (!Read(key, value)) return false;
        if (value.empty()) continue;
        const std::optional<std::chrono::seconds> parsed = ParseDuration(value);
        if (!parsed) {
            return Fail(file + ": \"" + key + "\" must be a time such as 300, 5m, 1h or 5d, not \"" + value + "\"");
        }
        *wait = *parsed;
    }
    return true;
}

// The keys the file holds beside the settings read: a key of the account's section that is no setting is
// `problem`; a key of [options] that is neither a setting nor the message and is close to a setting gets a
// line in `warnings`.
bool CheckKeys(const ProfileFile& profile, const std::string& path, const std::string& account,
               const std::string& messageId, std::vector<std::string>& warnings, std::string& problem) {
    for (const std::string& key : profile.Keys(kSettingsSection)) {
        if (EqualsIgnoringCase(key, messageId)) continue;
        if (const std::optional<std::string> meant = MeantKey(key, kSettingKeys)) {
            warnings.push_back(path + ": unknown key '" + key + "' (did you mean '" + *meant + "'?)");
        }
    }
    for (const std::string& key : account.empty() ? std::vector<std::string>() : profile.Keys(account)) {
        const bool known = std::any_of(std::begin(kSettingKeys), std::end(kSettingKeys),
                                       [&](std::string_view setting) { return EqualsIgnoringCase(key, setting); });
        if (known) continue;
        const std::optional<std::string> meant = MeantKey(key, kSettingKeys);
        problem = path + ": unknown key '" + key + "' in section [" + account + "]" +
                  (meant ? " (did you mean '" + *meant + "'?)" : std::string(": it holds settings only"));
        return false;
    }
    return true;
}

}  // namespace

std::optional<OptionRecipients> ReadOptionRecipients(const CommandLine& commandLine, std::string& problem) {
    OptionRecipients read;
    const std::tuple<const char*, const std::vector<std::string>*, std::vector<Recipient>*> lists[] = {
        {"--cc", &commandLine.cc, &read.cc},
        {"--bcc", &commandLine.bcc, &read.bcc},
        {"--to", &commandLine.to, &read.to},
    };
    for (const auto& [name, given, into] : lists) {
        for (const std::string& list : *given) {
            std::string wrong;
            const auto recipients = ReadRecipientList(list, wrong);
            if (!recipients) {
                problem = std::string("option ") + name + ": " + wrong;
                return std::nullopt;
            }
            into->insert(into->end(), recipients->begin(), recipients->end());
        }
    }
    return read;
}

SettingsResult LoadSettings(const std::string& path, const CommandLine& commandLine) {
    SettingsResult result;
    std::string text;
    std::string error;
    FileAccess access;
    if (!ReadSettingsText(path, text, error, access)) {
        result.problem = "cannot read settings file " + path + ": " + error;
        return result;
    }
    const ProfileFile profile = ProfileFile::Parse(text);
    WipeString(text);  // the file may hold a password; the parsed profile wipes its own copy
    const std::string account =
        commandLine.account && !EqualsIgnoringCase(*commandLine.account, kSettingsSection) ? *commandLine.account : "";
    if (!profile.HasSection(account.empty() ? kSettingsSection : account)) {
        result.problem = path + ": there is no section [" + (account.empty() ? kSettingsSection : account) + "]";
        return result;
    }
    const std::string messageId = commandLine.positional.size() > 2 ? commandLine.positional[2] : std::string();
    if (!CheckKeys(profile, path, account, messageId, result.warnings, result.problem)) return result;

    RunSettings settings;
    settings.textFile = commandLine.textFile;
    settings.verbose = commandLine.verbose;
    settings.dryRun = commandLine.dryRun;
    settings.senderAddress = commandLine.from.value_or("");
    settings.subjectText = commandLine.subject.value_or("");
    settings.extraHeaders = commandLine.headers;
    SettingsReader reader{profile, path, settings, {}, access, account};
    const bool good = reader.LoadRequired(messageId, commandLine.wholeMessage) && reader.CheckSender() &&
                      reader.LoadConnection() && reader.LoadMessageSettings() && reader.LoadTlsSettings() &&
                      reader.LoadLoginSettings() && reader.LoadRecipientAndAttachmentKeys() &&
                      reader.LoadSendmailKeys() && reader.LoadExtensionKeys(commandLine) &&
                      reader.LoadQueueKeys();
    if (!good) {
        result.problem = std::move(reader.problem);
        return result;
    }
    settings.attachments.insert(settings.attachments.end(), commandLine.attachments.begin(),
                                commandLine.attachments.end());
    if (commandLine.wrap) settings.wrapWidth = ParseWrapWidth(*commandLine.wrap);
    settings.passwordSupplier = PasswordCommandSupplier(settings, path);
    result.settings = std::move(settings);
    return result;
}

std::span<const std::string_view> SettingKeys() { return kSettingKeys; }

std::optional<QueueSettings> LoadQueueSettings(const std::string& path, const std::optional<std::string>& account,
                                               std::string& problem) {
    std::string text;
    std::string error;
    FileAccess access;
    if (!ReadSettingsText(path, text, error, access)) {
        problem = path + ": " + error;
        return std::nullopt;
    }
    const ProfileFile profile = ProfileFile::Parse(text);
    RunSettings settings;
    const bool named = account && !EqualsIgnoringCase(*account, kSettingsSection);
    SettingsReader reader{profile, path, settings, {}, access, named ? *account : std::string()};
    if (!reader.LoadQueueKeys()) {
        problem = reader.problem;
        return std::nullopt;
    }
    return settings.queue;
}

SecretSupplier PasswordCommandSupplier(const RunSettings& settings, const std::string& path) {
    if (settings.user.empty() || settings.passwordCommand.empty()) return {};
    const std::chrono::milliseconds limit =
        settings.timeout ? std::chrono::milliseconds(*settings.timeout) : SmtpTimeouts{}.connect;
    return [command = settings.passwordCommand, limit, path](std::string& problem) {
        SecretCommandResult result = RunSecretCommand(command, limit, kMaxSecretLength);
        if (!result.ok) {
            problem = path + ": \"password_command\" " + result.problem;
            return Secret();
        }
        return std::move(result.secret);
    };
}

}  // namespace postrix
