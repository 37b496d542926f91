// The name given in HELO: fully qualified name, else the address literal of our end.
#include "postrix/smtp/heloname.h"

#include <gtest/gtest.h>

#include <string>

namespace postrix {
namespace {

// IPv4 goes in brackets and IPv6 gets the "IPv6:" tag. A zone after '%' is dropped, and an
// IPv4-mapped address, in dotted or hex form, is shown as IPv4. Anything else, including an
// out-of-range octet or an address already in brackets, gives an empty string.
TEST(HeloName, AddressLiterals) {
    struct Case {
        std::string address;
        std::string literal;
    };
    const Case cases[] = {
        {"192.0.2.1", "[192.0.2.1]"},
        {"127.0.0.1", "[127.0.0.1]"},
        {"2001:db8::1", "[IPv6:2001:db8::1]"},
        {"::1", "[IPv6:::1]"},
        {"fe80::1%eth0", "[IPv6:fe80::1]"},
        {"::ffff:192.0.2.1", "[192.0.2.1]"},
        {"::ffff:c000:201", "[192.0.2.1]"},
        {"", ""},
        {"vm", ""},
        {"192.0.2.256", ""},
        {"[192.0.2.1]", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(AddressLiteral(c.address), c.literal) << c.address;
}

// The fully qualified name is used only when it is a valid domain name. Otherwise the local
// address's literal is used, then the short name, then "localhost". Names are refused for a line
// break, a blank, a trailing dot, a leading hyphen, an underscore, or excess length. Four labels
// of 63 are 255 characters and are accepted, while adding ".e" makes 257 and is refused. A short
// name holding a line break falls back to "localhost".
TEST(HeloName, FullyQualifiedNameThenLiteralThenShortName) {
    struct Case {
        std::string fqdn;
        std::string local;
        std::string shortName;
        std::string chosen;
    };
    const Case cases[] = {
        {"vm.example.net", "192.0.2.1", "vm", "vm.example.net"},
        {"", "192.0.2.1", "vm", "[192.0.2.1]"},
        {"", "2001:db8::7", "vm", "[IPv6:2001:db8::7]"},
        {"", "", "vm", "vm"},
        {"", "garbage", "vm", "vm"},
        // A name from the system is used only when it is a domain name: else the literal, or "localhost".
        {"vm.example.net\r\nRSET", "192.0.2.1", "vm", "[192.0.2.1]"},
        {"vm.example.net\nRSET", "", "vm", "vm"},
        {"vm example.net", "192.0.2.1", "vm", "[192.0.2.1]"},
        {"vm.example.net.", "192.0.2.1", "vm", "[192.0.2.1]"},
        {"-vm.example.net", "192.0.2.1", "vm", "[192.0.2.1]"},
        {"vm_1.example.net", "192.0.2.1", "vm", "[192.0.2.1]"},
        {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd'),
         "192.0.2.1", "vm",
         std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd')},
        {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd') +
             ".e",
         "192.0.2.1", "vm", "[192.0.2.1]"},
        {"", "", "vm\r\nQUIT", "localhost"},
        {"", "", "", "localhost"},
    };
    // Both the name and the address label a failing row.
    for (const Case& c : cases) EXPECT_EQ(ChooseHeloName(c.fqdn, c.local, c.shortName), c.chosen) << c.fqdn << c.local;
}

}  // namespace
}  // namespace postrix
