// A message given whole, header and body as another program wrote them (the sendmail interface): sent as
// it is, apart from the few header fix-ups a submission needs (RFC 6409 section 8) and the removal of Bcc.
//
// The texts here have CR LF line ends (RFC 5322 section 2.1); the caller makes them so before.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "postrix/mail/mailmessage.h"

namespace postrix {

// The text up to a line that holds only "." (its line end LF or CR LF), which ends the input of a
// sendmail-like program unless it is told otherwise (-i); the whole text when there is no such line.
// The line itself and everything after it are dropped.
std::string_view UpToLoneDot(std::string_view text);

// A whole message split at its header's end.
struct MessageParts {
    std::string header;  // every header line with its CR LF; no empty line at the end
    std::string body;    // as given, after the empty line that ended the header
};

// Splits `text` (CR LF line ends) into header and body. A first line that begins "From " is an mbox
// separator (mail(1) and scripts that copy mailboxes write one), no part of the message, and is dropped as
// sendmail drops it. The header is every line from there that is a
// field ("name:", the name printable ASCII without blanks or ":", RFC 5322 section 2.2) or continues one
// (starts with a blank), up to the first empty line, which belongs to neither part. A line that is neither
// ends the header too and begins the body: a text without a header is all body. A last header line
// without a line end gets one.
MessageParts SplitMessage(std::string_view text);

// The values of every field of `header` named `name` (any letter case), in order, each unfolded: line
// breaks inside the value are dropped (RFC 5322 section 2.2.3) and blanks at both ends trimmed.
std::vector<std::string> FieldValues(std::string_view header, std::string_view name);

// The addresses of an address-list field value (RFC 5322 section 3.4), as they go into an SMTP envelope:
// "Name <a@b>" gives "a@b", a bare address itself; comments "( )" are dropped, quoted strings keep their
// commas, a group "name: a@b, c@d;" gives its members. Empty items (",,", an empty group) give nothing.
// Never fails; whether an address is usable is the caller's question.
std::vector<std::string> ListAddresses(std::string_view value);

// What FixUpHeader adds or changes.
struct HeaderFixUps {
    std::string from;          // the From value to add when the header has none; empty: add none
    bool replaceFrom = false;  // with `from` set, every From field is replaced by it
    std::string date;          // the Date value to add when the header has none; empty: add none
    std::string messageId;     // the Message-ID value to add when the header has none; empty: add none
};

// `header` with every Bcc and Resent-Bcc field removed (their recipients must not see each other, RFC 5322
// sections 3.6.3 and 3.6.6), the From fields replaced when fixUps.replaceFrom says so, and then, at its end, a From, Date and
// Message-ID field for each of those the header lacks (field names compared in any letter case). Every
// other line stays exactly as it was, in its place. The values added are written as given: the caller
// answers for their form, and for their holding no line break.
std::string FixUpHeader(std::string_view header, const HeaderFixUps& fixUps);

// `header` (as SplitMessage makes one) fit for a message that goes without SMTPUTF8, whose header must be
// ASCII (RFC 6532 section 3 allows UTF-8 in a header only there): in the unstructured fields (Subject,
// Comments and every X- field) and in the display names of the address fields (From, Sender, Reply-To,
// To, Cc and their Resent- forms; a phrase before "<address>", a group's name, or a comment after a bare
// address), text beyond ASCII becomes RFC 2047 encoded words, of "utf-8" when it is UTF-8 and else of
// "unknown-8bit" (RFC 1428), and the field is folded again (RFC 5322 section 2.2.3). Everything else
// stays exactly as it was: ASCII fields, addresses, other fields even when they hold bytes beyond ASCII.
// Never fails.
std::string HeaderInEncodedWords(std::string_view header);

// A message whose header and body are given (SplitMessage, FixUpHeader): Compose writes the header as held
// and the empty line after it, and the body without the CR LF of its last line, which the end of the data
// supplies: the server receives the body exactly as given, a last line without a line end getting one.
// The header goes as held when utf8Header says the message may carry UTF-8 there (MailMessage), else as
// HeaderInEncodedWords makes it. The recipients and the sender set on the MailMessage are those of the
// envelope alone; none of them is written into the header.
class WholeMessage : public MailMessage {
public:
    WholeMessage(std::string header, std::string body);
    // The header and body as given: with the empty line between them, the bytes that follow DATA.
    const std::string& Header() const { return header_; }
    const std::string& Body() const { return body_; }

    void BuildHeader() override;
    void BuildBody() override;

private:
    std::string header_;
    std::string body_;
};

}  // namespace postrix
