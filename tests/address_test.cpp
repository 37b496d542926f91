// The one address rule: which addresses can stand in an SMTP command, how "name <address>" is taken apart,
// and which display names can stand in a header.
#include "postrix/mail/address.h"

#include <gtest/gtest.h>

#include <string>

namespace postrix {
namespace {

TEST(Address, FaultsOfAnAddress) {
    struct Case {
        std::string address;
        AddressFault fault;
    };
    const Case cases[] = {
        {"r@example.com", AddressFault::None},
        {"\"quoted\"@example.com", AddressFault::None},
        // RFC 5321 section 4.5.3.1.3: 256 octets for the path, two of them its brackets.
        {std::string(64, 'a') + "@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd'),
         AddressFault::None},
        {std::string(255, 'a'), AddressFault::TooLong},
        {"", AddressFault::Empty},
        {"a b@x", AddressFault::BlankOrControl},
        {"a\tb@x", AddressFault::BlankOrControl},
        {"a@x\r\nRCPT TO:<e@x>", AddressFault::BlankOrControl},
        {std::string("a\0b@x", 5), AddressFault::BlankOrControl},
        {"a\x7f@x", AddressFault::BlankOrControl},
        {"a\x1f@x", AddressFault::BlankOrControl},
        {"<a@x>", AddressFault::AngleBracket},
        {"a>b@x", AddressFault::AngleBracket},
        // The first offending byte decides between the two kinds.
        {"a<b c@x", AddressFault::AngleBracket},
        {"a b<c@x", AddressFault::BlankOrControl},
        // Length before characters: an address too long is that, whatever it holds.
        {std::string(255, ' '), AddressFault::TooLong},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckAddress(c.address), c.fault) << c.address;
        EXPECT_EQ(IsUsableAddress(c.address), c.fault == AddressFault::None) << c.address;
    }
}

// RFC 5321 section 4.1.2: Mailbox = Local-part "@" ( Domain / address-literal ). Whatever is not one could
// carry parameters or a second mailbox into the envelope, or name a mailbox the header does not show.
TEST(Address, OnlyAMailboxOfRfc5321) {
    struct Case {
        std::string address;
        AddressFault fault;
    };
    const Case cases[] = {
        {"first.last+tag@mail.example.com", AddressFault::None},
        {"!#$%&'*+-/=?^_`{|}~@x", AddressFault::None},
        {"\"a@b\\\"c\"@example.com", AddressFault::None},  // a quoted "@" and a quoted pair
        {"r@[192.0.2.1]", AddressFault::None},
        {"r@[IPv6:2001:db8::1]", AddressFault::None},
        {"r@x-1.example", AddressFault::None},
        {"postmaster", AddressFault::NotMailbox},
        {"@example.com", AddressFault::NotLocalPart},
        {"r@", AddressFault::NotDomain},
        {".r@x", AddressFault::NotLocalPart},
        {"r.@x", AddressFault::NotLocalPart},
        {"a..b@x", AddressFault::NotLocalPart},
        {"a\"b@x", AddressFault::NotLocalPart},
        {"\"a\"b\"@x", AddressFault::NotLocalPart},
        {"\"a\\\"@x", AddressFault::NotLocalPart},  // the closing quote is quoted: unterminated
        {"a(comment)@x", AddressFault::NotLocalPart},
        {"a,b@x", AddressFault::NotLocalPart},
        {"bob@x,eve@y", AddressFault::NotLocalPart},
        {"a@b@c", AddressFault::NotLocalPart},
        {"r@-x.example", AddressFault::NotDomain},
        {"r@x-.example", AddressFault::NotDomain},
        {"r@x..example", AddressFault::NotDomain},
        {"r@x.example.", AddressFault::NotDomain},
        {"r@x_y.example", AddressFault::NotDomain},
        {"r@" + std::string(64, 'l') + ".example", AddressFault::NotDomain},
        {"r@[192.0.2.256]", AddressFault::NotDomain},
        {"r@[192.0.2]", AddressFault::NotDomain},
        {"r@[IPv6:2001:db8::g]", AddressFault::NotDomain},
        {"r@[]", AddressFault::NotDomain},
        {"r@192.0.2.1]", AddressFault::NotDomain},
        {"bob@example.test>NOTIFY=SUCCESS", AddressFault::AngleBracket},
        {"bob@example.test NOTIFY=SUCCESS", AddressFault::BlankOrControl},
        // Internationalised addresses (RFC 6531 section 3.3): UTF-8 in either part, U-labels with an A-label.
        {"j\xC3\xB6rg@example.com", AddressFault::None},
        {"r@b\xC3\xBC"
         "cher.example",
         AddressFault::None},
        {"\"j\xC3\xB6 rg\"@example.com", AddressFault::None},
        {"\xE7\x94\xA8\xE6\x88\xB7@\xE4\xBE\x8B\xE5\xAD\x90.\xE5\x85\xAC\xE5\x8F\xB8", AddressFault::None},
        {"\xFF@x", AddressFault::NotUtf8},
        {"caf\xE9@example.com", AddressFault::NotUtf8},
        {"r@b\xC3\xBC"
         "cher..example",
         AddressFault::NotDomain},
        {"r@-b\xC3\xBC"
         "cher.example",
         AddressFault::NotDomain},
        {"r@b\xC3\xBC_cher.example", AddressFault::NotDomain},
        // A domain whose characters IDNA 2008 disallows (U+2665 BLACK HEART SUIT) has no A-label.
        {"r@\xE2\x99\xA5.example", AddressFault::NotIdna},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckAddress(c.address), c.fault) << c.address;
        EXPECT_NE(std::string(AddressFaultText(c.fault)).empty(), c.fault != AddressFault::None) << c.address;
    }
}

