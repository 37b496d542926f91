#include "postrix/oauth/flows.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "postrix/oauth/https.h"
#include "postrix/sys/filedescriptor.h"
#include "postrix/sys/randombytes.h"
#include "postrix/text/systemtext.h"
#include "postrix/text/terminaltext.h"

namespace postrix {

namespace {

using Fields = std::vector<std::pair<std::string_view, std::string_view>>;

// How long one connection to the loopback address has to send its request.
constexpr std::chrono::seconds kRequestWait(5);

constexpr const char* kNoBackend = "no HTTPS client";

HttpsResponse Post(const OAuthClient& client, const std::string& url, const Fields& fields) {
    if (client.backend == nullptr) {
        HttpsResponse response;
        response.error = kNoBackend;
        return response;
    }
    return client.backend->PostForm(url, FormEncode(fields), client.caFile, client.timeout);
}

TokenReply PostTokenRequest(const OAuthClient& client, const std::string& url, Fields fields) {
    fields.emplace_back("client_id", client.clientId);
    if (!client.clientSecret.Empty()) fields.emplace_back("client_secret", client.clientSecret.View());
    const HttpsResponse response = Post(client, url, fields);
    if (!response.ok) {
        TokenReply reply;
        reply.transportError = response.error;
        return reply;
    }
    return ParseTokenReply(response.status, response.body.View());
}

// A random text of `bytes` bytes' worth, base64url: 32 bytes give the 43 characters RFC 7636 section 4.1
// asks of a verifier.
std::optional<Secret> RandomText(std::size_t bytes) {
    std::array<unsigned char, 64> random{};
    if (bytes > random.size() || !RandomBytes(std::span(random.data(), bytes))) return std::nullopt;
    std::string text = Base64Url(std::string_view(reinterpret_cast<const char*>(random.data()), bytes));
    WipeMemory(random.data(), random.size());
    Secret secret(text);
    WipeString(text);
    return secret;
}

LoginResult Refused(std::string problem) {
    LoginResult result;
    result.refused = true;
    result.problem = std::move(problem);
    return result;
}

LoginResult Failed(std::string problem) {
    LoginResult result;
    result.problem = std::move(problem);
    return result;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One value of a URL query, percent-decoded ("+" is a space, as forms send it). Nothing when absent.
std::optional<Secret> QueryValue(std::string_view query, std::string_view name) {
    for (std::size_t start = 0; start <= query.size();) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = pair.find('=');
        if (pair.substr(0, equals) != name) continue;
        const std::string_view value = equals == std::string_view::npos ? "" : pair.substr(equals + 1);
        Secret decoded;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '+') {
                decoded.Append(' ');
            } else if (value[i] == '%' && i + 2 < value.size() && HexValue(value[i + 1]) >= 0 &&
                       HexValue(value[i + 2]) >= 0) {
                decoded.Append(static_cast<char>(HexValue(value[i + 1]) * 16 + HexValue(value[i + 2])));
                i += 2;
            } else {
                decoded.Append(value[i]);
            }
        }
        return decoded;
    }
    return std::nullopt;
}

void SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void AnswerBrowser(int fd, int status, std::string_view title, std::string_view text) {
    const std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>postrix</title></head><body><h1>" +
        std::string(title) + "</h1><p>" + std::string(text) + "</p></body></html>\n";
    SendAll(fd, "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                    "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
                    "Content-Length: " +
                    std::to_string(page.size()) + "\r\n\r\n" + page);
}

// Reads one HTTP request head (up to the empty line) from a browser; nothing when it is larger than a
// browser's redirect would be or does not come within the deadline.
std::optional<Secret> ReadRequestHead(int fd, std::chrono::steady_clock::time_point deadline) {
    Secret head;
    while (head.View().find("\r\n\r\n") == std::string_view::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 10000))) <= 0) {
            if (left.count() <= 0) return std::nullopt;
            continue;
        }
        // Read straight into wiped memory: the request carries the authorization code.
        const std::size_t before = head.Size();
        if (before >= 16384) return std::nullopt;
        const ssize_t n = ::recv(fd, head.Grow(1024), 1024, 0);
        head.Truncate(before + static_cast<std::size_t>(n > 0 ? n : 0));
        if (n <= 0) return std::nullopt;
    }
    return head;
}

}  // namespace

TokenReply RefreshAccessToken(const OAuthClient& client, const Secret& refreshToken) {
    return PostTokenRequest(client, client.endpoints.tokenUrl,
                            {{"grant_type", "refresh_token"}, {"refresh_token", refreshToken.View()}});
}

