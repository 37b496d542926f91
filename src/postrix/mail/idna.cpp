#include "postrix/mail/idna.h"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "postrix/codec/utf8.h"
#include "postrix/mail/address.h"

namespace postrix {

namespace {

struct FreeIdn2 {
    void operator()(char* text) const noexcept { idn2_free(text); }
};

}  // namespace

bool HoldsNonAscii(std::string_view text) noexcept {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::optional<std::string> DomainToAscii(std::string_view domain, std::string& problem) {
    if (!HoldsNonAscii(domain)) return std::string(domain);
    if (!IsValidUtf8(domain)) {
        problem = "is not UTF-8";
        return std::nullopt;
    }
    // libidn2 reads a terminated text: an inner NUL would cut the domain short unseen.
    if (domain.find('\0') != std::string_view::npos) {
        problem = "holds a NUL";
        return std::nullopt;
    }
    const std::string terminated(domain);
    char* converted = nullptr;
    const int status = idn2_to_ascii_8z(terminated.c_str(), &converted, IDN2_NONTRANSITIONAL);
    const std::unique_ptr<char, FreeIdn2> owned(converted);
    if (status != IDN2_OK || owned == nullptr) {
        problem = idn2_strerror(status);
        return std::nullopt;
    }
    std::string ascii(owned.get());
    if (!IsDomainName(ascii)) {
        problem = "gives \"" + ascii + "\", which is no domain name";
        return std::nullopt;
    }
    return ascii;
}

std::optional<std::string> AddressToAscii(std::string_view address, std::string& problem) {
    // The last "@": a quoted local part may hold one of its own.
    const std::size_t at = address.rfind('@');
    if (at == std::string_view::npos) {
        problem = "has no \"@\"";
        return std::nullopt;
    }
    const std::string_view local = address.substr(0, at);
    const std::string_view domain = address.substr(at + 1);
    if (HoldsNonAscii(local)) {
        problem = "has a local part beyond ASCII, which only a server that offers SMTPUTF8 (RFC 6531) takes";
        return std::nullopt;
    }
    if (domain.starts_with('[')) return std::string(address);
    std::string why;
    const std::optional<std::string> ascii = DomainToAscii(domain, why);
    if (!ascii) {
        problem = "has a domain that IDNA 2008 refuses (" + why + ")";
        return std::nullopt;
    }
    return std::string(local) + "@" + *ascii;
}

}  // namespace postrix
