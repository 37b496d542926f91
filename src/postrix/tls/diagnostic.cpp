/*
 * Builds the one line shown when a server's certificate is refused. CertificateProblemText picks a
 * sentence for each problem kind and then appends the fingerprint. For WrongName it hands off to
 * WrongNameText, which looks at the kinds of names the certificate gave to explain the mismatch.
 * NameList shortens long name lists to kShownNames entries.
 */
#include "postrix/tls/diagnostic.h"

#include <algorithm>

#include "postrix/text/asciitext.h"

namespace postrix {

namespace {

using Kind = CertificateName::Kind;

// "a.example, b.example and 3 more": a certificate of a large hosting service can name hundreds of hosts;
// a few tell the story.
std::string NameList(const std::vector<CertificateName>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < kShownNames; ++i) {
        if (i > 0) text += ", ";
        text += names[i].text;
    }
    // With seven names and kShownNames at 5, the first five are joined by ", " and " and 2 more"
    // follows; five or fewer get no tail.
    if (names.size() > kShownNames) text += " and " + std::to_string(names.size() - kShownNames) + " more";
    return text;
}

bool Has(const std::vector<CertificateName>& names, Kind kind) {
    return std::any_of(names.begin(), names.end(), [kind](const CertificateName& name) { return name.kind == kind; });
}

std::string WrongNameText(std::string_view server, ServerNameKind serverKind,
                          const std::vector<CertificateName>& names) {
    if (names.empty()) return "certificate is for no host name, not " + std::string(server);
    // The list is not empty here, so reaching this branch means every entry is a CommonName.
    if (!Has(names, Kind::DnsName) && !Has(names, Kind::IpAddress)) {
        // Browsers and mail servers alike stopped reading the common name: the certificate needs a
        // subjectAltName, whatever its common name says.
        return "certificate for " + std::string(server) + " has no subjectAltName, only the common name " +
               NameList(names) + ", which is not checked (RFC 6125 section 6.4.4)";
    }
    // For an address, two explanations are tried before the generic line. First, the address
    // appears as a DNS name or common name, compared ignoring ASCII case. Second, the certificate
    // holds no IP address at all.
    if (serverKind == ServerNameKind::IpAddress) {
        const bool asDnsName = std::any_of(names.begin(), names.end(), [server](const CertificateName& name) {
            return name.kind != Kind::IpAddress && EqualsIgnoringCase(name.text, server);
        });
        if (asDnsName) {
            return "certificate names " + std::string(server) +
                   " as a DNS name, not as an IP address: an IP address is matched only against the IP "
                   "addresses of its subjectAltName";
        }
        if (!Has(names, Kind::IpAddress)) {
            return "certificate is for " + NameList(names) + ", not " + std::string(server) +
                   ": it holds no IP address, and an IP address is matched only against those";
        }
    }
    // Host names, and addresses whose certificate holds only other IP addresses, get the plain
    // list.
    return "certificate is for " + NameList(names) + ", not " + std::string(server);
}

}  // namespace

std::string CertificateProblemText(CertificateProblem problem, std::string_view server, ServerNameKind serverKind,
                                   std::string_view reason, const std::vector<CertificateName>& names,
                                   std::string_view fingerprint) {
    std::string text;
    switch (problem) {
    case CertificateProblem::WrongName: text = WrongNameText(server, serverKind, names); break;
    case CertificateProblem::NotPinned:
        text = "certificate for ";
        text += server;
        text += " is not the pinned one";
        break;
    case CertificateProblem::NotTrusted:
        text = "certificate for ";
        text += server;
        text += " is not trusted";
        if (!reason.empty()) {
            text += ": ";
            text += reason;
        }
        break;
    }
    // The fingerprint follows every problem kind, after the sentence the switch chose.
    if (!fingerprint.empty()) {
        text += "; its SHA-256 fingerprint is ";
        text += fingerprint;
    }
    return text;
}

}  // namespace postrix
