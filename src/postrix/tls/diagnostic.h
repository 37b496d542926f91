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

// One line: "certificate for mx.example.org is not trusted: self-signed certificate", "certificate is for
// other.example.org, www.example.org, not mx.example.org" (at most kShownNames names, then how many more),
// "certificate for mx.example.org is not the pinned one"; then, when `fingerprint` is not empty,
// "; its SHA-256 fingerprint is AB:CD:...", so that a user who knows the certificate is right can pin it.
// `reason` is the verifier's own words, used for NotTrusted. The texts are taken as given: callers make
// outside text printable.
std::string CertificateProblemText(CertificateProblem problem, std::string_view server, std::string_view reason,
                                   const std::vector<std::string>& names, std::string_view fingerprint);

constexpr std::size_t kShownNames = 5;

}  // namespace postrix
