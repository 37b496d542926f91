/*
 * Keeps a message's To, Cc and Bcc recipient lists and turns them, with the sender, subject and
 * mailer, into header and body text. AppendRecipientList splits a semicolon-separated list into
 * address and display-name pairs for AppendRecipient, and FetchRecipient and RecipientCount read
 * them back by index, which FormatRecipientList uses for the To and Cc lines. Compose runs the
 * steps in a fixed order: clear the header, build its lines, end it with an empty line, then
 * finish the body. CheckedMessage overrides BuildHeader and BuildBody. Bcc recipients are never
 * written into the header.
 */
#include "helpers/mailmessage.h"

#include "platform/clock.h"
#include "platform/debugcheck.h"

namespace postrix {
namespace {

constexpr const char* kSourceFile = "helpers/mailmessage";

}  // namespace

MailMessage::MailMessage() = default;
MailMessage::~MailMessage() = default;

std::vector<Recipient>* MailMessage::ListOf(RecipientKind kind) {
    // The non-const form reuses the const lookup and casts the const away, which is sound because
    // the lists belong to this non-const object.
    return const_cast<std::vector<Recipient>*>(static_cast<const MailMessage*>(this)->ListOf(kind));
}

const std::vector<Recipient>* MailMessage::ListOf(RecipientKind kind) const {
    switch (kind) {
        case RecipientKind::To: return &toList;
        case RecipientKind::Cc: return &ccList;
        case RecipientKind::Bcc: return &bccList;
    }
    // Reached only for a value outside the three enumerators; FetchRecipient then fails and
    // RecipientCount gives 0.
    return nullptr;
}

bool MailMessage::AppendRecipient(TextRef address, TextRef displayName, RecipientKind kind) {
    POSTRIX_CHECK(!address.IsNull(), kSourceFile);
    POSTRIX_CHECK(!displayName.IsNull(), kSourceFile);
    // An unknown kind drops the recipient, yet the result is still true.
    if (auto* list = ListOf(kind)) list->push_back(Recipient{address.Str(), displayName.Str()});
    return true;
}

bool MailMessage::AppendRecipientList(TextRef list, RecipientKind kind) {
    POSTRIX_CHECK(!list.IsNull(), kSourceFile);
    const std::string_view text = list.View();
    std::size_t tokenStart = 0;
    // `p` runs one past the end so that the last token, after the final ';' or in a list with
    // none, is handled too: "a;b" yields "a" at p=1 and "b" at p=3.
    for (std::size_t p = 0; p <= text.size(); ++p) {
        if (p != text.size() && text[p] != ';') continue;
        const std::string_view token = text.substr(tokenStart, p - tokenStart);
        std::string_view address = token;
        std::string_view displayName;
        const std::size_t open = token.find('<');
        if (open != std::string_view::npos) {
            // The name is everything before '<', spaces included; without '<' the whole token is
            // the address and the name stays empty.
            displayName = token.substr(0, open);
            const std::size_t close = token.find('>');
            // A "<" without any ">" is refused like a ">" before the "<": guessing where such an address
            // ends could send the message to someone the caller never meant.
            if (close == std::string_view::npos || close < open) return false;
            // For "Ann <a@x>", open=4 and close=8, so the address is substr(5, 3), "a@x".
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
    // Clearing first keeps a second Compose from repeating every header line.
    ResetHeader();
    BuildHeader();
    FinishHeader();
    BuildBody();
}

void MailMessage::ResetHeader() { headerText.clear(); }

std::string MailMessage::FormatRecipientList(RecipientKind kind) const {
    std::string text;
    const int count = RecipientCount(kind);
    for (int index = 0; index < count; ++index) {
        std::string address;
        std::string displayName;
        FetchRecipient(address, displayName, index, kind);
        if (index > 0) text += ',';
        text += displayName;
        text += '<';
        text += address;
        text += '>';
    }
    return text;
}

void MailMessage::BuildHeader() {
    AppendHeaderLine("From: " + sender);
    AppendHeaderLine("To: " + FormatRecipientList(RecipientKind::To));
    AppendHeaderLine("Cc: " + FormatRecipientList(RecipientKind::Cc));
    // The date is taken afresh at each composition and kept in `date`.
    date = CurrentTime();
    AppendHeaderLine("Date: " + FormatRfc5322Date(date));
    AppendHeaderLine("Subject: " + subject);
    AppendHeaderLine("X-Mailer: " + mailer);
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
