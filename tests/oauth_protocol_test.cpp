// The OAuth2 texts: provider endpoints, percent and form encoding, PKCE, the authorization URL, and the
// documents that come back from token and device endpoints and from SMTP servers refusing a token.
#include <gtest/gtest.h>

#include "postrix/oauth/https.h"
#include "postrix/oauth/protocol.h"

namespace postrix {
namespace {

// KnownProvider takes a provider name and a tenant and returns an empty optional for names it does
// not know. Google's endpoints and scope are fixed, and its device URL is empty.
TEST(OAuthProviders, EndpointsAndDefaultScopes) {
    const auto google = KnownProvider("google", "");
    ASSERT_TRUE(google);
    EXPECT_EQ(google->tokenUrl, "https://oauth2.googleapis.com/token");
    EXPECT_EQ(google->authorizeUrl, "https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_EQ(google->deviceUrl, "");  // Google's device flow refuses the mail scope
    EXPECT_EQ(google->defaultScope, "https://mail.google.com/");

    // For Microsoft the tenant becomes a path segment, and an empty tenant gives "common". Each
    // endpoint is that base plus a fixed last segment.
    const struct {
        const char* tenant;
        const char* base;
    } tenants[] = {
        {"", "https://login.microsoftonline.com/common/oauth2/v2.0/"},
        {"contoso.onmicrosoft.com", "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/"}};
    for (const auto& t : tenants) {
        const auto microsoft = KnownProvider("microsoft", t.tenant);
        ASSERT_TRUE(microsoft);
        EXPECT_EQ(microsoft->tokenUrl, std::string(t.base) + "token");
        EXPECT_EQ(microsoft->authorizeUrl, std::string(t.base) + "authorize");
        EXPECT_EQ(microsoft->deviceUrl, std::string(t.base) + "devicecode");
        EXPECT_EQ(microsoft->defaultScope, "https://outlook.office.com/SMTP.Send offline_access");
    }
    // Names are compared case-sensitively: "Google" gives nothing, as does any name not known.
    EXPECT_FALSE(KnownProvider("custom", ""));
    EXPECT_FALSE(KnownProvider("Google", ""));
}

// PercentEncode keeps letters, digits and "-._~" and writes every other byte as %XX in uppercase
// hex, one byte at a time. For example "é" becomes %C3%A9 and the control byte 1 becomes %01.
TEST(OAuthEncoding, PercentFormAndBase64Url) {
    const struct {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b+c&d=e/f?", "a%20b%2Bc%26d%3De%2Ff%3F"},
        {"https://mail.google.com/", "https%3A%2F%2Fmail.google.com%2F"},
        {"\xC3\xA9\x01", "%C3%A9%01"},
    };
    for (const auto& c : cases) EXPECT_EQ(PercentEncode(c.text).View(), c.encoded) << c.text;
    // FormEncode percent-encodes each name and value, joins them with '=' and the pairs with '&'
    // in the order given. "1//a+b" becomes 1%2F%2Fa%2Bb, and no pairs give an empty text.
    EXPECT_EQ(FormEncode({{"grant_type", "refresh_token"}, {"refresh_token", "1//a+b"}}).View(),
              "grant_type=refresh_token&refresh_token=1%2F%2Fa%2Bb");
    EXPECT_EQ(FormEncode({}).View(), "");

    // RFC 4648 section 10's vectors, without padding and in the URL alphabet.
    const struct {
        const char* bytes;
        const char* text;
    } base64[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xFB\xFF", "-_8"}};
    // Worked URL alphabet: 0xFB 0xFF are the bits 111110 111111 1111, padded with 00, which gives
    // 62, 63 and 60. These are written '-', '_' and '8' where the standard alphabet has '+' and
    // '/', and no '=' follows.
    for (const auto& c : base64) EXPECT_EQ(Base64Url(c.bytes), c.text) << c.bytes;
}

TEST(OAuthPkce, ChallengeOfRfc7636AppendixB) {
    // The verifier is hashed and the result written in Base64Url without padding, which is the
    // challenge the S256 method expects.
    EXPECT_EQ(PkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// The parameters come in a fixed order, each value percent-encoded; the blank in "id 1" becomes
// %20. code_challenge_method=S256, access_type=offline and prompt=consent are always appended.
TEST(OAuthAuthorizationUrl, CarriesEveryParameterEncoded) {
    const std::string tail =
        "response_type=code&client_id=id%201&redirect_uri=http%3A%2F%2F127.0.0.1%3A4711%2F"
        "&scope=https%3A%2F%2Fmail.google.com%2F&state=st&code_challenge=ch&code_challenge_method=S256"
        "&access_type=offline&prompt=consent";
    EXPECT_EQ(AuthorizationUrl("https://a.example/auth", "id 1", "http://127.0.0.1:4711/", "https://mail.google.com/",
                               "st", "ch"),
              "https://a.example/auth?" + tail);
    // When the endpoint already has a query, '&' joins the parameters to it instead of '?'.
    EXPECT_EQ(AuthorizationUrl("https://a.example/auth?tenant=x", "id 1", "http://127.0.0.1:4711/",
                               "https://mail.google.com/", "st", "ch"),
              "https://a.example/auth?tenant=x&" + tail);
}

// With status 200, token_type is compared without regard to case. expires_in may be a number or a
// numeric string. A fraction is cut down, so 3599.9 gives 3599, while text or a value too large
// for int64, such as 1e300, leaves it empty. A missing refresh_token reads as empty.
TEST(OAuthTokenReply, TokensRead) {
    const struct {
        const char* body;
        const char* refresh;
        std::optional<std::int64_t> expiresIn;
    } cases[] = {
        {R"({"access_token":"A","token_type":"Bearer","expires_in":3599,"refresh_token":"R"})", "R", 3599},
        {R"({"access_token":"A","token_type":"bearer","expires_in":"3600"})", "", 3600},
        {R"({"access_token":"A","token_type":"BEARER","scope":"x"})", "", std::nullopt},
        {R"({"access_token":"A","token_type":"Bearer","expires_in":"soon"})", "", std::nullopt},
        {R"({"access_token":"A","token_type":"Bearer","expires_in":3599.9})", "", 3599},
        {R"({"access_token":"A","token_type":"Bearer","expires_in":1e300})", "", std::nullopt},  // no overflow
    };
    for (const auto& c : cases) {
        const TokenReply reply = ParseTokenReply(200, c.body);
        ASSERT_TRUE(reply.ok) << c.body << ": " << DescribeTokenError(reply);
        EXPECT_EQ(reply.accessToken.View(), "A");
        EXPECT_EQ(reply.refreshToken.View(), c.refresh);
        EXPECT_EQ(reply.expiresIn, c.expiresIn) << c.body;
    }
}

// A refused reply keeps neither token. Its description holds at most the error and
// error_description. A reply with no error field is described by its HTTP status, or as not a JSON
// object. A token type other than Bearer, or a token with a line break or a non-ASCII character,
// is refused.
TEST(OAuthTokenReply, ErrorsShowOnlyErrorAndDescription) {
    const struct {
        long status;
        const char* body;
        const char* error;
        const char* described;
    } cases[] = {
        {400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})", "invalid_grant",
         "invalid_grant: Token has been expired or revoked."},
        {400, R"({"error":"authorization_pending"})", "authorization_pending", "authorization_pending"},
        {200, R"({"error":"slow_down","access_token":"SECRET"})", "slow_down", "slow_down"},
        {401, R"({"error":"invalid_client","error_description":"bad\u001b[2Jclient"})", "invalid_client",
         "invalid_client: bad"},
        {500, R"({"message":"SECRET"})", "", "HTTP status 500 without an OAuth2 error"},
        {200, "<html>SECRET</html>", "", "(HTTP status 200) is not a JSON object"},
        {200, R"(["SECRET"])", "", "is not a JSON object"},
        {200, R"({"token_type":"Bearer"})", "", "holds no \"access_token\""},
        {200, R"({"access_token":"SECRET","token_type":"mac"})", "", "the token type is \"mac\", not Bearer"},
        // A token is printable ASCII (RFC 6749 appendix A): a line break would add lines to the token file.
        {200, R"({"access_token":"A","token_type":"Bearer","refresh_token":"SECRET\naccess_token=x\nexpires_at=1"})",
         "", "the \"refresh_token\" is not a token"},
        {200, R"({"access_token":"SECRET\r\nexpires_at=1","token_type":"Bearer"})", "",
         "the \"access_token\" is not a token"},
        {200, R"({"access_token":"SECRET\u00e9","token_type":"Bearer","refresh_token":"R"})", "",
         "the \"access_token\" is not a token"},
    };
    for (const auto& c : cases) {
        const TokenReply reply = ParseTokenReply(c.status, c.body);
        EXPECT_FALSE(reply.ok) << c.body;
        EXPECT_TRUE(reply.accessToken.Empty()) << c.body;
        EXPECT_TRUE(reply.refreshToken.Empty()) << c.body;
        EXPECT_EQ(reply.error, c.error) << c.body;
        const std::string described = DescribeTokenError(reply);
        EXPECT_NE(described.find(c.described), std::string::npos) << c.body << " -> " << described;
        // Neither a token nor any other text of the body may reach the description. The ESC byte
        // is also kept out, even though the text before it ("bad") is shown.
        EXPECT_EQ(described.find("SECRET"), std::string::npos) << described;
        EXPECT_EQ(described.find('\x1b'), std::string::npos) << described;
    }
}

// A token of exactly kMaxTokenLength bytes is accepted. One byte more is refused with the same
// wording as a token with bad characters, here on refresh_token, while access_token is fine.
TEST(OAuthTokenReply, TokenLongerThanTheFileKeepsIsRefused) {
    const std::string longest(kMaxTokenLength, 'x');
    const std::string tooLong(kMaxTokenLength + 1, 'x');
    EXPECT_TRUE(ParseTokenReply(200, R"({"token_type":"Bearer","access_token":")" + longest + "\"}").ok);
    const TokenReply reply =
        ParseTokenReply(200, R"({"token_type":"Bearer","access_token":"A","refresh_token":")" + tooLong + "\"}");
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.errorDescription.find("\"refresh_token\" is not a token"), std::string::npos)
        << reply.errorDescription;
}

// A reply nested as deep as the response limit allows is read, and wiped, without a frame per level: the
// stack would not hold them.
TEST(OAuthDocuments, DeepNestingNeitherCrashesNorHidesTheAnswer) {
    // 120000 opening plus 120000 closing brackets make 240000 bytes. The assert keeps this under
    // kMaxHttpsResponse, so the parser, not the size limit, meets the depth.
    constexpr std::size_t kDepth = 120000;  // some 240 KB, under the response limit
    const std::string nest = std::string(kDepth, '[') + std::string(kDepth, ']');
    ASSERT_LT(nest.size(), kMaxHttpsResponse);

    // The deep value lies beside the fields that matter: the error is still found and the tokens
    // still read. A bare nested array, having no object at the top, is refused.
    const TokenReply error = ParseTokenReply(400, R"({"error":"invalid_grant","x":)" + nest + "}");
    EXPECT_FALSE(error.ok);
    EXPECT_EQ(error.error, "invalid_grant");
    const TokenReply tokens = ParseTokenReply(200, R"({"access_token":"A","token_type":"Bearer","x":)" + nest + "}");
    EXPECT_TRUE(tokens.ok) << DescribeTokenError(tokens);
    EXPECT_EQ(tokens.accessToken.View(), "A");
    EXPECT_FALSE(ParseTokenReply(200, nest).ok);

    std::string problem;
    // The device reply and the SMTP report reader cope with the same depth. Status "400" is not an
    // invalid-token report, so false is expected there.
    const auto device = ParseDeviceAuthorization(
        200, R"({"device_code":"D","user_code":"U","verification_uri":"https://x/","expires_in":9,"x":)" + nest + "}",
        problem);
    ASSERT_TRUE(device) << problem;
    EXPECT_EQ(device->deviceCode.View(), "D");
    EXPECT_FALSE(ParseDeviceAuthorization(400, R"({"error":"invalid_client","x":)" + nest + "}", problem));
    EXPECT_EQ(problem, "invalid_client");
    EXPECT_FALSE(ReportsInvalidToken(R"({"status":"400","x":)" + nest + "}"));
}

// ParseDeviceAuthorization returns an empty optional and sets problem when it refuses. On success
// it copies each field of the reply.
TEST(OAuthDeviceAuthorization, ReadAndRefused) {
    std::string problem;
    const auto device = ParseDeviceAuthorization(
        200,
        R"({"device_code":"D","user_code":"WDJB-MJHT","verification_uri":"https://example.com/device",)"
        R"("verification_uri_complete":"https://example.com/device?user_code=WDJB-MJHT","expires_in":1800,"interval":7})",
        problem);
    ASSERT_TRUE(device) << problem;
    EXPECT_EQ(device->deviceCode.View(), "D");
    EXPECT_EQ(device->userCode, "WDJB-MJHT");
    EXPECT_EQ(device->verificationUri, "https://example.com/device");
    EXPECT_EQ(device->verificationUriComplete, "https://example.com/device?user_code=WDJB-MJHT");
    EXPECT_EQ(device->expiresIn, 1800);
    EXPECT_EQ(device->interval, 7);

    // Microsoft's older name for the URI; no interval means five seconds.
    const auto microsoft = ParseDeviceAuthorization(
        200, R"({"device_code":"D","user_code":"U","verification_url":"https://m.example/","expires_in":"900"})",
        problem);
    ASSERT_TRUE(microsoft) << problem;
    EXPECT_EQ(microsoft->verificationUri, "https://m.example/");
    EXPECT_EQ(microsoft->interval, 5);

    // device_code, user_code, verification_uri and expires_in are all required, and a missing one
    // is named in problem. On status 400 the error and description are reported as they are for
    // token replies.
    const struct {
        long status;
        const char* body;
        const char* problem;
    } refused[] = {
        {400, R"({"error":"invalid_client","error_description":"no such app"})", "invalid_client: no such app"},
        {400, R"({"error":"invalid_scope"})", "invalid_scope"},
        {200, R"({"user_code":"U","verification_uri":"https://x/","expires_in":9})", "no \"device_code\""},
        {200, R"({"device_code":"D","verification_uri":"https://x/","expires_in":9})", "no \"user_code\""},
        {200, R"({"device_code":"D","user_code":"U","expires_in":9})", "no \"verification_uri\""},
        {200, R"({"device_code":"D","user_code":"U","verification_uri":"https://x/"})", "no \"expires_in\""},
        {200, "not json", "not a JSON object"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(ParseDeviceAuthorization(c.status, c.body, problem)) << c.body;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.body << " -> " << problem;
    }
}

// An invalid-token report is one whose status is "invalid_token", or status "401" with the bearer
// scheme. Other statuses, an empty text and text that is not JSON give false.
TEST(OAuthSmtpErrorReport, InvalidTokenRecognised) {
    const struct {
        const char* report;
        bool invalidToken;
    } cases[] = {
        {R"({"status":"invalid_token","scope":"https://mail.example/"})", true},              // RFC 7628
        {R"({"status":"401","schemes":"bearer","scope":"https://mail.google.com/"})", true},  // Google's XOAUTH2
        {R"({"status":"401","schemes":"bearer","error":"invalid_token"})", true},
        {R"({"status":"invalid_request"})", false},
        {R"({"status":"insufficient_scope","scope":"x"})", false},
        {R"({"status":"400"})", false},
        {"", false},
        {"invalid_token", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ReportsInvalidToken(c.report), c.invalidToken) << c.report;
}

}  // namespace
}  // namespace postrix
