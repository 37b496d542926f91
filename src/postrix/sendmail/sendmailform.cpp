#include "postrix/sendmail/sendmailform.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "postrix/commandline/commandline.h"
#include "postrix/config/configsearch.h"
#include "postrix/config/settings.h"
#include "postrix/delivery/delivery.h"
#include "postrix/delivery/namedinput.h"
#include "postrix/delivery/oauthsend.h"
#include "postrix/mail/address.h"
#include "postrix/mail/mailbox.h"
#include "postrix/mail/messageid.h"
#include "postrix/mail/wholemessage.h"
#include "postrix/report/console.h"
#include "postrix/sendmail/aliases.h"
#include "postrix/sendmail/sendmailflags.h"
#include "postrix/sys/clock.h"
#include "postrix/sys/hardening.h"
#include "postrix/sys/textinput.h"
#include "postrix/text/asciitext.h"
#include "postrix/text/lineends.h"

namespace postrix {

namespace {

Outcome Failure(Outcome outcome, const std::string& problem) {
    Diagnose(problem);
    return outcome;
}

// A value from the command line that goes into a header line: a control character (CR, LF above all)
// would end the field and start another.
bool HoldsControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return IsControlCharacter(c); });
}

// The From value to add: the address of `sender` ("name <address>" or an address), with `fullName` (-F)
// as its display name when given, else the sender's own.
std::string FromValue(std::string_view sender, const std::optional<std::string>& fullName) {
    const Mailbox mailbox = ParseMailbox(sender);
    const std::string name = fullName ? *fullName : mailbox.displayName;
    if (TrimBlanks(name).empty()) return mailbox.address;
    std::string shown = FormatDisplayName(name, "utf-8");
    if (!shown.ends_with(' ')) shown += ' ';
    return shown + "<" + mailbox.address + ">";
}

// The recipients as given: the arguments, then with -t the addresses of every To, Cc and Bcc field.
std::vector<std::string> GivenRecipients(const SendmailCommandLine& line, std::string_view header) {
    std::vector<std::string> given = line.recipients;
    if (!line.recipientsFromHeader) return given;
    for (const char* field : {"To", "Cc", "Bcc"}) {
        for (const std::string& value : FieldValues(header, field)) {
            for (std::string& address : ListAddresses(value)) given.push_back(std::move(address));
        }
    }
    return given;
}

// The envelope recipients of `given`, resolved (aliases, default_domain), each once. False with the
// outcome's problem in `problem`.
bool EnvelopeRecipients(const std::vector<std::string>& given, const RunSettings& settings,
                        std::vector<std::string>& envelope, Outcome& outcome, std::string& problem) {
    AliasTable aliases;
    const bool needsAliases = std::any_of(given.begin(), given.end(), [](const std::string& recipient) {
        return recipient.find('@') == std::string::npos;
    });
    if (needsAliases && !settings.aliasesFile.empty() && !ReadAliasesFile(settings.aliasesFile, aliases, problem)) {
        problem = "cannot read the aliases file " + settings.aliasesFile + ": " + problem;
        outcome = Outcome::SettingsError;
        return false;
    }
    outcome = Outcome::InvalidRecipient;
    for (const std::string& recipient : given) {
        std::vector<std::string> resolved;
        if (!ResolveRecipient(recipient, aliases, settings.defaultDomain, resolved, problem)) return false;
        for (std::string& address : resolved) {
            if (!IsUsableAddress(address)) {
                problem = "recipient \"" + address + "\" is not a usable address";
                return false;
            }
            if (std::find(envelope.begin(), envelope.end(), address) == envelope.end()) {
                envelope.push_back(std::move(address));
            }
        }
    }
    if (envelope.empty()) {
        problem = "no recipients: give them as arguments, or use -t with To, Cc or Bcc fields";
        outcome = Outcome::UsageError;
        return false;
    }
    return true;
}

}  // namespace

bool IsSendmailName(std::string_view programPath) {
    const std::size_t slash = programPath.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? programPath : programPath.substr(slash + 1);
    return name == "sendmail" || name == "postrix-sendmail";
}

