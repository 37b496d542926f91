// The SASL mechanisms' responses byte for byte (against the examples their documents publish), the choice
// of mechanism from a server's offer and the "auth" setting, and the credentials no mechanism can carry.
#include "postrix/smtp/saslmechanisms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postrix/smtp/reply.h"

namespace postrix {
namespace {

std::vector<std::string> Texts(const std::vector<Secret>& responses) {
    std::vector<std::string> texts;
    for (const Secret& response : responses) texts.emplace_back(response.View());
    return texts;
}

TEST(SaslResponses, ExactBytesOfEveryMechanism) {
    struct Case {
        const char* what;
        AuthMechanism mechanism;
        SaslCredentials credentials;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // RFC 4616 section 4 credentials, with no authorization identity: NUL user NUL password.
        {"PLAIN", AuthMechanism::Plain, {"tim", "tanstaaftanstaaf", "", 0}, {"AHRpbQB0YW5zdGFhZnRhbnN0YWFm"}},
        {"LOGIN: the user, then the password",
         AuthMechanism::Login,
         {"tim", "tanstaaftanstaaf", "", 0},
         {"dGlt", "dGFuc3RhYWZ0YW5zdGFhZg=="}},
        // The example of the providers' XOAUTH2 documentation.
        {"XOAUTH2",
         AuthMechanism::XOAuth2,
         {"someuser@example.com", "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg", "smtp.example.com", 587},
         {"dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSFJoZG1semRHRXVZ"
          "Mjl0Q2cBAQ=="}},
        // RFC 7628 section 4.1.
        {"OAUTHBEARER",
         AuthMechanism::OAuthBearer,
         {"user@example.com", "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==", "server.example.com", 143},
         {"bixhPXVzZXJAZXhhbXBsZS5jb20sAWhvc3Q9c2VydmVyLmV4YW1wbGUuY29tAXBvcnQ9MTQzAWF1dGg9QmVhcmVyIHZGOWRmdDRxbVRj"
          "Mk52YjNSbGNrQmhiSFJoZG1semRHRXVZMjl0Q2c9PQEB"}},
        // "=" and "," in the user name would break the GS2 header: written =3D and =2C (RFC 5801 section 4).
        {"OAUTHBEARER user escaped",
         AuthMechanism::OAuthBearer,
         {"a=b,c", "t", "h", 587},
         {"bixhPWE9M0RiPTJDYywBaG9zdD1oAXBvcnQ9NTg3AWF1dGg9QmVhcmVyIHQBAQ=="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SaslCredentialProblem(c.mechanism, c.credentials), "");
        EXPECT_EQ(Texts(SaslResponses(c.mechanism, c.credentials)), c.expected);
    }
}

TEST(SaslResponses, HowEachMechanismStartsAndEnds) {
    struct Case {
        AuthMechanism mechanism;
        const char* name;
        bool initialResponse;
        const char* extraChallengeResponse;
    };
    const Case cases[] = {
        {AuthMechanism::Plain, "PLAIN", true, "*"},  // a further challenge: cancel (RFC 4954 section 4)
        {AuthMechanism::Login, "LOGIN", false, "*"},
        {AuthMechanism::XOAuth2, "XOAUTH2", true, ""},  // the error challenge is answered with an empty line
        {AuthMechanism::OAuthBearer, "OAUTHBEARER", true, "AQ=="},  // ... with a lone ^A (RFC 7628 section 3.2.3)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AuthMechanismName(c.mechanism), c.name);
        EXPECT_EQ(SendsInitialResponse(c.mechanism), c.initialResponse);
        EXPECT_EQ(ExtraChallengeResponse(c.mechanism), c.extraChallengeResponse);
    }
}

TEST(AuthChoice, SettingValues) {
    struct Case {
        const char* text;
        std::optional<AuthChoice> expected;
    };
    const Case cases[] = {
        {"auto", AuthChoice::Auto},   {"AUTO", AuthChoice::Auto},       {"plain", AuthChoice::Plain},
        {"Login", AuthChoice::Login}, {"xoauth2", AuthChoice::XOAuth2}, {"OAuthBearer", AuthChoice::OAuthBearer},
        {"", std::nullopt},           {"cram-md5", std::nullopt},       {"plain ", std::nullopt},
        {"xoauth", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseAuthChoice(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(AuthChoice, MechanismForAServersOffer) {
    using M = AuthMechanism;
    struct Case {
        std::vector<std::string> offered;
        AuthChoice choice;
        std::optional<M> expected;
    };
    const Case cases[] = {
        {{"LOGIN", "PLAIN"}, AuthChoice::Auto, M::Plain},  // PLAIN preferred whatever the order
        {{"login", "cram-md5"}, AuthChoice::Auto, M::Login},
        {{"CRAM-MD5"}, AuthChoice::Auto, std::nullopt},
        {{}, AuthChoice::Auto, std::nullopt},
        {{"XOAUTH2", "OAUTHBEARER"}, AuthChoice::Auto, std::nullopt},  // a token mechanism only when named
        {{"PLAIN", "LOGIN"}, AuthChoice::Login, M::Login},
        {{"PLAIN"}, AuthChoice::Login, std::nullopt},  // a named one is used only when offered
        {{"PLAIN", "xoauth2"}, AuthChoice::XOAuth2, M::XOAuth2},
        {{"OAUTHBEARER"}, AuthChoice::OAuthBearer, M::OAuthBearer},
        {{"XOAUTH2"}, AuthChoice::OAuthBearer, std::nullopt},
        {{"PLAINX"}, AuthChoice::Plain, std::nullopt},
        {{"XOAUTH2", "OAUTHBEARER", "PLAIN"}, AuthChoice::AnyOAuth, M::OAuthBearer},  // the standard one first
        {{"PLAIN", "xoauth2"}, AuthChoice::AnyOAuth, M::XOAuth2},
        {{"PLAIN", "LOGIN"}, AuthChoice::AnyOAuth, std::nullopt},  // never a token as a password
    };
    for (const Case& c : cases) {
        std::string offer;
        for (const std::string& name : c.offered) offer += name + " ";
        EXPECT_EQ(ChooseAuthMechanism(c.offered, c.choice), c.expected) << "offer: " << offer;
    }
}

TEST(SaslCredentialProblem, WhatNoMechanismCanCarry) {
    using M = AuthMechanism;
    const std::string nul("a\0b", 3);
    const std::string longest(kMaxSaslLine, 'x');
    struct Case {
        M mechanism;
        SaslCredentials credentials;
        const char* problemStart;  // "" when the credentials are fine
    };
    const Case cases[] = {
        {M::Plain, {"", "pw", "", 0}, "the user name is empty"},
        {M::Login, {"u", "", "", 0}, "the password is empty"},
        {M::Plain, {nul, "pw", "", 0}, "the user name holds a NUL byte"},
        {M::Plain, {"u", nul, "", 0}, "the password holds a NUL byte"},
        {M::Login, {"u", nul, "", 0}, ""},  // each field goes on its own: any byte will do
        {M::XOAuth2, {"u", "to\x01ken", "", 0}, "the password holds a ^A (0x01) byte"},
        {M::OAuthBearer, {"u\x01", "token", "h", 1}, "the user name holds a ^A"},
        {M::OAuthBearer, {"u", "token", "h\x01", 1}, "the server name holds a ^A"},
        {M::XOAuth2, {"u", "token", "h\x01", 1}, ""},  // XOAUTH2 does not send the host
        {M::Plain, {"u", longest, "", 0}, "the user name and password are too long for PLAIN"},
        {M::Login, {"u", longest, "", 0}, "the user name and password are too long for LOGIN"},
    };
    for (const Case& c : cases) {
        const std::string problem = SaslCredentialProblem(c.mechanism, c.credentials);
        EXPECT_TRUE(problem.starts_with(c.problemStart)) << AuthMechanismName(c.mechanism) << ": " << problem;
        EXPECT_EQ(problem.empty(), std::string(c.problemStart).empty()) << problem;
    }
}

TEST(SaslCredentialProblem, LongestResponseThatFitsALine) {
    // 12288 bytes with CR LF leave 12286 characters of base64: 3071 whole groups of 4 (12284 characters),
    // for 9213 bytes; one byte more takes a 3072nd group and 12290 bytes in all.
    const std::string fits(9213, 'x');
    const std::string over(9214, 'x');
    EXPECT_EQ(SaslCredentialProblem(AuthMechanism::Login, {"u", fits, "", 0}), "");
    EXPECT_NE(SaslCredentialProblem(AuthMechanism::Login, {"u", over, "", 0}), "");
    EXPECT_EQ(SaslResponses(AuthMechanism::Login, {"u", fits, "", 0})[1].Size(), 12284u);
}

TEST(Challenge, TextAndDecoding) {
    struct Case {
        std::vector<std::string> lines;  // of the 334 reply
        const char* text;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {{"334 VXNlcm5hbWU6"}, "VXNlcm5hbWU6", "Username:"},
        {{"334 "}, "", std::nullopt},
        {{"334"}, "", std::nullopt},
        // A challenge spread over lines is one text again.
        {{"334-eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2",
          "334 NvcGUiOiJodHRwczovL21haWwuZ29vZ2xlLmNvbS8ifQ=="},
         "eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJodHRwczovL21haWwuZ29vZ2xlLmNvbS8ifQ==",
         R"({"status":"401","schemes":"bearer","scope":"https://mail.google.com/"})"},
        {{"334 not base64!"}, "not base64!", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.front());
        const std::string text = ChallengeText(SmtpReply::FromLines(c.lines));
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(DecodeChallenge(text), c.decoded);
    }
}

}  // namespace
}  // namespace postrix
