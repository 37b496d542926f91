/*
 * Answers the machine's short host name from gethostname, and a dotted, fully qualified name
 * looked up once per process. The short name is kept when IsQualified accepts it. Otherwise
 * getaddrinfo is asked for the canonical name. FullyQualifiedHostName keeps that answer in a
 * function-local static, so the resolver is asked at most once, even when it finds nothing.
 */
#include "postrix/sys/hostname.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <string_view>

namespace postrix {
namespace {

// A name ending in a dot, or beginning with "localhost" (such as "localhost.localdomain"), does
// not count.
bool IsQualified(std::string_view name) {
    return !name.empty() && name.find('.') != std::string_view::npos && name.back() != '.' &&
           !name.starts_with("localhost");
}

std::string LookUpFullyQualifiedName() {
    const std::string name = LocalHostName();
    if (IsQualified(name)) return name;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* raw = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &raw) != 0) return {};
    // Frees the list on every return below; a successful getaddrinfo leaves at least one entry in
    // it.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(raw, &::freeaddrinfo);
    if (list->ai_canonname != nullptr && IsQualified(list->ai_canonname)) return list->ai_canonname;
    return {};
}

}  // namespace

std::string LocalHostName() {
    std::array<char, 256> buffer{};
    // POSIX leaves the string unterminated when the name is cut, hence the size minus one.
    if (gethostname(buffer.data(), buffer.size() - 1) != 0 || buffer[0] == '\0') return "localhost";
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size() - 1));
}

std::string FullyQualifiedHostName() {
    static const std::string name = LookUpFullyQualifiedName();
    return name;
}

}  // namespace postrix
