// The pure texts of TLS: fingerprints as users write them, and the words for a refused certificate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postrix/tls/diagnostic.h"
#include "postrix/tls/fingerprint.h"

namespace postrix {
namespace {

// The canonical form: 32 byte pairs in upper case, joined by colons. Every valid case below must
// parse to these same bytes, since the loop formats each result back and expects this exact text.
const std::string kColons =
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";

// The text is taken by value, so kColons itself stays whole. std::erase drops every copy of the
// character; for kColons that is all 31 colons, leaving the 64 bare digits.
std::string Without(std::string text, char gone) {
    std::erase(text, gone);
    return text;
}

// Accepted forms are upper or lower case, with colons or without, with blanks around them. Refused
// is anything with a wrong count of digits, a colon out of place, another separator, a non-hex
// character, a mix of forms or a prefix.
TEST(TlsFingerprint, ParsesTheFormsPeopleWriteAndNothingElse) {
    std::string lower = kColons;
    // The cast to unsigned char keeps std::tolower defined for any byte value.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string shifted = kColons;  // a colon moved one place: the length is right, the pairs are not
    // Index 2 is the first colon and index 3 the next digit, so the text begins "001:1" instead of
    // "00:11".
    std::swap(shifted[2], shifted[3]);
    std::string semicolons = kColons;
    // The separators stay in the same places and the length is unchanged, yet the text is refused:
    // only the colon is taken as a separator.
    std::replace(semicolons.begin(), semicolons.end(), ':', ';');
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {kColons, true},
        {lower, true},
        {Without(kColons, ':'), true},
        {"  " + kColons + "\t", true},
        {"", false},
        {"   ", false},
        {kColons.substr(3), false},            // 31 bytes
        {kColons + ":00", false},              // 33 bytes
        {Without(kColons, ':') + "0", false},  // 65 digits
        {Without(kColons, ':').substr(1), false},
        {shifted, false},
        {semicolons, false},
        {std::string(kColons).replace(5, 1, "G"), false},
        {kColons.substr(0, 47) + Without(kColons.substr(47), ':') + "00000000", false},  // mixed forms
        {"SHA256:" + Without(kColons, ':'), false},
    };
    // ASSERT_EQ ends the whole test at the first case whose validity is wrong, and SCOPED_TRACE
    // names that text in the failure.
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        const auto bytes = ParseFingerprint(c.text);
        ASSERT_EQ(bytes.has_value(), c.valid);
        if (c.valid) {
            // Each valid form must give the same bytes, whatever its case, blanks or colons, and
            // so format back to kColons exactly.
            ASSERT_EQ(bytes->size(), kSha256Size);
            EXPECT_EQ(FormatFingerprint(*bytes), kColons);
        }
    }
}

TEST(TlsDiagnostic, SaysWhyAndShowsTheFingerprint) {
    using Kind = CertificateName::Kind;
    // Builds names of the DNS kind only. Cases that need common names or IP addresses list their
    // names directly.
    const auto dns = [](std::initializer_list<const char*> texts) {
        std::vector<CertificateName> names;
        for (const char* text : texts) names.push_back({Kind::DnsName, text});
        return names;
    };
    // Seven names show the cap on the listing: the text names the first five, then "and 2 more".
    const std::vector<CertificateName> many =
        dns({"a.example", "b.example", "c.example", "d.example", "e.example", "f.example", "g.example"});
    // The kind of the server name decides what it is matched against. An address is matched only
    // against IP address entries, as the later cases show.
    const ServerNameKind host = ServerNameKind::HostName;
    const ServerNameKind address = ServerNameKind::IpAddress;
    // A WrongName case passes the reason "ignored", and its expected text leaves it out. An empty
    // reason or fingerprint drops its whole clause rather than leaving a blank in the sentence.
    const struct {
        CertificateProblem problem;
        const char* server;
        ServerNameKind serverKind;
        const char* reason;
        std::vector<CertificateName> names;
        const char* fingerprint;
        std::string text;
    } cases[] = {
        {CertificateProblem::NotTrusted, "mx.example.org", host, "self-signed certificate", dns({"mx.example.org"}),
         "AB:CD",
         "certificate for mx.example.org is not trusted: self-signed certificate; its SHA-256 fingerprint is AB:CD"},
        {CertificateProblem::NotTrusted,
         "mx.example.org",
         host,
         "",
         {},
         "",
         "certificate for mx.example.org is not trusted"},
        {CertificateProblem::WrongName, "mx.example.org", host, "ignored", dns({"other.example.org"}), "AB",
         "certificate is for other.example.org, not mx.example.org; its SHA-256 fingerprint is AB"},
        {CertificateProblem::WrongName,
         "mx.example.org",
         host,
         "",
         {},
         "",
         "certificate is for no host name, not mx.example.org"},
        {CertificateProblem::WrongName, "mx.example.org", host, "", many, "",
         "certificate is for a.example, b.example, c.example, d.example, e.example and 2 more, not mx.example.org"},
        // The name in the common name only: it reads the same, and is never checked.
        {CertificateProblem::WrongName,
         "localhost",
         host,
         "",
         {{Kind::CommonName, "localhost"}},
         "",
         "certificate for localhost has no subjectAltName, only the common name localhost, which is not checked "
         "(RFC 6125 section 6.4.4)"},
        {CertificateProblem::WrongName,
         "192.0.2.1",
         address,
         "",
         {{Kind::CommonName, "192.0.2.1"}},
         "",
         "certificate for 192.0.2.1 has no subjectAltName, only the common name 192.0.2.1, which is not checked "
         "(RFC 6125 section 6.4.4)"},
        // An address is checked against the IP addresses only, also when a DNS name reads as it does.
        {CertificateProblem::WrongName,
         "127.0.0.1",
         address,
         "",
         {{Kind::DnsName, "127.0.0.1"}, {Kind::IpAddress, "192.0.2.7"}},
         "",
         "certificate names 127.0.0.1 as a DNS name, not as an IP address: an IP address is matched only against "
         "the IP addresses of its subjectAltName"},
        {CertificateProblem::WrongName, "127.0.0.1", address, "", dns({"other.example.org"}), "",
         "certificate is for other.example.org, not 127.0.0.1: it holds no IP address, and an IP address is "
         "matched only against those"},
        {CertificateProblem::WrongName,
         "127.0.0.1",
         address,
         "",
         {{Kind::DnsName, "other.example.org"}, {Kind::IpAddress, "192.0.2.7"}},
         "",
         "certificate is for other.example.org, 192.0.2.7, not 127.0.0.1"},
        {CertificateProblem::NotPinned, "mx.example.org", host, "", dns({"mx.example.org"}), "01",
         "certificate for mx.example.org is not the pinned one; its SHA-256 fingerprint is 01"},
    };
    // Each expected text is compared whole, so the wording, the order of names and the punctuation
    // are all fixed by these cases.
    for (const auto& c : cases) {
        EXPECT_EQ(CertificateProblemText(c.problem, c.server, c.serverKind, c.reason, c.names, c.fingerprint), c.text);
    }
}

}  // namespace
}  // namespace postrix
