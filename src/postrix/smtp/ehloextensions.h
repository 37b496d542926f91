// The service extensions a server announces in its reply to EHLO (RFC 5321 section 4.1.1.1).
//
// The reply's first line names the server; each following line is one extension: a keyword (letters,
// digits and "-", starting with a letter or digit, compared without regard to letter case) and its
// parameters, separated by spaces. Lines that do not have that form are ignored rather than failing the
// session: a server's odd line must not stop mail that needs none of its extensions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postrix/smtp/reply.h"

namespace postrix {

class EhloExtensions {
public:
    struct Extension {
        std::string keyword;                  // upper case
        std::vector<std::string> parameters;  // as the server wrote them
    };

    // Reads the lines of a reply to EHLO after the first, each still starting with its reply code and "-"
    // or " " (a CR left at the end of a line is dropped). Never fails; garbage gives no extensions. A keyword
    // announced twice keeps its first line.
    static EhloExtensions Parse(const SmtpReply& reply);

    // True when `keyword` was announced (any letter case).
    bool Has(std::string_view keyword) const;
    // The parameters of `keyword`; empty when it has none or was not announced.
    const std::vector<std::string>& Parameters(std::string_view keyword) const;
    // True when `keyword` was announced with `parameter` among its parameters, both compared without
    // regard to letter case (for example Has("AUTH", "PLAIN")).
    bool HasParameter(std::string_view keyword, std::string_view parameter) const;

    const std::vector<Extension>& All() const { return extensions_; }
    bool Empty() const { return extensions_.empty(); }
    // Forgets every extension (RFC 3207 section 4.2: what was learnt before TLS must not be trusted).
    void Clear() { extensions_.clear(); }

private:
    const Extension* Find(std::string_view keyword) const;

    std::vector<Extension> extensions_;
};

// The largest message the server takes, from its EHLO reply (RFC 1870 section 4): the number after SIZE.
// None when SIZE is not announced, has no number or 0 (no fixed limit), or the number is not a plain
// decimal (taken as no limit rather than refusing mail over a server's typo). A number too large for 64
// bits is as good as no limit.
std::optional<std::uint64_t> AnnouncedSizeLimit(const EhloExtensions& extensions);

}  // namespace postrix
