/*
 * Holds one message's sender, subject, body, recipient lists and extra fields, and composes its
 * header block into headerText and finishes bodyText. Recipients reach toList, ccList or bccList
 * through ListOf and are read back by index. Compose and ComposeForStreaming run reset, header,
 * finish and body steps in that order. The first composition fills date and messageId, and later
 * ones reuse them.
 */
#include "postrix/mail/mailmessage.h"

#include "postrix/codec/encodedword.h"
#include "postrix/mail/headerfold.h"
#include "postrix/mail/mailbox.h"
#include "postrix/mail/messageid.h"
#include "postrix/sys/clock.h"
#include "postrix/text/asciitext.h"
#include "postrix/text/debugcheck.h"

namespace postrix {
namespace {

// Passed to every POSTRIX_CHECK here, naming this file in a failed check's report.
constexpr const char* kSourceFile = "mail/mailmessage";
constexpr std::string_view kSubjectLabel = "Subject: ";

}  // namespace

MailMessage::MailMessage() = default;
MailMessage::~MailMessage() = default;

// Reuses the const overload so the kind-to-list mapping lives in one place; casting back is
// allowed because this overload runs only on a non-const message.
std::vector<Recipient>* MailMessage::ListOf(RecipientKind kind) {
    return const_cast<std::vector<Recipient>*>(static_cast<const MailMessage*>(this)->ListOf(kind));
}

const std::vector<Recipient>* MailMessage::ListOf(RecipientKind kind) const {
    switch (kind) {
    case RecipientKind::To: return &toList;
    case RecipientKind::Cc: return &ccList;
    case RecipientKind::Bcc: return &bccList;
    }
    // Reached for a RecipientKind value outside To, Cc and Bcc; callers treat the null list as no
    // list.
    return nullptr;
}

bool MailMessage::AppendRecipient(TextRef address, TextRef displayName, RecipientKind kind) {
    POSTRIX_CHECK(!address.IsNull(), kSourceFile);
    POSTRIX_CHECK(!displayName.IsNull(), kSourceFile);
    if (auto* list = ListOf(kind)) list->push_back(Recipient{address.Str(), displayName.Str()});
    return true;
}

bool MailMessage::AppendRecipientList(TextRef list, RecipientKind kind) {
    POSTRIX_CHECK(!list.IsNull(), kSourceFile);
    const std::string_view text = list.View();
    std::size_t tokenStart = 0;
    // Runs one step past the end, so the last token is taken without a trailing ";": "A<a@x>;b@y"
    // gives name "A" with address "a@x", then bare "b@y"; an empty text gives one empty recipient.
    for (std::size_t p = 0; p <= text.size(); ++p) {
        if (p != text.size() && text[p] != ';') continue;
        const std::string_view token = text.substr(tokenStart, p - tokenStart);
        std::string_view address = token;
        std::string_view displayName;
        const std::size_t open = token.find('<');
        if (open != std::string_view::npos) {
            displayName = token.substr(0, open);
            // The first ">" of the whole token, not the first after "<"; anything past it is
            // dropped.
            const std::size_t close = token.find('>');
            // A "<" without any ">" is refused like a ">" before the "<": guessing where such an address
            // ends could send the message to someone the caller never meant.
            if (close == std::string_view::npos || close < open) return false;
            address = token.substr(open + 1, close - open - 1);
        }
        AppendRecipient(address, displayName, kind);
        tokenStart = p + 1;
    }
    return true;
}

bool MailMessage::FetchRecipient(std::string& addressOut, std::string& displayNameOut, int index,
                                 RecipientKind kind) const {
    const auto* list = ListOf(kind);
    // The negative test comes before the cast, which would turn -1 into a huge index.
    if (list == nullptr || index < 0 || static_cast<std::size_t>(index) >= list->size()) return false;
    const Recipient& recipient = (*list)[static_cast<std::size_t>(index)];
    addressOut = recipient.address;
    displayNameOut = recipient.displayName;
    return true;
}

int MailMessage::RecipientCount(RecipientKind kind) const {
    const auto* list = ListOf(kind);
    return list != nullptr ? static_cast<int>(list->size()) : 0;
}

void MailMessage::Compose() {
    ResetHeader();
    BuildHeader();
    FinishHeader();
    BuildBody();
}

void MailMessage::ComposeForStreaming() {
    ResetHeader();
    BuildHeader();
    FinishHeader();
    PrepareBodyStream();
}

void MailMessage::PrepareBodyStream() { BuildBody(); }

std::unique_ptr<BodySource> MailMessage::OpenBody() const { return std::make_unique<TextBodySource>(bodyText); }

void MailMessage::ResetHeader() { headerText.clear(); }

std::vector<std::string> MailMessage::RecipientItems(RecipientKind kind) const {
    std::vector<std::string> items;
    const int count = RecipientCount(kind);
    for (int index = 0; index < count; ++index) {
        std::string address;
        std::string displayName;
        // The result goes unchecked because every index below RecipientCount is in range.
        FetchRecipient(address, displayName, index, kind);
        items.push_back(HeaderDisplayName(displayName) + "<" + address + ">");
    }
    return items;
}

std::string MailMessage::HeaderDisplayName(std::string_view displayName) const {
    return FormatDisplayName(displayName, charset);
}

std::string MailMessage::HeaderSender() const {
    const Mailbox mailbox = ParseMailbox(sender);
    // A bare address has no name to quote or encode, so it is written as given.
    if (!mailbox.bracketed) return sender;
    const std::string name = HeaderDisplayName(mailbox.displayName);
    // A name that may stand as it is keeps the sender exactly as the caller wrote it.
    if (name == mailbox.displayName) return sender;
    return name + "<" + mailbox.address + ">";
}

void MailMessage::BuildHeader() {
    const std::vector<std::string> from{HeaderSender()};
    AppendHeaderLine(FoldAddressList("From", from));
    AppendHeaderLine(FoldAddressList("To", RecipientItems(RecipientKind::To)));
    // RFC 5322 section 3.6.3: a Cc field holds at least one address, so without Cc recipients there is none.
    if (RecipientCount(RecipientKind::Cc) > 0)
        AppendHeaderLine(FoldAddressList("Cc", RecipientItems(RecipientKind::Cc)));
    // Set once: the message sent again (a new session, a retry) is the same message, of the same moment.
    if (date == 0) date = CurrentTime();
    AppendHeaderLine("Date: " + FormatRfc5322Date(date));
    // Made only once, like date, so a resend keeps the same identifier.
    if (messageId.empty()) messageId = MakeMessageId(sender);
    AppendHeaderLine("Message-ID: " + messageId);
    // The first encoded word shares its line with the label.
    const std::string subjectText = EncodeHeaderText(subject, charset, kMaxHeaderLine - kSubjectLabel.size());
    AppendHeaderLine(FoldHeaderField(std::string(kSubjectLabel) + subjectText));
    // 10 is the length of "X-Mailer: ", left free on the first line as for Subject.
    AppendHeaderLine(FoldHeaderField("X-Mailer: " + EncodeHeaderText(mailer, charset, kMaxHeaderLine - 10)));
    for (const std::string& field : extraFields) AppendHeaderLine(FoldHeaderField(field));
}

void MailMessage::FinishHeader() { headerText += "\r\n"; }

void MailMessage::BuildBody() {
    // An empty body becomes a single CR LF.
    if (!bodyText.ends_with("\r\n")) bodyText += "\r\n";
}

void MailMessage::AppendHeaderLine(std::string_view line) {
    headerText += line;
    headerText += "\r\n";
}

}  // namespace postrix
