// Delivery status notifications (RFC 3461): what a sender asks of the servers on the way, and the
// parameters of MAIL and RCPT that say it.
//
//   MAIL FROM:<s> RET=FULL|HDRS ENVID=<id>         (section 4.3, 4.4)
//   RCPT TO:<r> NOTIFY=NEVER|SUCCESS,FAILURE,DELAY ORCPT=rfc822;<r>   (section 4.1, 4.2)
//
// The values are xtext (postrix/codec/xtext.h). SmtpClient sends them only when the server offers DSN in
// its reply to EHLO; a request it cannot send is not an error (see SmtpClient::SetDsn).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace postrix {

// Which notifications to ask for; all false is NOTIFY=NEVER.
struct DsnNotify {
    bool success = false;
    bool failure = false;
    bool delay = false;

    bool operator==(const DsnNotify&) const = default;
};

// How much of the message a notification of failure returns (RET).
enum class DsnReturn { Full, Headers };

// What a sender asks for; each part absent leaves the server's default (RFC 3461 sections 4.1 and 4.3).
struct DsnRequest {
    std::optional<DsnNotify> notify;
    std::optional<DsnReturn> ret;

    // True when anything is asked for.
    bool Requested() const { return notify.has_value() || ret.has_value(); }
    bool operator==(const DsnRequest&) const = default;
};

// A NOTIFY value as people write it: "never", or a comma-separated list of "success", "failure" and
// "delay" (any letter case, blanks around each word allowed, each word at most once). Nothing, with
// `problem` saying what is wrong ("\"never\" goes alone", "unknown word \"sucess\""), for anything else,
// the empty text included. Pure.
std::optional<DsnNotify> ParseDsnNotify(std::string_view text, std::string& problem);

// "full" or "hdrs" (any letter case); nothing for anything else. Pure.
std::optional<DsnReturn> ParseDsnReturn(std::string_view text);

// The ENVID of a message with Message-ID `messageId` ("<id@host>"): the text between the angle
// brackets (the whole text when there are none). Empty when that is empty or longer than the 100
// characters RFC 3461 section 4.4 allows, so that no ENVID is sent rather than one the server refuses.
std::string EnvelopeIdOf(std::string_view messageId);

// The DSN parameters of MAIL, each after a blank: " RET=FULL" or " RET=HDRS" when `request` says, then
// " ENVID=<xtext of envelopeId>" when `envelopeId` is not empty. Empty when `request` asks for nothing.
// Pure.
std::string DsnMailParameters(const DsnRequest& request, std::string_view envelopeId);

// The DSN parameters of the RCPT of `address`, each after a blank: " NOTIFY=..." when `request` says
// (NEVER, or the words asked for in the order SUCCESS, FAILURE, DELAY), then the original recipient,
// " ORCPT=rfc822;<xtext of address>" for an ASCII address and " ORCPT=utf-8;<utf-8-addr-xtext>" for an
// internationalised one (RFC 6533 section 3). Empty when `request` asks for nothing. Pure.
std::string DsnRcptParameters(const DsnRequest& request, std::string_view address);

}  // namespace postrix
