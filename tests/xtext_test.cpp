// xtext for DSN parameters (RFC 3461 section 4) and utf-8-addr-xtext for internationalised addresses
// (RFC 6533 section 3).
#include "postrix/codec/xtext.h"

#include <gtest/gtest.h>

#include <string>

namespace postrix {
namespace {

TEST(Xtext, EncodesWhatXcharCannotHold) {
    struct Case {
        std::string text;
        const char* encoded;
    };
    // clang-format off
    const Case cases[] = {
        {"", ""},
        {"bob@example.org", "bob@example.org"},
        {"a+b=c", "a+2Bb+3Dc"},                              // "+" and "=" are xtext's own
        {"a b\tc", "a+20b+09c"},                             // blank and control
        {"!~\"\\<>", "!~\"\\<>"},                            // every other printable byte stays
        {"\x7F", "+7F"},                                     // DEL
        {"j\xC3\xB6rg@b\xC3\xBC" "cher.de", "j+C3+B6rg@b+C3+BCcher.de"},  // each UTF-8 byte on its own
        {std::string("a\0b", 3), "a+00b"},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(EncodeXtext(c.text), c.encoded) << c.text;
}

TEST(Xtext, Utf8AddrXtextNamesCodePoints) {
    struct Case {
        std::string text;
        const char* encoded;
    };
    // clang-format off
    const Case cases[] = {
        {"bob@example.org", "bob@example.org"},
        {"j\xC3\xB6rg@b\xC3\xBC" "cher.de", "j\\x{F6}rg@b\\x{FC}cher.de"},
        {"\xE7\x94\xA8\xE6\x88\xB7@\xE4\xBE\x8B.cn", "\\x{7528}\\x{6237}@\\x{4F8B}.cn"},
        {"\xF0\x9F\x93\xA7@x", "\\x{1F4E7}@x"},              // four bytes
        {"a+b=c\\d", "a\\x{2B}b\\x{3D}c\\x{5C}d"},          // "+", "=" and "\" are escaped too
        {"a b", "a\\x{20}b"},
        {"caf\xE9", "caf\\x{E9}"},                           // a stray byte stands for itself
        {"\xC3", "\\x{C3}"},                                 // a lead byte cut off at the end
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(EncodeUtf8AddrXtext(c.text), c.encoded) << c.text;
}

}  // namespace
}  // namespace postrix
