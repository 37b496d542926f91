// Words a user can act on when a server's certificate is refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace postrix {

enum class CertificateProblem {
    NotTrusted,  // the chain does not lead to a trusted certificate, or a certificate in it is not valid now
    WrongName,   // the certificate does not name the server as the user wrote it
    NotPinned,   // a fingerprint was pinned and this certificate has another
};

// One name a certificate gives, and where it stands in it: which of them a server name is checked against
// decides why a name that reads the same does not match.
struct CertificateName {
    enum class Kind {
        DnsName,     // a DNS name of its subjectAltName: what a host name is checked against
        IpAddress,   // an IP address of its subjectAltName, as text: what an address is checked against
        CommonName,  // its subject's common name, given only when the subjectAltName names no host; never
                     // checked (RFC 6125 section 6.4.4)
    };
    Kind kind = Kind::DnsName;
    std::string text;

    bool operator==(const CertificateName&) const = default;
};

// How the user named the server, which decides what the certificate is checked against (RFC 6125).
enum class ServerNameKind {
    HostName,   // checked against the DNS names of the subjectAltName
    IpAddress,  // checked against its IP addresses, never against a DNS name
};

// One line: "certificate for mx.example.org is not trusted: self-signed certificate", "certificate is for
// other.example.org, www.example.org, not mx.example.org" (at most kShownNames names, then how many more),
// "certificate for mx.example.org is not the pinned one"; then, when `fingerprint` is not empty,
// "; its SHA-256 fingerprint is AB:CD:...", so that a user who knows the certificate is right can pin it.
// `reason` is the verifier's own words, used for NotTrusted. For WrongName the line says why when the names
// alone would not: a certificate that names no host but in its common name ("certificate for mx.example.org
// has no subjectAltName, only the common name mx.example.org, which is not checked"), and an address given
// as a DNS name or checked against a certificate with no IP address ("certificate names 192.0.2.1 as a DNS
// name, not as an IP address: an IP address is matched only against the IP addresses of its
// subjectAltName"). The texts are taken as given: callers make outside text printable.
std::string CertificateProblemText(CertificateProblem problem, std::string_view server, ServerNameKind serverKind,
                                   std::string_view reason, const std::vector<CertificateName>& names,
                                   std::string_view fingerprint);

constexpr std::size_t kShownNames = 5;

}  // namespace postrix
