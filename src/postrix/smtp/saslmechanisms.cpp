#include "postrix/smtp/saslmechanisms.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "postrix/codec/base64.h"
#include "postrix/text/asciitext.h"

namespace postrix {
namespace {

struct MechanismRow {
    AuthMechanism mechanism;
    AuthChoice choice;
    std::string_view name;           // in EHLO and in the AUTH command
    std::string_view setting;        // the settings value that names it
    bool initialResponse;            // first response sent with the AUTH command
    std::string_view extraResponse;  // answer to a 334 after the last response
};

// The one table of mechanisms. Auto prefers the rows in this order among those marked below.
constexpr std::array<MechanismRow, 4> kMechanisms{{
    {AuthMechanism::Plain, AuthChoice::Plain, "PLAIN", "plain", true, "*"},
    {AuthMechanism::Login, AuthChoice::Login, "LOGIN", "login", false, "*"},
    // RFC 7628 section 3.2.3 wants a lone ^A; the providers' XOAUTH2 wants an empty line.
    {AuthMechanism::XOAuth2, AuthChoice::XOAuth2, "XOAUTH2", "xoauth2", true, ""},
    {AuthMechanism::OAuthBearer, AuthChoice::OAuthBearer, "OAUTHBEARER", "oauthbearer", true, "AQ=="},
}};

// The mechanisms "auto" may pick, best first. OAuth ones are never among them: their secret is a token,
// and sending a password as a token (or a token as a password) only earns a refusal.
constexpr std::array<AuthMechanism, 2> kAutoOrder{AuthMechanism::Plain, AuthMechanism::Login};
// The mechanisms AnyOAuth may pick, best first.
constexpr std::array<AuthMechanism, 2> kOAuthOrder{AuthMechanism::OAuthBearer, AuthMechanism::XOAuth2};

const MechanismRow& RowOf(AuthMechanism mechanism) {
    for (const MechanismRow& row : kMechanisms) {
        if (row.mechanism == mechanism) return row;
    }
    return kMechanisms[0];
}

bool Offers(const std::vector<std::string>& offered, std::string_view name) {
    for (const std::string& item : offered) {
        if (EqualsIgnoringCase(item, name)) return true;
    }
    return false;
}

// RFC 5801 section 4 saslname: "," and "=" would end or confuse the GS2 header field, so they are written
// "=2C" and "=3D".
std::string SaslName(std::string_view user) {
    std::string name;
    for (const char c : user) {
        if (c == ',') {
            name += "=2C";
        } else if (c == '=') {
            name += "=3D";
        } else {
            name += c;
        }
    }
    return name;
}

// The mechanism's message before base64, in one wiped buffer.
Secret Message(AuthMechanism mechanism, const SaslCredentials& credentials) {
    Secret message;
    switch (mechanism) {
    case AuthMechanism::Plain:
        message.Append('\0');
        message.Append(credentials.user);
        message.Append('\0');
        message.Append(credentials.secret);
        break;
    case AuthMechanism::Login: message.Append(credentials.secret); break;
    case AuthMechanism::XOAuth2:
        message.Append("user=");
        message.Append(credentials.user);
        message.Append(
            "\x01"
            "auth=Bearer ");
        message.Append(credentials.secret);
        message.Append("\x01\x01");
        break;
    case AuthMechanism::OAuthBearer:
        message.Append("n,a=" + SaslName(credentials.user) +
                       ",\x01"
                       "host=");
        message.Append(credentials.host);
        message.Append(
            "\x01"
            "port=" +
            std::to_string(credentials.port) +
            "\x01"
            "auth=Bearer ");
        message.Append(credentials.secret);
        message.Append("\x01\x01");
        break;
    }
    return message;
}

Secret Encoded(std::string_view bytes) {
    Secret encoded;
    char* out = encoded.Grow(Base64::EncodedLength(bytes.size()));
    Base64::EncodeTo(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
    return encoded;
}

}  // namespace

std::optional<AuthChoice> ParseAuthChoice(std::string_view text) {
    if (EqualsIgnoringCase(text, "auto")) return AuthChoice::Auto;
    for (const MechanismRow& row : kMechanisms) {
        if (EqualsIgnoringCase(text, row.setting)) return row.choice;
    }
    return std::nullopt;
}

std::string_view AuthMechanismName(AuthMechanism mechanism) { return RowOf(mechanism).name; }

std::optional<AuthMechanism> ChooseAuthMechanism(const std::vector<std::string>& offered, AuthChoice choice) {
    if (choice == AuthChoice::Auto || choice == AuthChoice::AnyOAuth) {
        for (const AuthMechanism mechanism : choice == AuthChoice::Auto ? kAutoOrder : kOAuthOrder) {
            if (Offers(offered, RowOf(mechanism).name)) return mechanism;
        }
        return std::nullopt;
    }
    for (const MechanismRow& row : kMechanisms) {
        if (row.choice == choice) {
            if (Offers(offered, row.name)) return row.mechanism;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool SendsInitialResponse(AuthMechanism mechanism) { return RowOf(mechanism).initialResponse; }

std::string_view ExtraChallengeResponse(AuthMechanism mechanism) { return RowOf(mechanism).extraResponse; }

std::string SaslCredentialProblem(AuthMechanism mechanism, const SaslCredentials& credentials) {
    const std::string name(RowOf(mechanism).name);
    if (credentials.user.empty()) return "the user name is empty";
    if (credentials.secret.empty()) return "the password is empty";
    // A field separator inside a field would end it early and shift what the server reads. LOGIN sends
    // each field on its own, so it has none.
    struct Field {
        std::string_view what;
        std::string_view text;
    };
    const Field fields[] = {{"the user name", credentials.user},
                            {"the password", credentials.secret},
                            {"the server name", mechanism == AuthMechanism::OAuthBearer ? credentials.host : ""}};
    if (mechanism != AuthMechanism::Login) {
        const char separator = mechanism == AuthMechanism::Plain ? '\0' : '\x01';
        for (const Field& field : fields) {
            if (field.text.find(separator) != std::string_view::npos) {
                return std::string(field.what) + " holds " + (separator == '\0' ? "a NUL byte" : "a ^A (0x01) byte") +
                       ", which " + name + " cannot carry";
            }
        }
    }
    // The longest response, as it goes on a line of its own with CR LF.
    const std::size_t longest = mechanism == AuthMechanism::Login
                                    ? std::max(credentials.user.size(), credentials.secret.size())
                                    : Message(mechanism, credentials).Size();
    if (Base64::EncodedLength(longest) + 2 > kMaxSaslLine) {
        return "the user name and password are too long for " + name + " (a response line holds at most " +
               std::to_string(kMaxSaslLine) + " bytes once encoded)";
    }
    return "";
}

std::vector<Secret> SaslResponses(AuthMechanism mechanism, const SaslCredentials& credentials) {
    std::vector<Secret> responses;
    if (mechanism == AuthMechanism::Login) responses.push_back(Encoded(credentials.user));
    const Secret message = Message(mechanism, credentials);
    responses.push_back(Encoded(message.View()));
    return responses;
}

std::string ChallengeText(const SmtpReply& reply) {
    std::string challenge;
    for (const std::string& line : reply.lines) {
        if (line.size() > 4) challenge.append(line, 4);
    }
    return challenge;
}

std::optional<std::string> DecodeChallenge(std::string_view challenge) {
    if (challenge.empty()) return std::nullopt;
    const std::string text(challenge);  // Decode reads up to a NUL
    if (text.find('\0') != std::string::npos) return std::nullopt;
    std::string bytes(text.size() + 1, '\0');
    Base64 codec;
    const std::int32_t decoded = codec.Decode(text.c_str(), reinterpret_cast<unsigned char*>(bytes.data()));
    if (decoded <= 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(decoded));
    return bytes;
}

}  // namespace postrix
