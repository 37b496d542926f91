// Enhanced mail system status codes (RFC 3463) as SMTP servers put them in their replies (RFC 2034):
// "550 5.1.1 no such user" says, beside its reply code, class 5 (permanent), subject 1 (addressing) and
// detail 1 (bad destination mailbox).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace postrix {

struct SmtpReply;

struct EnhancedStatusCode {
    int statusClass = 0;  // 2, 4 or 5
    int subject = 0;      // 0 to 999
    int detail = 0;       // 0 to 999

    // "5.1.1": each number in decimal, without leading zeros.
    std::string Text() const;
    friend bool operator==(const EnhancedStatusCode&, const EnhancedStatusCode&) = default;
};

// The enhanced code at the start of the text of one reply line, that is after its reply code and the
// separator ("-" or " "): class "." subject "." detail (RFC 3463 section 2: class 2, 4 or 5, subject and
// detail one to three digits), followed by a space or the end of the line. `replyCode` is the reply's code:
// RFC 3463 section 2 wants the class to match its first digit, and a code whose class does not is no
// enhanced code of this reply. Nothing for any other line.
std::optional<EnhancedStatusCode> ParseEnhancedCode(std::string_view line, int replyCode);

// The reply's enhanced code: that of its first line that carries one (RFC 2034 section 4 puts one on every
// line; some servers leave the first line without). Nothing for a reply that is no SMTP reply
// (SmtpReply::HasReplyCode) or whose lines carry none.
std::optional<EnhancedStatusCode> EnhancedCodeOf(const SmtpReply& reply);

}  // namespace postrix
