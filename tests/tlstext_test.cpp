// The pure texts of TLS: fingerprints as users write them, and the words for a refused certificate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postrix/tls/diagnostic.h"
#include "postrix/tls/fingerprint.h"

namespace postrix {
namespace {

const std::string kColons =
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";

std::string Without(std::string text, char gone) {
    std::erase(text, gone);
    return text;
}

TEST(TlsFingerprint, ParsesTheFormsPeopleWriteAndNothingElse) {
    std::string lower = kColons;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string shifted = kColons;  // a colon moved one place: the length is right, the pairs are not
    std::swap(shifted[2], shifted[3]);
    std::string semicolons = kColons;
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
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        const auto bytes = ParseFingerprint(c.text);
        ASSERT_EQ(bytes.has_value(), c.valid);
        if (c.valid) {
            ASSERT_EQ(bytes->size(), kSha256Size);
            EXPECT_EQ(FormatFingerprint(*bytes), kColons);
        }
    }
}

TEST(TlsDiagnostic, SaysWhyAndShowsTheFingerprint) {
    const std::vector<std::string> many = {"a.example", "b.example", "c.example", "d.example",
                                           "e.example", "f.example", "g.example"};
    const struct {
        CertificateProblem problem;
        const char* reason;
        std::vector<std::string> names;
        const char* fingerprint;
        std::string text;
    } cases[] = {
        {CertificateProblem::NotTrusted,
         "self-signed certificate",
         {"mx.example.org"},
         "AB:CD",
         "certificate for mx.example.org is not trusted: self-signed certificate; its SHA-256 fingerprint is AB:CD"},
        {CertificateProblem::NotTrusted, "", {}, "", "certificate for mx.example.org is not trusted"},
        {CertificateProblem::WrongName,
         "ignored",
         {"other.example.org"},
         "AB",
         "certificate is for other.example.org, not mx.example.org; its SHA-256 fingerprint is AB"},
        {CertificateProblem::WrongName, "", {}, "", "certificate is for no host name, not mx.example.org"},
        {CertificateProblem::WrongName, "", many, "",
         "certificate is for a.example, b.example, c.example, d.example, e.example and 2 more, not mx.example.org"},
        {CertificateProblem::NotPinned,
         "",
         {"mx.example.org"},
         "01",
         "certificate for mx.example.org is not the pinned one; its SHA-256 fingerprint is 01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CertificateProblemText(c.problem, "mx.example.org", c.reason, c.names, c.fingerprint), c.text);
    }
}

}  // namespace
}  // namespace postrix
