// Internationalised domains to A-labels (IDNA 2008 through libidn2), and addresses to their ASCII form
// for a server without SMTPUTF8.
#include "postrix/mail/idna.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace postrix {
namespace {

TEST(Idna, DomainsBecomeALabelsOrAreRefused) {
    struct Case {
        std::string domain;
        std::optional<std::string> ascii;  // none: refused
    };
    // clang-format off
    const Case cases[] = {
        {"example.org", "example.org"},
        {"EXAMPLE.org", "EXAMPLE.org"},                                        // ASCII is not libidn2's
        {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
        {"B\xC3\x9C" "CHER.example", "xn--bcher-kva.example"},                 // UTS #46 maps case
        {"\xE4\xBE\x8B\xE5\xAD\x90.\xE5\x85\xAC\xE5\x8F\xB8", "xn--fsqu00a.xn--55qx5d"},
        {"stra\xC3\x9F" "e.de", "xn--strae-oqa.de"},                          // non-transitional: "ß" stays
        {"\xCF\x83\xCE\xBF\xCE\xBB\xCE\xBF\xCF\x82.gr", "xn--wxahbmb.gr"},      // final sigma stays
        {"u\xCC\x88" "ber.example", "xn--ber-goa.example"},                    // NFC first: u + U+0308 is ü
        {"\xE2\x99\xA5.example", std::nullopt},                                // U+2665 disallowed
        {"b\xC3\xBC" "cher_x.example", std::nullopt},                         // "_" kept, then no LDH
        {"b\xC3\xBC" "cher.ex ample", std::nullopt},                          // a blank in a label
        {"-b\xC3\xBC" "cher.example", std::nullopt},                           // leading hyphen
        {"caf\xE9.example", std::nullopt},                                     // Latin-1, not UTF-8
        {std::string("b\xC3\xBC\0x.example", 11), std::nullopt},               // NUL inside
        {std::string(60, 'a') + "\xC3\xBC.example", std::nullopt},             // A-label over 63 octets
        {"\xD7\x90" "a.example", std::nullopt},                                // bidi rule: Hebrew then Latin
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string problem;
        const std::optional<std::string> ascii = DomainToAscii(c.domain, problem);
        EXPECT_EQ(ascii, c.ascii) << c.domain;
        EXPECT_EQ(problem.empty(), c.ascii.has_value()) << c.domain << ": " << problem;
    }
}

// For a server that offers SMTPUTF8: the same mapping and the same refusals, the result in U-labels.
TEST(Idna, DomainsInUtf8AreMappedAsForALabels) {
    const std::string buecher =
        "b\xC3\xBC"
        "cher.example";
    struct Case {
        std::string domain;
        std::optional<std::string> mapped;  // none: refused
    };
    // clang-format off
    const Case cases[] = {
        {"EXAMPLE.org", "EXAMPLE.org"},                                         // ASCII is not libidn2's
        {buecher, buecher},
        {"B\xC3\x9C" "CHER.example", buecher},                                  // upper case to lower
        {"b\xC3\xBC\xC2\xAD" "cher.example", buecher},                          // soft hyphen dropped
        {"b\xC3\xBC" "cher\xE3\x80\x82" "example", buecher},                    // U+3002 is a dot
        {"b\xC3\xBC" "cher.\xEF\xBD\x85\xEF\xBD\x98" "ample", buecher},         // full-width letters
        {"\xEF\xBC\xA5\xEF\xBD\x98" "ample.org", "example.org"},                 // all ASCII once mapped
        {"u\xCC\x88" "ber.example", "\xC3\xBC" "ber.example"},                   // NFC
        {"stra\xC3\x9F" "e.de", "stra\xC3\x9F" "e.de"},                            // non-transitional
        {"\xE2\x99\xA5.example", std::nullopt},                                 // disallowed
        {"caf\xE9.example", std::nullopt},                                      // not UTF-8
        {"\xD7\x90" "a.example", std::nullopt},                                 // bidi rule
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_EQ(DomainToUnicode(c.domain, problem), c.mapped) << c.domain;
        EXPECT_EQ(problem.empty(), c.mapped.has_value()) << c.domain << ": " << problem;
    }
    std::string problem;
    EXPECT_EQ(AddressToUnicode("j\xC3\xB6rg@b\xC3\xBC\xC2\xAD"
                               "cher.example",
                               problem),
              "j\xC3\xB6rg@" + buecher);
    EXPECT_EQ(AddressToUnicode("j\xC3\xB6rg@[192.0.2.1]", problem), "j\xC3\xB6rg@[192.0.2.1]");
    EXPECT_EQ(AddressToUnicode("bob", problem), std::nullopt);
    EXPECT_EQ(problem, "has no \"@\"");
    EXPECT_EQ(AddressToUnicode("bob@\xE2\x99\xA5.example", problem), std::nullopt);
    EXPECT_NE(problem.find("IDNA 2008"), std::string::npos) << problem;
}

TEST(Idna, AddressesKeepTheirLocalPartAndLiteral) {
    struct Case {
        std::string address;
        std::optional<std::string> ascii;
        const char* problemPart;  // in the problem when refused
    };
    // clang-format off
    const Case cases[] = {
        {"bob@example.org", "bob@example.org", ""},
        {"bob@b\xC3\xBC" "cher.example", "bob@xn--bcher-kva.example", ""},
        {"\"a@b\"@b\xC3\xBC" "cher.example", "\"a@b\"@xn--bcher-kva.example", ""},  // the last "@" splits
        {"bob@[192.0.2.1]", "bob@[192.0.2.1]", ""},
        {"j\xC3\xB6rg@example.org", std::nullopt, "local part"},
        {"bob@\xE2\x99\xA5.example", std::nullopt, "IDNA 2008"},
        {"bob", std::nullopt, "\"@\""},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_EQ(AddressToAscii(c.address, problem), c.ascii) << c.address;
        EXPECT_NE(problem.find(c.problemPart), std::string::npos) << c.address << ": " << problem;
    }
}

}  // namespace
}  // namespace postrix
