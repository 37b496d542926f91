/*
 * Builds the OAuth2 requests and reads the server's replies: the endpoints of the known providers,
 * form and percent encoding, unpadded base64url, the authorization URL, and parsing of token and
 * device-authorization replies. Every reply parser follows the same order: the body goes through
 * ParseJson, which never throws, the wanted fields are copied out (secrets into Secret), and then
 * WipeDocument clears every string value before the document is freed. A non-200 status or an
 * "error" field always makes the reply a failure. Server text that reaches a message is first
 * passed through SafeText.
 */
#include "postrix/oauth/protocol.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <vector>

#include "postrix/text/terminaltext.h"
#include <nlohmann/json.hpp>

namespace postrix {

namespace {

using Json = nlohmann::json;

// Longest error code or description passed on: enough for any provider's, short enough for one line.
constexpr std::size_t kMaxErrorText = 300;

// The document, or a discarded value for text that is no JSON (no exception leaves here).
Json ParseJson(std::string_view body) { return Json::parse(body.begin(), body.end(), nullptr, false); }

// A missing field and a value that is not a string both read as empty, so callers cannot tell them
// apart from an empty string.
std::string StringField(const Json& document, const char* name) {
    const auto found = document.find(name);
    return found != document.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A number of seconds, given as a JSON number or (as some servers do) a string of digits.
std::optional<std::int64_t> SecondsField(const Json& document, const char* name) {
    const auto found = document.find(name);
    if (found == document.end()) return std::nullopt;
    if (found->is_number_integer()) return found->get<std::int64_t>();
    if (found->is_number_float()) {
        // Only a value that fits is converted: a cast of one that does not is undefined.
        const double value = found->get<double>();
        // NaN fails both comparisons and is refused. A value such as 4.9 is truncated toward zero,
        // giving 4.
        if (!(value > -1e12 && value < 1e12)) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (found->is_string()) {
        const std::string text = found->get<std::string>();
        // A sign, a space or a fraction in the text refuses it, so "-5" gives nothing. At most 12
        // digits keeps std::stoll in range: "3600" gives 3600.
        if (text.empty() || text.size() > 12 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        return std::stoll(text);
    }
    return std::nullopt;
}

// A secret field read into wiped memory; the JSON library's own copy is wiped by the caller's document.
Secret SecretField(Json& document, const char* name) {
    const auto found = document.find(name);
    if (found == document.end() || !found->is_string()) return {};
    // A reference into the document, so the library's own copy is the one wiped once it has been
    // copied into the Secret. This is why the document is taken non-const.
    std::string& text = found->get_ref<std::string&>();
    Secret secret(text);
    WipeString(text);
    return secret;
}

// Text from the server passes through TerminalLine, capped at kMaxErrorText, before any message
// holds it.
std::string SafeText(std::string_view text) { return TerminalLine(text, kMaxErrorText, " "); }

// Wipes every string in the document, which may hold tokens, before it is freed. A reply may nest as deep
// as its size allows (a quarter of a million levels): the values still to visit are kept in a list of our
// own, since a call per level would overrun the stack.
void WipeDocument(Json& document) {
    // Values are taken from the back, depth first, so memory grows with the number of values and
    // not with their nesting. Iterating an object or array yields its element values.
    std::vector<Json*> pending{&document};
    while (!pending.empty()) {
        Json* value = pending.back();
        pending.pop_back();
        if (value->is_string()) {
            WipeString(value->get_ref<std::string&>());
        } else if (value->is_structured()) {
            for (Json& item : *value) pending.push_back(&item);
        }
    }
}

// The reason a token from the server is refused, or nothing when it is one.
std::optional<std::string> NotAToken(const Secret& token, const char* name) {
    // An empty token passes here: the caller treats a missing access_token on its own, and a
    // missing refresh_token is allowed.
    if (token.Empty() || IsToken(token.View())) return std::nullopt;
    return std::string("the \"") + name + "\" is not a token (printable ASCII, at most " +
           std::to_string(kMaxTokenLength) + " characters)";
}

}  // namespace

// Unknown providers give nothing. For microsoft an empty tenant becomes "common" in every endpoint
// path. Only microsoft gets a device-code endpoint; google's is left empty.
std::optional<OAuthEndpoints> KnownProvider(std::string_view provider, std::string_view tenant) {
    if (provider == "google") {
        return OAuthEndpoints{"https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token", "",
                              "https://mail.google.com/"};
    }
    if (provider == "microsoft") {
        const std::string base =
            "https://login.microsoftonline.com/" + std::string(tenant.empty() ? "common" : tenant) + "/oauth2/v2.0/";
        return OAuthEndpoints{base + "authorize", base + "token", base + "devicecode",
                              "https://outlook.office.com/SMTP.Send offline_access"};
    }
    return std::nullopt;
}

// Only the RFC 3986 unreserved characters pass as they are. Every other byte becomes %XX in
// upper-case hex: a space gives "%20", byte 0xE9 gives "%E9". The reserve is the worst case of
// three bytes each.
Secret PercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    Secret encoded;
    encoded.Reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            encoded.Append(c);
        } else {
            const char escape[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
            encoded.Append(std::string_view(escape, 3));
        }
    }
    return encoded;
}

// Fields keep their order, joined by '&'. Each name and value is encoded on its own, so an '&' or
// '=' inside a value cannot split it.
Secret FormEncode(const std::vector<std::pair<std::string_view, std::string_view>>& fields) {
    Secret form;
    for (const auto& [name, value] : fields) {
        if (!form.Empty()) form.Append('&');
        form.Append(PercentEncode(name).View());
        form.Append('=');
        form.Append(PercentEncode(value).View());
    }
    return form;
}

// Unpadded base64url. One byte 0xFF emits '_' from its top six bits; the two left over are shifted
// up to 0x30, giving "_w". A 32-byte SHA-256 digest gives 43 characters. Bits shifted past 32 are
// never needed, since count stays below 14.
std::string Base64Url(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : bytes) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
        count += 8;
        while (count >= 6) {
            count -= 6;
            text += kAlphabet[(bits >> count) & 0x3F];
        }
    }
    if (count > 0) text += kAlphabet[(bits << (6 - count)) & 0x3F];
    return text;
}

