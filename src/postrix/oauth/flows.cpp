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
// Connections served at once; a new one beyond them pushes out the one waiting longest.
constexpr std::size_t kMaxPendingRequests = 32;
// The longest request head read: far more than a browser's redirect needs.
constexpr std::size_t kMaxRequestHead = 16384;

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

// A connection to the loopback address whose request head (up to the empty line) has not all come yet.
// Browsers open spare connections that may never carry a request, and anyone on the machine can connect:
// each gets a few seconds of its own, and all are served side by side, so that none delays the redirect.
struct PendingRequest {
    FileDescriptor connection;
    Secret head;  // wiped memory: the request carries the authorization code
    std::chrono::steady_clock::time_point deadline;
};

// Reads what has come on a connection that poll found readable. False when it is closed, broke, or sent
// more than a browser's redirect would be.
bool ReadMore(PendingRequest& request) {
    const std::size_t before = request.head.Size();
    if (before >= kMaxRequestHead) return false;
    const ssize_t n = ::recv(request.connection.Get(), request.head.Grow(1024), 1024, MSG_DONTWAIT);
    request.head.Truncate(before + static_cast<std::size_t>(n > 0 ? n : 0));
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

bool HeadComplete(const PendingRequest& request) {
    return request.head.View().find("\r\n\r\n") != std::string_view::npos;
}

// What one complete request to the loopback address comes to.
struct Redirect {
    enum Kind { NotOurs, Error, Code } kind = NotOurs;
    std::optional<Secret> code;
    std::string error;  // when Error: "<error>: <description>", terminal-safe
};

// Reads "GET /?code=...&state=... HTTP/1.1". Only a request with this login's `state` is the server's
// answer: nobody else knows it (RFC 6749 section 10.12). Anything else, a wrong state or none, a request
// without a code or an error, another path, is NotOurs, answered 404 while the login waits on.
Redirect ReadRedirect(std::string_view head, const Secret& state) {
    Redirect redirect;
    const std::size_t space = head.find(' ');
    const std::size_t end = space == std::string_view::npos ? space : head.find(' ', space + 1);
    const std::string_view target =
        end == std::string_view::npos ? std::string_view() : head.substr(space + 1, end - space - 1);
    const std::size_t question = target.find('?');
    if (head.substr(0, space) != "GET" || question == std::string_view::npos || target.substr(0, question) != "/") {
        return redirect;
    }
    const std::string_view query = target.substr(question + 1);
    const std::optional<Secret> gotState = QueryValue(query, "state");
    if (!gotState || gotState->View() != state.View()) return redirect;
    const std::optional<Secret> error = QueryValue(query, "error");
    if (error) {
        TokenReply reply;
        reply.error = TerminalLine(error->View(), 300, " ");
        if (const std::optional<Secret> description = QueryValue(query, "error_description")) {
            reply.errorDescription = TerminalLine(description->View(), 300, " ");
        }
        redirect.kind = Redirect::Error;
        redirect.error = DescribeTokenError(reply);
        return redirect;
    }
    std::optional<Secret> code = QueryValue(query, "code");
    if (!code || code->Empty()) return redirect;
    redirect.kind = Redirect::Code;
    redirect.code = std::move(code);
    return redirect;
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
        ::listen(listener.Get(), 64) != 0 ||
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return Failed("cannot listen on 127.0.0.1 for the browser's redirect: " + ErrorText(errno));
    }
    const std::string redirectUri = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    const std::string challenge = client.backend->PkceChallenge(verifier->View());
    if (challenge.empty()) return Failed("cannot compute the PKCE challenge (SHA-256)");
    show(AuthorizationUrl(client.endpoints.authorizeUrl, client.clientId, redirectUri, client.scope, state->View(),
                          challenge));

    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::vector<PendingRequest> pending;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return Failed("no redirect from the browser came within " + DurationText(wait));
        std::erase_if(pending, [&](const PendingRequest& request) { return request.deadline <= now; });
        auto wake = deadline;
        std::vector<pollfd> ready{{listener.Get(), POLLIN, 0}};
        for (const PendingRequest& request : pending) {
            ready.push_back({request.connection.Get(), POLLIN, 0});
            wake = std::min(wake, request.deadline);
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
        if (::poll(ready.data(), ready.size(), static_cast<int>(std::min<long long>(left.count(), 10000))) <= 0) {
            continue;
        }
        // Requests first, in the order their connections came; then the new connection, if any.
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (ready[i + 1].revents == 0) continue;
            PendingRequest& request = pending[i];
            if (!ReadMore(request)) {
                request.connection.Reset();
                continue;
            }
            if (!HeadComplete(request)) continue;
            const int fd = request.connection.Get();
            const Redirect redirect = ReadRedirect(request.head.View(), *state);
            if (redirect.kind == Redirect::NotOurs) {
                AnswerBrowser(fd, 404, "Not found", "This address only takes the redirect of the login under way.");
                request.connection.Reset();
                continue;
            }
            if (redirect.kind == Redirect::Error) {
                AnswerBrowser(fd, 200, "Login failed", "postrix got no authorization. You can close this page.");
                return Refused("the login failed: " + redirect.error);
            }
            AnswerBrowser(fd, 200, "Logged in", "postrix has what it needs. You can close this page.");
            LoginResult result;
            result.reply = PostTokenRequest(client, client.endpoints.tokenUrl,
                                            {{"grant_type", "authorization_code"},
                                             {"code", redirect.code->View()},
                                             {"redirect_uri", redirectUri},
                                             {"code_verifier", verifier->View()}});
            if (!result.reply.ok) {
                result.problem = "exchanging the authorization code failed: " + DescribeTokenError(result.reply);
                result.refused = !result.reply.error.empty();
            }
            return result;
        }
        std::erase_if(pending, [](const PendingRequest& request) { return !request.connection.Valid(); });
        if (ready[0].revents != 0) {
            FileDescriptor connection(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection.Valid()) continue;
            if (pending.size() >= kMaxPendingRequests) pending.erase(pending.begin());
            pending.push_back(
                {std::move(connection), Secret(), std::min(deadline, std::chrono::steady_clock::now() + kRequestWait)});
        }
    }
}

}  // namespace postrix
