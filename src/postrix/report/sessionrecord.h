// What one SMTP session of a run showed, kept after the client is gone for --report=json and --probe:
// the message's identity and size, the TLS facts, each recipient's answer, the session's facts (greeting,
// reply to the end of data, timings, round trips) and what the server offers. Every server text in it is
// as the client kept it: with any quoted form of a login secret shown as "(hidden)" (SecretScrub).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "postrix/mail/mailmessage.h"
#include "postrix/smtp/client.h"

namespace postrix {

struct RecipientRecord {
    RecipientKind kind = RecipientKind::To;
    RecipientReply reply;
};

struct SessionRecord {
    // The message; empty and none for a probe.
    std::string messageId;              // the Message-ID field's value, "<...>"
    std::optional<std::uint64_t> size;  // the octets after the 354 (DataSize)
    // TLS, when a handshake succeeded (also when the session failed after it).
    std::optional<TlsSessionInfo> tls;
    std::vector<RecipientRecord> recipients;  // in the order of the RCPT commands
    SessionFacts facts;
    // What the server offers in its last reply to EHLO (after STARTTLS, the one over TLS).
    EhloExtensions extensions;
    // Logging in: asked for by the settings; the mechanism of the AUTH exchange begun; whether the server
    // took the login (the session then opened).
    bool loginAsked = false;
    std::optional<AuthMechanism> loginMechanism;
    bool loggedIn = false;
};

// The record of `client`'s last session, with `message` (composed) when one was sent over it, nullptr
// for a probe. `connected` is what Connect returned.
SessionRecord RecordSession(const SmtpClient& client, const MailMessage* message, bool loginAsked, bool connected);

}  // namespace postrix
