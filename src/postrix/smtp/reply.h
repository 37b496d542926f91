// SmtpReply: one complete reply of an SMTP server (RFC 5321 section 4.2), as a value.
//
// A reply is one or more lines; every line but the last has "-" as its fourth character. The lines are
// kept as the server sent them, each without its line end (CR LF, or a bare LF), so nothing of what the
// server said is lost or reinterpreted; the code is read from the first line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postrix/smtp/enhancedcode.h"

namespace postrix {

struct SmtpReply {
    // The reply code as ScanReplyCode reads it from the first line; 0 when it begins with no number.
    int code = 0;
    // Every line of the reply, in order, without CR LF; the server's bytes as they came.
    std::vector<std::string> lines;
    // Its enhanced status code (RFC 3463, EnhancedCodeOf), kept by SmtpClient only on a session whose
    // server announced ENHANCEDSTATUSCODES in its reply to EHLO (RFC 2034 section 3): elsewhere "5.1.1" in
    // a text may be anything. FromLines leaves it empty.
    std::optional<EnhancedStatusCode> enhanced;

    // The reply of `lines`, its code read from the first one. Never fails: a line list that is no SMTP
    // reply gives code 0 (see HasReplyCode).
    static SmtpReply FromLines(std::vector<std::string> lines);

    // The lines joined by "\n", as SmtpClient::GetLastReplyText() shows a reply; empty for no lines.
    std::string Text() const;

    // True when the first line begins with three digits, the reply code of RFC 5321 section 4.2. A reply
    // without it is not SMTP at all (another protocol answering, or garbage), whatever number a "%d" scan
    // may still make of it.
    bool HasReplyCode() const;
};

// RFC 5321 section 4.2.1: a 4yz or 5yz code refuses what it answers, for now or for good.
constexpr bool IsRefusalCode(int code) { return code >= 400 && code <= 599; }
// A 5yz code: the same command will not succeed later either.
constexpr bool IsPermanentCode(int code) { return code >= 500 && code <= 599; }

// Reads the reply code the way a "%d" scan of the reply's first three characters does: leading white
// space skipped, an optional sign, then decimal digits up to the end of those three characters.
// Returns false (and leaves `code` alone) when no digit is there.
bool ScanReplyCode(std::string_view firstLine, int& code);

}  // namespace postrix
