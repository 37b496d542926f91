// The SASL mechanisms postrix logs in with (SMTP AUTH, RFC 4954) and what each sends, as pure functions:
// no I/O, so every byte of every exchange can be checked on its own.
//
//   PLAIN        RFC 4616: one response, base64 of NUL user NUL password (no authorization identity).
//   LOGIN        the widely deployed two-step form: base64 of the user, then of the password, each
//                answering one 334 prompt (whatever the prompt says).
//   XOAUTH2      the form the large providers document: base64 of
//                "user=" user ^A "auth=Bearer " token ^A ^A.
//   OAUTHBEARER  RFC 7628 section 3.1: base64 of the GS2 header "n,a=" user "," and then
//                ^A "host=" host ^A "port=" port ^A "auth=Bearer " token ^A ^A.
//
// Responses that carry a password or token come back as Secret, so they are wiped when dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postrix/smtp/reply.h"
#include "postrix/sys/secret.h"

namespace postrix {

enum class AuthMechanism { Plain, Login, XOAuth2, OAuthBearer };

// The settings value "auth": which mechanism to use.
enum class AuthChoice {
    Auto,  // PLAIN if the server offers it, else LOGIN; never an OAuth mechanism, whose secret is a token
    Plain,
    Login,
    XOAuth2,
    OAuthBearer,
    // OAUTHBEARER if the server offers it (RFC 7628, the standard), else XOAUTH2: for a secret known to be an
    // OAuth2 access token. Not a settings value: the program picks it when it holds a token of its own.
    AnyOAuth,
};

// "auto", "plain", "login", "xoauth2" or "oauthbearer", in any letter case; nothing for anything else.
std::optional<AuthChoice> ParseAuthChoice(std::string_view text);

// The mechanism's name as it appears in EHLO and in the AUTH command, e.g. "PLAIN".
std::string_view AuthMechanismName(AuthMechanism mechanism);

// The mechanism to use, given the names the server listed after AUTH in its EHLO reply (any letter case)
// and the user's choice; nothing when the server offers none that the choice allows. A named mechanism is
// used only when it is offered.
std::optional<AuthMechanism> ChooseAuthMechanism(const std::vector<std::string>& offered, AuthChoice choice);

// What a client needs to answer a mechanism's prompts.
struct SaslCredentials {
    std::string_view user;
    std::string_view secret;  // password, or OAuth2 access token
    std::string_view host;    // the server name as connected to (OAUTHBEARER only)
    int port = 0;             // the port connected to (OAUTHBEARER only)
};

// Longest response line a server must accept (RFC 4954 section 4: 12288 octets with its CR LF).
inline constexpr std::size_t kMaxSaslLine = 12288;
// Longest AUTH command line, initial response included (RFC 5321 section 4.5.3.1.4: 512 octets with CR LF);
// a longer initial response is sent after an empty 334 instead (RFC 4954 section 4).
inline constexpr std::size_t kMaxAuthCommandLine = 512;

// Why these credentials cannot be sent with `mechanism`, or "" when they can: an empty user name or
// secret; a NUL (PLAIN) or ^A (XOAUTH2, OAUTHBEARER) that would end a field early; a response longer
// than kMaxSaslLine. The text never quotes the secret.
std::string SaslCredentialProblem(AuthMechanism mechanism, const SaslCredentials& credentials);

// The responses the client sends, in order, each base64 without CR LF. PLAIN, XOAUTH2 and OAUTHBEARER have
// one (sent as the initial response when it fits, RFC 4954 section 4); LOGIN has two, the user and the
// password, each answering a 334 prompt. Call only when SaslCredentialProblem gave "".
std::vector<Secret> SaslResponses(AuthMechanism mechanism, const SaslCredentials& credentials);

// True when the first response goes with the AUTH command itself (PLAIN and the OAuth mechanisms);
// LOGIN waits for the server's first prompt.
bool SendsInitialResponse(AuthMechanism mechanism);

// What to answer a 334 that comes when the client has nothing left to send. For XOAUTH2 and OAUTHBEARER
// that is the server's error report (RFC 7628 section 3.2.3), answered with the empty response the
// mechanism requires ("" and base64 of ^A, "AQ=="), after which the server sends its final refusal. For
// PLAIN and LOGIN it can only be a server out of step, and "*" cancels the exchange (RFC 4954 section 4).
std::string_view ExtraChallengeResponse(AuthMechanism mechanism);

// The base64 text of a 334 reply: the text after "334 " or "334-" of every line, joined without
// separators.
std::string ChallengeText(const SmtpReply& reply);

// The challenge decoded from base64; nothing when it is not valid base64 or is empty. Servers' challenges
// are not secret (LOGIN's prompts, an OAuth error report).
std::optional<std::string> DecodeChallenge(std::string_view challenge);

}  // namespace postrix
