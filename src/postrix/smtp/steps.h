// The steps of an SMTP session and what each expects of the server, in one table: the name a failure
// detail gives the step, how long its reply may take, the reply code that lets the dialogue go on
// (RFC 5321 section 4.3.2), and the text that follows the code read when another came
// ("550:SMTP server error").
#pragma once

#include <array>
#include <chrono>
#include <cstddef>

#include "postrix/smtp/timeouts.h"

namespace postrix {

enum class SmtpStep {
    Greeting,    // the server's first reply
    Helo,        // HELO
    Ehlo,        // EHLO
    StartTls,    // STARTTLS (RFC 3207)
    Auth,        // AUTH or a response to a challenge, answered with success (RFC 4954)
    AuthPrompt,  // AUTH or a response that the mechanism follows with another, answered with a challenge
    Mail,        // MAIL
    Rcpt,        // RCPT
    Data,        // DATA
    Content,     // the message data itself; never answered on its own
    DataEnd,     // the end of data, "."
    Quit,        // QUIT
};

struct SmtpStepRow {
    SmtpStep step;
    const char* name;                               // in failure details: "no reply to MAIL ..."
    std::chrono::milliseconds SmtpTimeouts::*wait;  // the time its reply may take
    int expected;                                   // the reply code that lets the dialogue go on
    bool forwarding;                                // 251 and 252 go on too (RFC 5321 section 4.2.2)
    const char* refusal;                            // lastError after the code read: "550:SMTP server error"
};

// One row per step, in the order of SmtpStep.
inline constexpr std::array<SmtpStepRow, 12> kSmtpSteps{{
    {SmtpStep::Greeting, "the greeting", &SmtpTimeouts::greeting, 220, false, "SMTP server not available"},
    {SmtpStep::Helo, "HELO", &SmtpTimeouts::helo, 250, false, "SMTP server error"},
    // RFC 5321 gives EHLO and STARTTLS no time of their own; they are answered as quickly as HELO.
    {SmtpStep::Ehlo, "EHLO", &SmtpTimeouts::helo, 250, false, "SMTP server error"},
    {SmtpStep::StartTls, "STARTTLS", &SmtpTimeouts::helo, 220, false, "TLS not available"},
    // Nor AUTH, whose checks may take the server a while, but not longer than the others.
    {SmtpStep::Auth, "AUTH", &SmtpTimeouts::helo, 235, false, "SMTP authentication failed"},
    {SmtpStep::AuthPrompt, "AUTH", &SmtpTimeouts::helo, 334, false, "SMTP authentication failed"},
    {SmtpStep::Mail, "MAIL", &SmtpTimeouts::mail, 250, false, "SMTP server error"},
    {SmtpStep::Rcpt, "RCPT", &SmtpTimeouts::rcpt, 250, true, "SMTP server error"},
    {SmtpStep::Data, "DATA", &SmtpTimeouts::data, 354, false, "SMTP server not ready for data"},
    {SmtpStep::Content, "the message data", &SmtpTimeouts::dataEnd, 250, false, "SMTP server error"},
    {SmtpStep::DataEnd, "the end of data", &SmtpTimeouts::dataEnd, 250, false, "SMTP server error"},
    {SmtpStep::Quit, "QUIT", &SmtpTimeouts::quit, 221, false, "SMTP server didn't terminate session"},
}};

constexpr bool StepTableInOrder() {
    for (std::size_t i = 0; i < kSmtpSteps.size(); ++i) {
        if (static_cast<std::size_t>(kSmtpSteps[i].step) != i) return false;
    }
    return true;
}
static_assert(StepTableInOrder(), "kSmtpSteps must hold one row per SmtpStep, in its order");
static_assert(static_cast<std::size_t>(SmtpStep::Quit) + 1 == kSmtpSteps.size(), "a SmtpStep without a row");

constexpr const SmtpStepRow& StepRow(SmtpStep step) { return kSmtpSteps[static_cast<std::size_t>(step)]; }

// True when `code` lets the dialogue go on after `step`.
constexpr bool StepAccepts(SmtpStep step, int code) {
    const SmtpStepRow& row = StepRow(step);
    return code == row.expected || (row.forwarding && (code == 251 || code == 252));
}

}  // namespace postrix
