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
        {"@example.com", AddressFault::NotMailbox},
        {"r@", AddressFault::NotMailbox},
        {".r@x", AddressFault::NotMailbox},
        {"r.@x", AddressFault::NotMailbox},
        {"a..b@x", AddressFault::NotMailbox},
        {"a\"b@x", AddressFault::NotMailbox},
        {"\"a\"b\"@x", AddressFault::NotMailbox},
        {"\"a\\\"@x", AddressFault::NotMailbox},  // the closing quote is quoted: unterminated
        {"a(comment)@x", AddressFault::NotMailbox},
        {"a,b@x", AddressFault::NotMailbox},
        {"bob@x,eve@y", AddressFault::NotMailbox},
        {"a@b@c", AddressFault::NotMailbox},
        {"r@-x.example", AddressFault::NotMailbox},
        {"r@x-.example", AddressFault::NotMailbox},
        {"r@x..example", AddressFault::NotMailbox},
        {"r@x.example.", AddressFault::NotMailbox},
        {"r@x_y.example", AddressFault::NotMailbox},
        {"r@" + std::string(64, 'l') + ".example", AddressFault::NotMailbox},
        {std::string(65, 'a') + "@x", AddressFault::NotMailbox},
        {"r@[192.0.2.256]", AddressFault::NotMailbox},
        {"r@[192.0.2]", AddressFault::NotMailbox},
        {"r@[IPv6:2001:db8::g]", AddressFault::NotMailbox},
        {"r@[]", AddressFault::NotMailbox},
        {"r@192.0.2.1]", AddressFault::NotMailbox},
        {"bob@example.test>NOTIFY=SUCCESS", AddressFault::AngleBracket},
        {"bob@example.test NOTIFY=SUCCESS", AddressFault::BlankOrControl},
        // Internationalised addresses (RFC 6531 section 3.3): UTF-8 in either part, U-labels with an A-label.
        {"j\xC3\xB6rg@example.com", AddressFault::None},
        {"r@b\xC3\xBC"
         "cher.example",
         AddressFault::None},
        {"\"j\xC3\xB6 rg\"@example.com", AddressFault::BlankOrControl},
        {"\xE7\x94\xA8\xE6\x88\xB7@\xE4\xBE\x8B\xE5\xAD\x90.\xE5\x85\xAC\xE5\x8F\xB8", AddressFault::None},
        {"\xFF@x", AddressFault::NotUtf8},
        {"caf\xE9@example.com", AddressFault::NotUtf8},
        {"r@b\xC3\xBC"
         "cher..example",
         AddressFault::NotMailbox},
        {"r@-b\xC3\xBC"
         "cher.example",
         AddressFault::NotMailbox},
        {"r@b\xC3\xBC_cher.example", AddressFault::NotMailbox},
        // A domain whose characters IDNA 2008 disallows (U+2665 BLACK HEART SUIT) has no A-label.
        {"r@\xE2\x99\xA5.example", AddressFault::NotIdna},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckAddress(c.address), c.fault) << c.address;
        EXPECT_NE(std::string(AddressFaultText(c.fault)).empty(), c.fault != AddressFault::None) << c.address;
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