std::string AuthorizationUrl(const std::string& authorizeUrl, std::string_view clientId, std::string_view redirectUri,
                             std::string_view scope, std::string_view state, std::string_view challenge) {
    // The PKCE method is always S256, and access_type and prompt are sent to every provider.
    const Secret query = FormEncode({{"response_type", "code"},
                                     {"client_id", clientId},
                                     {"redirect_uri", redirectUri},
                                     {"scope", scope},
                                     {"state", state},
                                     {"code_challenge", challenge},
                                     {"code_challenge_method", "S256"},
                                     {"access_type", "offline"},
                                     {"prompt", "consent"}});
    // A URL that already has a query gets the parameters after '&'.
    const char separator = authorizeUrl.find('?') == std::string::npos ? '?' : '&';
    return authorizeUrl + separator + std::string(query.View());
}

// Bytes above 0x7E are refused whether char is signed (they are negative) or unsigned.
bool IsToken(std::string_view text) {
    return !text.empty() && text.size() <= kMaxTokenLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

TokenReply ParseTokenReply(long status, std::string_view body) {
    TokenReply reply;
    Json document = ParseJson(body);
    if (!document.is_object()) {
        reply.errorDescription = "the reply (HTTP status " + std::to_string(status) + ") is not a JSON object";
        return reply;
    }
    const std::string error = StringField(document, "error");
    // A 200 reply that carries an "error" is still a failure.
    if (!error.empty() || status != 200) {
        reply.error = SafeText(error);
        reply.errorDescription = SafeText(StringField(document, "error_description"));
        // Without an OAuth2 error code, the server's description is replaced by one naming the
        // status.
        if (error.empty()) {
            reply.errorDescription = "HTTP status " + std::to_string(status) + " without an OAuth2 error";
        }
        WipeDocument(document);
        return reply;
    }
    const std::string type = StringField(document, "token_type");
    reply.accessToken = SecretField(document, "access_token");
    reply.refreshToken = SecretField(document, "refresh_token");
    reply.expiresIn = SecondsField(document, "expires_in");
    WipeDocument(document);
    // Checked here, before anything keeps the tokens: a line break in one would add lines of its own to
    // the token file, and a token is printable ASCII only (RFC 6749 appendix A, VSCHAR).
    std::optional<std::string> notAToken = NotAToken(reply.accessToken, "access_token");
    if (!notAToken) notAToken = NotAToken(reply.refreshToken, "refresh_token");
    // The first failing check gives the one description: no access token, then a token that is not
    // printable ASCII, then the token type.
    if (reply.accessToken.Empty()) {
        reply.errorDescription = "the reply holds no \"access_token\"";
    } else if (notAToken) {
        reply.errorDescription = *notAToken;
    } else if (::strcasecmp(type.c_str(), "bearer") != 0) {
        reply.errorDescription = "the token type is \"" + SafeText(type) + "\", not Bearer";
    } else {
        reply.ok = true;
        return reply;
    }
    // On any failure both tokens are wiped, so a caller never holds tokens from a refused reply.
    reply.accessToken.Wipe();
    reply.refreshToken.Wipe();
    return reply;
}

std::optional<DeviceAuthorization> ParseDeviceAuthorization(long status, std::string_view body, std::string& problem) {
    Json document = ParseJson(body);
    if (!document.is_object()) {
        problem = "the reply (HTTP status " + std::to_string(status) + ") is not a JSON object";
        return std::nullopt;
    }
    const std::string error = StringField(document, "error");
    if (!error.empty() || status != 200) {
        const std::string description = StringField(document, "error_description");
        problem = error.empty() ? "HTTP status " + std::to_string(status) + " without an OAuth2 error"
                                : SafeText(error) + (description.empty() ? "" : ": " + SafeText(description));
        WipeDocument(document);
        return std::nullopt;
    }
    DeviceAuthorization device;
    device.deviceCode = SecretField(document, "device_code");
    device.userCode = SafeText(StringField(document, "user_code"));
    device.verificationUri = SafeText(StringField(document, "verification_uri"));
    // verification_url is read only when verification_uri is empty or missing.
    if (device.verificationUri.empty()) device.verificationUri = SafeText(StringField(document, "verification_url"));
    device.verificationUriComplete = SafeText(StringField(document, "verification_uri_complete"));
    const std::optional<std::int64_t> expiresIn = SecondsField(document, "expires_in");
    const std::optional<std::int64_t> interval = SecondsField(document, "interval");
    WipeDocument(document);
    // Only the first missing field in this order is named. An expires_in of zero or less counts as
    // missing.
    const char* missing = device.deviceCode.Empty()        ? "device_code"
                          : device.userCode.empty()        ? "user_code"
                          : device.verificationUri.empty() ? "verification_uri"
                          : !expiresIn || *expiresIn <= 0  ? "expires_in"
                                                           : nullptr;
    if (missing != nullptr) {
        problem = std::string("the reply has no \"") + missing + "\"";
        return std::nullopt;
    }
    device.expiresIn = *expiresIn;
    // A larger interval is capped at 300 seconds: 900 gives 300. An absent or non-positive one
    // leaves the struct's default.
    if (interval && *interval > 0) device.interval = std::min<std::int64_t>(*interval, 300);
    return device;
}

// Only string values count: {"status":"401"} gives true, but a numeric 401 reads as empty and
// gives false.
bool ReportsInvalidToken(std::string_view errorReport) {
    const Json document = ParseJson(errorReport);
    if (!document.is_object()) return false;
    for (const char* field : {"status", "error"}) {
        const std::string value = StringField(document, field);
        if (value == "invalid_token" || value == "401") return true;
    }
    return false;
}

// A transport error comes first. Otherwise the OAuth2 code is joined to its description, e.g.
// "invalid_grant: expired", or stands alone.
std::string DescribeTokenError(const TokenReply& reply) {
    if (!reply.transportError.empty()) return reply.transportError;
    if (reply.error.empty()) return reply.errorDescription;
    return reply.errorDescription.empty() ? reply.error : reply.error + ": " + reply.errorDescription;
}

}  // namespace postrix