// RFC 5321 section 4.5.3.1.1's 64 octets of a local part are what every server must take, not a limit for a
// client: SRS and VERP addresses are longer. A quoted local part may hold spaces (qtextSMTP), but no tab
// and no blank outside its quotes. The whole address keeps its limit.
TEST(Address, LongLocalPartsAndQuotedBlanks) {
    const std::string srs = "SRS0=HHH=TT=example.com=" + std::string(60, 'u') + "@forwarder.example";
    const struct {
        std::string address;
        bool usable;
    } cases[] = {
        {"\"bob smith\"@example.org", true},
        {"\"  \"@example.org", true},
        {"\"bob \\\" smith\"@example.org", true},  // a quoted pair inside
        {std::string(65, 'a') + "@x", true},
        {srs, true},
        {std::string(242, 'a') + "@example.org", true},  // 254 octets
        {std::string(243, 'a') + "@example.org", false},
        {"\"bob\tsmith\"@example.org", false},
        {"\"bob smith\" @example.org", false},
        {"bob smith@example.org", false},
        {"\"bob\" smith\"@example.org", false},
        {"\"a\"@example.org NOTIFY=NEVER", false},
        {"\"a b\"@exa mple.org", false},
        {"\"a\\> b\"@example.org", false},  // a quoted pair is no way to pass ">" into the command
    };
    for (const auto& c : cases) EXPECT_EQ(IsUsableAddress(c.address), c.usable) << c.address;
}

// A refusal names the part that is wrong: the "@", the local part, the domain or the length.
TEST(Address, RefusalNamesWhatIsWrong) {
    const struct {
        std::string address;
        const char* named;
        const char* notNamed;
    } cases[] = {
        {"postmaster", "\"@\"", "local part"},
        {"@example.org", "local part", "domain"},
        {"a..b@example.org", "local part", "domain"},
        {"\"open@example.org", "local part", "domain"},
        {"r@", "domain", "local part"},
        {"r@x_y.example", "domain", "local part"},
        {"r@[192.0.2.256]", "domain", "local part"},
        {"r@" + std::string(64, 'l') + ".example", "domain", "local part"},
        {std::string(243, 'a') + "@example.org", "longer than 254", "local part"},
    };
    for (const auto& c : cases) {
        const std::string text = AddressFaultText(CheckAddress(c.address));
        EXPECT_NE(text.find(c.named), std::string::npos) << c.address << ": " << text;
        EXPECT_EQ(text.find(c.notNamed), std::string::npos) << c.address << ": " << text;
    }
}

TEST(Address, SplitsNameAndAddressAsWritten) {
    struct Case {
        std::string text;
        std::string displayName;
        std::string address;
        bool bracketed;
    };
    const Case cases[] = {
        {"r@x", "", "r@x", false},
        {"Ops Team <ops@x>", "Ops Team ", "ops@x", true},  // the name as written, its blank before "<" kept
        {"<ops@x>", "", "ops@x", true},
        {"Ops<ops@x>", "Ops", "ops@x", true},
        {"Ops <>", "Ops ", "", true},
        {"<>", "", "", true},
        // The first "<" opens the address: what another bracket makes of it is the address rule's to refuse.
        {"a <b<c@d>", "a ", "b<c@d", true},
        {"x>y <a@b>", "x>y ", "a@b", true},
        // Not ending in ">", or no "<": a bare address, taken whole.
        {"Ops <ops@x", "", "Ops <ops@x", false},
        {"Ops<ops@x> trailing", "", "Ops<ops@x> trailing", false},
        {"a@x>", "", "a@x>", false},
        {" <r@x> ", "", " <r@x> ", false},  // nothing is trimmed here
        {"", "", "", false},
    };
    for (const Case& c : cases) {
        const NameAddr parts = SplitNameAddr(c.text);
        EXPECT_EQ(parts.displayName, c.displayName) << c.text;
        EXPECT_EQ(parts.address, c.address) << c.text;
        EXPECT_EQ(parts.bracketed, c.bracketed) << c.text;
    }
}

TEST(Address, DisplayNamesWithoutLineBreaksOrControls) {
    struct Case {
        std::string name;
        bool usable;
    };
    const Case cases[] = {
        {"", true},
        {"Ops Team ", true},
        {"Tab\there", true},
        {"\"Doe, John\"", true},
        {"J\xC3\xB6rg", true},
        {"a\r\nBcc: e@x", false},
        {"a\nb", false},
        {"a\x1b[2Jb", false},
        {"a\x7f", false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsUsableDisplayName(c.name), c.usable) << c.name;
}

}  // namespace
}  // namespace postrix
