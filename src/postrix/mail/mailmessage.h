// One e-mail message: sender, subject, body, mailer name and the To, Cc and Bcc recipient lists, and the
// composition of its RFC 5322 (formerly RFC 822) header block.
//
// Composition runs through virtual steps so that a derived message (the MIME message) can replace the
// header and body steps and call these base versions from its own.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "postrix/mail/bodysource.h"
#include "postrix/text/textref.h"

namespace postrix {

// The list a recipient belongs to. Values other than these three name no list; every operation that takes
// a kind accepts them and treats them as "no list".
enum class RecipientKind : std::int32_t { To = 0, Cc = 1, Bcc = 2 };

struct Recipient {
    std::string address;      // without angle brackets
    std::string displayName;  // written directly before "<address>"; may be empty

    bool operator==(const Recipient&) const = default;
};

class MailMessage {
public:
    MailMessage();
    virtual ~MailMessage();
    MailMessage(const MailMessage&) = default;
    MailMessage& operator=(const MailMessage&) = default;

    // Appends a recipient to the list of `kind`; for a kind that names no list nothing is added.
    // A null address or display name is a programming error (reported as "mail/mailmessage"); it is then
    // taken as an empty text. Always returns true.
    bool AppendRecipient(TextRef address, TextRef displayName, RecipientKind kind);

    // Appends the recipients of a ";"-separated text. Each token is either a bare address, or
    // "display name<address>" where whatever follows the ">" is dropped. Nothing is trimmed and empty
    // tokens make empty recipients. Returns false, keeping the recipients appended before, at the first
    // token whose first ">" stands before its first "<", or that has a "<" but no ">" at all.
    // A null text is a programming error; it is then taken as an empty text.
    bool AppendRecipientList(TextRef list, RecipientKind kind);

    // Copies out the recipient at `index` of the list of `kind`. Returns false, leaving both outputs as they
    // were, when the index is outside the list or the kind names no list.
    bool FetchRecipient(std::string& addressOut, std::string& displayNameOut, int index, RecipientKind kind) const;

    // Number of recipients in the list of `kind`; 0 for a kind that names no list.
    int RecipientCount(RecipientKind kind) const;

    // Characters per line of a MIME message's plain-text part (TextPlainAgent::WrapText); 0, or a negative
    // width, leaves the text unwrapped. Not used by this class. No range check.
    void SetLineWidth(std::int32_t width) { lineWidth = width; }
    std::int32_t GetLineWidth() const { return lineWidth; }

    // Builds headerText afresh and finishes bodyText: ResetHeader, BuildHeader, FinishHeader, BuildBody,
    // each through its virtual slot. Afterwards headerText ends with an empty line and bodyText with CR LF.
    void Compose();

    // Compose for a caller that sends or writes the body in pieces (OpenBody) instead of reading bodyText:
    // ResetHeader, BuildHeader, FinishHeader, then PrepareBodyStream. headerText is then what Compose makes
    // of it, and OpenBody yields the bytes Compose would leave in bodyText.
    void ComposeForStreaming();
    // Readies the body for OpenBody. Here: BuildBody, the body then being bodyText. A message whose body
    // is made of files (MimeMessage) leaves them unread here.
    virtual void PrepareBodyStream();
    // A fresh source of the body readied by the last ComposeForStreaming (or Compose), from its first byte:
    // here bodyText, which must then stay unchanged while the source is read. May be called any number of
    // times; each source yields the same bytes as long as the files of the body do not change.
    virtual std::unique_ptr<BodySource> OpenBody() const;

    // headerText becomes empty.
    virtual void ResetHeader();
    // Appends From, To, Cc (only when there is a Cc recipient), Date, Message-ID, Subject and X-Mailer,
    // then every one of extraFields, folded as Subject is. Bcc recipients appear nowhere. The Date line
    // follows RFC 5322 section 3.3: `date`, set to the current time at the first composition when 0 and
    // kept for later ones. Message-ID (section 3.6.4) is `messageId`, made by MakeMessageId at the first
    // composition when empty and kept for later ones. So the same message composed again, to be sent again
    // (a new session, a retry), is the same message: the same header, byte for byte.
    // Display names of the sender ("name <address>") and of To and Cc recipients are written as
    // FormatDisplayName says: as held when that is safe, as a quoted-string when they hold a special such as
    // "," or "@", as RFC 2047 encoded words of `charset` when they hold anything beyond printable ASCII. A
    // subject or mailer name beyond printable ASCII becomes encoded words too. A bare sender address, and a
    // sender whose name can stand as it is, are written exactly as held.
    // Lines longer than 78 characters are folded (RFC 5322 section 2.2.3): Subject, X-Mailer and
    // extraFields at blanks,
    // From, To and Cc only after the comma between two mailboxes; never between a field name and the
    // first word of its value. Names and texts holding CR or LF are written encoded, so that they cannot
    // start a field of their own; addresses holding them are the caller's to refuse (SmtpClient does).
    virtual void BuildHeader();
    // Appends the empty line that ends the header block.
    virtual void FinishHeader();
    // Ends bodyText with CR LF unless it already ends so.
    virtual void BuildBody();
    // Appends `line` and CR LF to headerText, unchanged: no folding, no check for line breaks inside.
    virtual void AppendHeaderLine(std::string_view line);

    // Public on purpose: users of the message set and read these directly.
    std::string sender;
    std::string subject;
    std::string mailer = "Orvanta";
    std::string messageId;          // "<unique@domain>"; empty: made at the next composition
    std::string charset = "utf-8";  // of the subject, display names and text that are not ASCII
    // Whether the header may carry UTF-8 as it is (RFC 6532): only in a message that goes with SMTPUTF8
    // (RFC 6531), which SmtpClient says before it composes; elsewhere a header must be ASCII. What
    // BuildHeader writes is ASCII either way; a message that writes a header as it was given (WholeMessage)
    // writes its text beyond ASCII as encoded words while this is false.
    bool utf8Header = false;
    std::string headerText;
    std::time_t date = 0;  // the Date line's; 0: set by the next header composition, and kept
    std::string bodyText;
    std::int32_t lineWidth = 76;
    std::vector<Recipient> toList;
    std::vector<Recipient> ccList;
    std::vector<Recipient> bccList;
    // Further fields ("Reply-To: a@example.org"), each one unfolded line without its CR LF, folded at its
    // blanks when the header is composed (FoldHeaderField). The caller answers for their form, for not
    // repeating a field the header writes, and for a word too long to fold within 998 characters (RFC 5322
    // section 2.1.1); SmtpClient refuses one holding CR or LF.
    std::vector<std::string> extraFields;

protected:
    // The mailboxes of one recipient list as the header writes them: "name<address>" each, the name as
    // HeaderDisplayName gives it.
    std::vector<std::string> RecipientItems(RecipientKind kind) const;
    // A display name as the header shows it (FormatDisplayName with `charset`), blank before "<" included.
    std::string HeaderDisplayName(std::string_view displayName) const;
    // The sender as the From line shows it: as held, unless its display name must be quoted or encoded.
    std::string HeaderSender() const;

private:
    std::vector<Recipient>* ListOf(RecipientKind kind);
    const std::vector<Recipient>* ListOf(RecipientKind kind) const;
};

}  // namespace postrix
