// The settings of one run: what the settings file (section [options]) and the command line say, checked
// before anything is sent. Every problem is one line for the diagnostic, naming the file and the key.
//
// The steps, in the order a run takes them:
//   ReadOptionRecipients  the --cc and --bcc lists (a problem here is a usage error)
//   LoadSettings          the settings file, and what the command line adds to it; "password_command" is
//                         not run then, but just before AUTH, once the server is verified
//                         (PasswordCommandSupplier)
// Then ReadNamedInput (postrix/delivery/namedinput.h) reads the --text-file text and looks at every attachment.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "postrix/commandline/commandline.h"
#include "postrix/config/oauthsettings.h"
#include "postrix/config/queuesettings.h"
#include "postrix/mail/mailmessage.h"
#include "postrix/mail/textfile.h"
#include "postrix/smtp/client.h"
#include "postrix/smtp/dsn.h"
#include "postrix/smtp/saslmechanisms.h"
#include "postrix/sys/secret.h"
#include "postrix/tls/context.h"
#include "postrix/tls/settings.h"

namespace postrix {

// Longest settings value: a longer one is refused rather than cut, since a cut text or address would be
// sent as if it were whole.
inline constexpr std::size_t kMaxSettingLength = 254;
// Longest password or token accepted, from "password" or from "password_command". Not the 254 of other
// values: OAuth2 access tokens are often longer. This much still fits every mechanism's response line.
inline constexpr std::size_t kMaxSecretLength = 8192;
inline constexpr int kDefaultPort = 25;
// RFC 8314 section 3.3 ("submissions", TLS from the first byte) and RFC 6409 (submission, STARTTLS).
inline constexpr int kImplicitTlsPort = 465;
inline constexpr int kSubmissionPort = 587;
inline constexpr long kMaxTimeoutSeconds = 24L * 60 * 60;

// The run's values. The texts are bounded where they are filled.
struct RunSettings {
    std::string serverName;
    std::string recipientAddress;  // the second argument, once RecipientArgumentProblem has found nothing
    std::string senderAddress;     // "from": an address, or "display name <address>"
    std::string messageText;       // the key <message id>, or the --text-file text (ReadNamedInput)
    std::string subjectText;
    int port = kDefaultPort;
    std::optional<std::chrono::seconds> timeout;  // none: the client's per-command defaults
    TlsMode tlsMode = TlsMode::Off;
    TlsSettings tls;
    std::shared_ptr<const TlsContext> tlsContext;  // made from `tls` when tlsMode is not Off
    // From the keys "cc", "bcc" and "attach", then the options, which add to them.
    std::vector<Recipient> ccRecipients;
    std::vector<Recipient> bccRecipients;
    std::vector<std::string> attachments;
    std::optional<std::string> textFile;  // the text comes from here instead of the key <message id>
    // textFile is a regular file that is read while the message is sent, never into messageText
    // (ReadNamedInput decides).
    bool streamTextFile = false;
    // Of such a file: its first line that is not UTF-8, 0 when none is (found as it is checked).
    std::size_t textFileNonUtf8Line = 0;
    // What that check found of the file, for the message to take instead of reading it again.
    std::optional<TextFileFacts> textFileFacts;
    std::optional<int> wrapWidth;  // "wrap", or --wrap, which wins; none: see WrapWidthFor
    bool verbose = false;
    bool dryRun = false;
    std::string charset = "utf-8";  // of the subject and the text, when they are not ASCII
    std::string heloName;           // empty: the client's choice
    // Login (SMTP AUTH), used exactly when `user` is set.
    std::string user;
    Secret password;              // from "password"
    std::string passwordCommand;  // run by passwordSupplier
    // With "password_command": gives the password when the session is about to log in (PasswordCommandSupplier).
    SecretSupplier passwordSupplier;
    AuthChoice auth = AuthChoice::Auto;
    // The oauth2_* keys (oauthsettings.h): the password is then an access token the run gets itself.
    std::optional<OAuthSettings> oauth;
    // The sendmail form's keys (sendmailform.h): "from_header" (auto, or always: replace the message's
    // From), "aliases" (a file in /etc/aliases form) and "default_domain".
    // From the options --to and -H: To recipients after the <address>, and header fields as given.
    std::vector<Recipient> toRecipients;
    std::vector<std::string> extraHeaders;
    bool replaceFromHeader = false;
    std::string aliasesFile;
    std::string defaultDomain;
    // "ehlo" (or --ehlo): greet with EHLO without TLS too. "dsn_notify" and "dsn_return" (or --dsn-notify,
    // --dsn-return, the sendmail form's -N and -R, which win): the notifications asked for (RFC 3461).
    bool ehlo = false;
    DsnRequest dsn;
    // "queue", "queue_dir", "queue_retry", "queue_retry_max", "queue_lifetime" (queuesettings.h).
    QueueSettings queue;
};

// What LoadSettings gives: the settings, or the one line that says why there are none.
struct SettingsResult {
    std::optional<RunSettings> settings;
    std::string problem;  // set exactly when `settings` is not
    // Lines for standard error that do not stop the run: keys of [options] that look like mistyped
    // settings ("<path>: unknown key 'prot' (did you mean 'port'?)").
    std::vector<std::string> warnings;
};

// Every settings key, the names an account section may hold.
std::span<const std::string_view> SettingKeys();

// The recipients the options --cc and --bcc add, each list read by ReadRecipientList. Nothing, with
// `problem` naming the option ("option --cc: <what ReadRecipientList said>"), for the first malformed list.
struct OptionRecipients {
    std::vector<Recipient> cc;
    std::vector<Recipient> bcc;
    std::vector<Recipient> to;  // --to, the same way
};
std::optional<OptionRecipients> ReadOptionRecipients(const CommandLine& commandLine, std::string& problem);

// Reads the settings file at `path` for a run of `commandLine`, whose third positional argument is the
// <message id> (its key holds the text unless --text-file is given, and is then not read at all). Takes
// from the command line --text-file, --verbose, --dry-run, --from and --subject (instead of their keys,
// which are then not read) and -H, and adds its --attach files after those of
// the key "attach"; its --cc and --bcc lists are the caller's (ReadOptionRecipients). Looks at no other
// file than the settings file and the tls_* files, and runs nothing: "password_command" becomes
// settings.passwordSupplier (PasswordCommandSupplier), run by the session itself.
//
// The problem, when there is one, is the first of (in this order): the file cannot be read (see
// ReadProfileText); it has no section [options]; a value is longer than kMaxSettingLength; "server", the
// text, "from" or "subject" is missing or empty; "from" is no usable address (ParseMailbox, then
// IsUsableAddress); "port" or "timeout" is no number in range; "charset" is no charset name or "helo" holds
// a blank or control character; "wrap" is no width (ParseWrapWidth; --wrap, when given, replaces it);
// "tls" is no mode, or "off" beside a tls_* key (a tls_* key without "tls" makes it starttls where the port
// would leave it off), "tls_fingerprint" no SHA-256 fingerprint, a tls_* file unreadable, a "tls_ca_file"
// or "tls_key_file" that NamedFileProblem refuses (as CaFile and ClientKey, links followed), only one of
// tls_cert_file and tls_key_file given, TLS asked for and its module missing or refused (ProgramTlsEngine),
// or a tls_* file unusable (read once, into the context the session uses); the login keys do not go
// together ("password", "password_command" or "auth" without "user", "user" without TLS or without a
// secret, both secrets, an unknown "auth", a "password" over kMaxSecretLength bytes), or a "password" or
// "password_command" sits in a file that ReadFileProblem refuses (checked on the descriptor that was read,
// and on the directories of the file and of every link that leads to it) or whose permissions cannot be
// checked; a "cc" or "bcc" list is
// malformed (ReadRecipientList); "from_header" is neither auto nor always, or "default_domain" is no
// domain; "ehlo" is no yes or no (also true/false, on/off, 1/0), "dsn_notify" no ParseDsnNotify value or
// "dsn_return" neither full nor hdrs (each problem naming the key and the value). A password is never
// part of a problem's text. --ehlo, --dsn-notify and --dsn-return (ParseCommandLine has checked them)
// win over their keys.
// With oauth2_* keys, their problems (LoadOAuthSettings) come among the login keys', and so does a
// "password" or "password_command" beside them, or an "auth" of plain or login; "auth" auto becomes AnyOAuth.
// With commandLine.wholeMessage (the sendmail form) neither the text nor "subject" is read, and "from" may
// be absent or empty.
// With commandLine.account, every setting is looked up in section [<account>] first, then in [options];
// the text under <message id> only in [options]. Then [options] may be absent, but the account's section
// must be there, and a key in it that is no setting (SettingKeys) is a problem naming it. In [options], a
// key that is neither a setting nor <message id> and looks like a mistyped setting (MeantKey) gives a
// warning. The file may be a pipe ("<(command)"): it is then read to its end.
SettingsResult LoadSettings(const std::string& path, const CommandLine& commandLine);

// The queue's keys alone (queuesettings.h) of the settings file `path`, in section [<account>] first when
// `account` names one, then in [options]: for a run that lists or flushes the queue, which needs no server.
// Nothing, with `problem` naming the file and the key, when the file cannot be read or a key is wrong.
std::optional<QueueSettings> LoadQueueSettings(const std::string& path, const std::optional<std::string>& account,
                                               std::string& problem);

// When `settings` log in with "password_command": a supplier for SmtpClient::SetCredentials that runs it
// (RunSecretCommand) and gives the first line it prints as the password; empty otherwise. The session
// calls it just before AUTH, once TLS runs and the certificate is verified, so that a command that prompts
// or unlocks a keyring is never run for a server that is not the right one, nor for a run that fails
// before. The command gets the run's time-out, else the client's connect time-out: it stands in for a part
// of connecting, and a helper that hangs must not hang the run. Its problem names the settings file `path`
// ("<path>: \"password_command\" <what went wrong>").
SecretSupplier PasswordCommandSupplier(const RunSettings& settings, const std::string& path);

}  // namespace postrix
