#include "postrix/mail/idna.h"

#include <dlfcn.h>
#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "postrix/codec/utf8.h"
#include "postrix/mail/address.h"

namespace postrix {

namespace {

// libidn2 is loaded at the first domain that needs it rather than with the program: most runs name ASCII
// domains only, and mapping libidn2 and libunistring under it would cost every one of them. It is found by
// its soname, the way the system's loader finds a library a program is linked with (its cache and default
// directories, never a path of ours or the current directory), and stays loaded until the process ends.
// The soname is libidn2's ABI, unchanged since its first release.
constexpr const char* kIdn2Soname = "libidn2.so.0";

struct CloseLibrary {
    void operator()(void* library) const noexcept { ::dlclose(library); }
};

struct Idn2 {
    // Opened with RTLD_NODELETE: closing it at the end of the process leaves it mapped for anything still
    // running then.
    std::unique_ptr<void, CloseLibrary> library;
    decltype(&idn2_to_ascii_8z) toAscii = nullptr;
    decltype(&idn2_to_unicode_8z8z) toUnicode = nullptr;
    decltype(&idn2_strerror) strerror = nullptr;
    decltype(&idn2_free) free = nullptr;
    std::string error;  // why the functions above are missing
};

template <typename Function>
Function Find(void* library, const char* name) {
    return reinterpret_cast<Function>(::dlsym(library, name));
}

Idn2 LoadIdn2() {
    Idn2 idn2;
    idn2.library.reset(::dlopen(kIdn2Soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    if (idn2.library == nullptr) {
        const char* reason = ::dlerror();
        idn2.error = std::string("cannot load ") + kIdn2Soname + ": " + (reason != nullptr ? reason : "unknown error");
        return idn2;
    }
    idn2.toAscii = Find<decltype(idn2.toAscii)>(idn2.library.get(), "idn2_to_ascii_8z");
    idn2.toUnicode = Find<decltype(idn2.toUnicode)>(idn2.library.get(), "idn2_to_unicode_8z8z");
    idn2.strerror = Find<decltype(idn2.strerror)>(idn2.library.get(), "idn2_strerror");
    idn2.free = Find<decltype(idn2.free)>(idn2.library.get(), "idn2_free");
    if (idn2.toAscii == nullptr || idn2.toUnicode == nullptr || idn2.strerror == nullptr || idn2.free == nullptr) {
        idn2 = Idn2();
        idn2.error =
            std::string(kIdn2Soname) + " lacks idn2_to_ascii_8z, idn2_to_unicode_8z8z, idn2_strerror or idn2_free";
    }
    return idn2;
}

// Made once, at the first need, and never changed after.
const Idn2& LoadedIdn2() {
    static const Idn2 loaded = LoadIdn2();
    return loaded;
}

}  // namespace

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
    const Idn2& idn2 = LoadedIdn2();
    if (idn2.toAscii == nullptr) {
        problem = idn2.error;
        return std::nullopt;
    }
    const std::string terminated(domain);
    char* converted = nullptr;
    const int status = idn2.toAscii(terminated.c_str(), &converted, IDN2_NONTRANSITIONAL);
    const auto release = [&idn2](char* text) { idn2.free(text); };
    const std::unique_ptr<char, decltype(release)> owned(converted, release);
    if (status != IDN2_OK || owned == nullptr) {
        problem = idn2.strerror(status);
        return std::nullopt;
    }
    std::string ascii(owned.get());
    if (!IsDomainName(ascii)) {
        problem = "gives \"" + ascii + "\", which is no domain name";
        return std::nullopt;
    }
    return ascii;
}

std::optional<std::string> DomainToUnicode(std::string_view domain, std::string& problem) {
    if (!HoldsNonAscii(domain)) return std::string(domain);
    // Through the A-labels: the one conversion that maps and checks, so that both forms name one domain.
    const std::optional<std::string> ascii = DomainToAscii(domain, problem);
    if (!ascii) return std::nullopt;
    const Idn2& idn2 = LoadedIdn2();
    char* converted = nullptr;
    const int status = idn2.toUnicode(ascii->c_str(), &converted, 0);
    const auto release = [&idn2](char* text) { idn2.free(text); };
    const std::unique_ptr<char, decltype(release)> owned(converted, release);
    if (status != IDN2_OK || owned == nullptr) {
        problem = "gives \"" + *ascii + "\", which cannot be read back: " + idn2.strerror(status);
        return std::nullopt;
    }
    return std::string(owned.get());
}

std::optional<std::string> AddressToUnicode(std::string_view address, std::string& problem) {
    const std::size_t at = address.rfind('@');
    if (at == std::string_view::npos) {
        problem = "has no \"@\"";
        return std::nullopt;
    }
    const std::string_view domain = address.substr(at + 1);
    if (domain.starts_with('[')) return std::string(address);
    std::string why;
    const std::optional<std::string> mapped = DomainToUnicode(domain, why);
    if (!mapped) {
        problem = "has a domain that IDNA 2008 refuses (" + why + ")";
        return std::nullopt;
    }
    return std::string(address.substr(0, at + 1)) + *mapped;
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