Outcome RunSendmailForm(const std::vector<std::string_view>& arguments) {
    const SendmailCommandLineParse parse = ParseSendmailCommandLine(arguments);
    if (!parse.error.empty()) {
        Diagnose(parse.error);
        return Failure(Outcome::UsageError, SendmailUsageText());
    }
    const SendmailCommandLine& line = parse.line;
    if (line.fullName && HoldsControlCharacter(*line.fullName)) {
        return Failure(Outcome::UsageError, "flag -F: the name holds a line break or another control character");
    }

    std::string problem;
    const std::optional<std::string> path = line.configFile ? line.configFile : FindSettingsFile(problem);
    if (!path) return Failure(Outcome::SettingsError, problem);
    CommandLine settingsLine;
    settingsLine.wholeMessage = true;
    settingsLine.verbose = line.verbose;
    settingsLine.account = line.account;
    settingsLine.dsnNotify = line.dsnNotify;
    settingsLine.dsnReturn = line.dsnReturn;
    // Before the file is read: it may hold a password, and nothing then may put one in a core file.
    if (std::string why; !KeepSecretsOutOfCoreFiles(why)) {
        return Failure(Outcome::StartupFailure, "cannot keep secrets out of core files: " + why);
    }
    SettingsResult loaded = LoadSettings(*path, settingsLine);
    for (const std::string& warning : loaded.warnings) Diagnose(warning);
    if (!loaded.settings) return Failure(Outcome::SettingsError, loaded.problem);
    RunSettings& settings = *loaded.settings;

    const std::string envelopeSender =
        line.envelopeSender ? *line.envelopeSender : EnvelopeAddress(settings.senderAddress);
    if (envelopeSender.empty()) {
        return Failure(Outcome::SettingsError, *path + ": \"from\" is missing or empty, and no -f names the sender");
    }
    if (!IsUsableAddress(envelopeSender)) {
        return Failure(Outcome::UsageError, "flag -f: \"" + envelopeSender + "\" is not a usable address");
    }
    std::string input;
    if (!ReadTextInput("-", kMaxWholeMessageSize, input, problem)) {
        return Failure(Outcome::InvalidMessage, "cannot read the message from standard input: " + problem);
    }
    // A message may be large: each copy is let go once the next is made, and one whose lines end in
    // CR LF already is not copied at all. What follows a lone dot is cut off in place (shortening never
    // moves the text).
    if (line.dotEndsInput) input.resize(UpToLoneDot(input).size());
    std::string text = IntoCrLfLineEnds(std::move(input));
    std::string().swap(input);
    MessageParts parts = SplitMessage(text);
    std::string().swap(text);

    std::vector<std::string> recipients;
    Outcome refusal = Outcome::InvalidRecipient;
    if (!EnvelopeRecipients(GivenRecipients(line, parts.header), settings, recipients, refusal, problem)) {
        return Failure(refusal, problem);
    }

    HeaderFixUps fixUps;
    fixUps.from = FromValue(settings.senderAddress.empty() ? envelopeSender : settings.senderAddress, line.fullName);
    fixUps.replaceFrom = settings.replaceFromHeader;
    fixUps.date = FormatRfc5322Date(CurrentTime());
    fixUps.messageId = MakeMessageId(envelopeSender);
    // The ENVID of a DSN request (RFC 3461 section 4.4) is the message's own Message-ID, or the one added.
    const std::vector<std::string> messageIds = FieldValues(parts.header, "Message-ID");
    const std::string messageId = messageIds.empty() ? fixUps.messageId : std::string(TrimBlanks(messageIds.front()));
    WholeMessage message(FixUpHeader(parts.header, fixUps), std::move(parts.body));
    message.sender = envelopeSender;
    message.messageId = messageId;
    for (const std::string& recipient : recipients) message.AppendRecipient(recipient, "", RecipientKind::To);

    // A "password_command" runs within the session, just before AUTH, as in the first form.
    const auto deliver = [&message](RunSettings& run) { return DeliverGivenMessage(run, message); };
    const DeliveryReport report =
        settings.oauth ? DeliverWithOAuth(settings, *path, deliver) : DeliverGivenMessage(settings, message);
    for (const std::string& diagnostic : report.diagnostics) Diagnose(diagnostic);
    return report.outcome;
}

}  // namespace postrix
