// The service extensions a server announces in its reply to EHLO (RFC 5321 section 4.1.1.1).
//
// The reply's first line names the server; each following line is one extension: a keyword (letters,
// digits and "-", starting with a letter or digit, compared without regard to letter case) and its
// parameters, separated by spaces. Lines that do not have that form are ignored rather than failing the
// session: a server's odd line must not stop mail that needs none of its extensions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace postrix {

class EhloExtensions {
public:
    struct Extension {
        std::string keyword;                  // upper case
        std::vector<std::string> parameters;  // as the server wrote them
    };

    // Parses a reply as SmtpClient::GetLastReplyText() gives it: lines joined by "\n", each still starting
    // with its reply code and "-" or " ". Never fails; garbage gives no extensions. A keyword announced
    // twice keeps its first line.
    static EhloExtensions Parse(std::string_view replyText);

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

}  // namespace postrix