LoginResult DeviceLogin(const OAuthClient& client, const std::function<void(const DeviceAuthorization&)>& show,
                        const std::function<void(std::chrono::seconds)>& sleep) {
    const HttpsResponse response =
        Post(client, client.endpoints.deviceUrl, {{"client_id", client.clientId}, {"scope", client.scope}});
    if (!response.ok) return Failed("device authorization failed: " + response.error);
    std::string problem;
    const std::optional<DeviceAuthorization> device =
        ParseDeviceAuthorization(response.status, response.body.View(), problem);
    if (!device) return Failed("device authorization failed: " + problem);
    show(*device);

    // RFC 8628 section 3.5: poll no faster than the interval, five seconds slower after each slow_down, and
    // stop once the device code has expired.
    std::chrono::seconds interval(device->interval);
    std::chrono::seconds waited(0);
    const std::chrono::seconds lifetime(device->expiresIn);
    for (;;) {
        if (waited >= lifetime) return Refused("the device code expired before the login was finished");
        sleep(interval);
        waited += interval;
        LoginResult result;
        result.reply = PostTokenRequest(client, client.endpoints.tokenUrl,
                                        {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                         {"device_code", device->deviceCode.View()}});
        if (result.reply.ok) return result;
        const std::string& error = result.reply.error;
        if (error == "authorization_pending") continue;
        if (error == "slow_down") {
            interval += std::chrono::seconds(5);
            continue;
        }
        result.problem = "the login failed: " + DescribeTokenError(result.reply);
        // Any OAuth2 error is the server's answer, not a failure to reach it: access_denied, expired_token,
        // invalid_grant, invalid_client alike.
        result.refused = !error.empty();
        return result;
    }
}

LoginResult BrowserLogin(const OAuthClient& client, const std::function<void(const std::string& url)>& show,
                         std::chrono::seconds wait) {
    const std::optional<Secret> verifier = RandomText(32);
    const std::optional<Secret> state = RandomText(16);
    if (!verifier || !state) return Failed("the system gives no random bytes");
    if (client.backend == nullptr) return Failed(kNoBackend);

    // RFC 8252 section 7.3: the loopback IP literal, not "localhost", and any free port.
    FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener.Valid() || ::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.Get(), 8) != 0 ||
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return Failed("cannot listen on 127.0.0.1 for the browser's redirect: " + ErrorText(errno));
    }
    const std::string redirectUri = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    const std::string challenge = client.backend->PkceChallenge(verifier->View());
    if (challenge.empty()) return Failed("cannot compute the PKCE challenge (SHA-256)");
    show(AuthorizationUrl(client.endpoints.authorizeUrl, client.clientId, redirectUri, client.scope, state->View(),
                          challenge));

    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Failed("no redirect from the browser came within " + DurationText(wait));
        pollfd ready{listener.Get(), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 10000))) <= 0) continue;
        FileDescriptor connection(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.Valid()) continue;
        // Browsers open spare connections that may never carry a request: one gets a few seconds, not the
        // whole wait, so that the redirect queued behind it is still taken.
        const std::optional<Secret> head =
            ReadRequestHead(connection.Get(), std::min(deadline, std::chrono::steady_clock::now() + kRequestWait));
        if (!head) continue;
        // "GET /?code=...&state=... HTTP/1.1"
        const std::string_view view = head->View();
        const std::size_t space = view.find(' ');
        const std::size_t end = space == std::string_view::npos ? space : view.find(' ', space + 1);
        const std::string_view target =
            end == std::string_view::npos ? std::string_view() : view.substr(space + 1, end - space - 1);
        if (view.substr(0, space) != "GET" || target.substr(0, 1) != "/" ||
            target.find('?') == std::string_view::npos || target.substr(0, target.find('?')) != "/") {
            AnswerBrowser(connection.Get(), 404, "Not found", "This address only takes the login's redirect.");
            continue;
        }
        const std::string_view query = target.substr(target.find('?') + 1);
        const std::optional<Secret> gotState = QueryValue(query, "state");
        const std::optional<Secret> code = QueryValue(query, "code");
        const std::optional<Secret> error = QueryValue(query, "error");
        if (!gotState || gotState->View() != state->View()) {
            AnswerBrowser(connection.Get(), 200, "Login refused",
                          "The answer did not belong to this login. Start again with postrix --login.");
            return Refused("the redirect's state does not match this login's (an answer to another request)");
        }
        if (error || !code || code->Empty()) {
            AnswerBrowser(connection.Get(), 200, "Login failed",
                          "postrix got no authorization. You can close this page.");
            const std::optional<Secret> description = QueryValue(query, "error_description");
            TokenReply reply;
            reply.error = error ? TerminalLine(error->View(), 300, " ") : "no code";
            if (description) reply.errorDescription = TerminalLine(description->View(), 300, " ");
            return Refused("the login failed: " + DescribeTokenError(reply));
        }
        AnswerBrowser(connection.Get(), 200, "Logged in", "postrix has what it needs. You can close this page.");
        LoginResult result;
        result.reply = PostTokenRequest(client, client.endpoints.tokenUrl,
                                        {{"grant_type", "authorization_code"},
                                         {"code", code->View()},
                                         {"redirect_uri", redirectUri},
                                         {"code_verifier", verifier->View()}});
        if (!result.reply.ok) {
            result.problem = "exchanging the authorization code failed: " + DescribeTokenError(result.reply);
            result.refused = !result.reply.error.empty();
        }
        return result;
    }
}

}  // namespace postrix
