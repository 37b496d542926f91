// The envelope of a message as SMTP commands (RFC 5321 section 4.1.1.2 and 4.1.1.3): the MAIL and RCPT
// lines exactly as SmtpClient sends them, and the check that keeps a caller's address from writing
// commands of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace postrix {

class MailMessage;

// "MAIL From: <sender>" CR LF, with " SIZE=<size>" before the CR LF when a size is given (RFC 1870
// section 4), then " BODY=8BITMIME" with `eightBit` (RFC 6152 section 2), then " SMTPUTF8" with
// `smtpUtf8` (RFC 6531 section 3.4), then `dsnParameters` as given (DsnMailParameters,
// postrix/smtp/dsn.h). `envelopeSender` is the address alone (EnvelopeAddress of the message's sender)
// and must hold no line break (see EnvelopeProblem).
std::string MailCommand(std::string_view envelopeSender, std::optional<std::uint64_t> size = std::nullopt,
                        bool eightBit = false, bool smtpUtf8 = false, std::string_view dsnParameters = {});

// "RCPT TO: <address>" CR LF, `dsnParameters` (DsnRcptParameters) as given before the CR LF. `address`
// must hold no line break (see EnvelopeProblem).
std::string RcptCommand(std::string_view address, std::string_view dsnParameters = {});

// The addresses that get an RCPT, in the order sent: To, then Cc, then Bcc, each in list order.
std::vector<std::string> EnvelopeRecipients(const MailMessage& message);

// Why the envelope of `message` cannot be sent, or "" when it can: the envelope sender (the address of
// "name <address>", else the sender as it stands; empty is the null reverse-path and passes) or a recipient
// address breaks the address rule of postrix/mail/address.h: a line break or other control character or a
// blank would end its command line early and start another, "<" or ">" would end the path, and an address
// over 254 bytes makes a path longer than RFC 5321 allows. The text names which and shows it (see
// DetailText).
std::string EnvelopeProblem(const MailMessage& message);

}  // namespace postrix
