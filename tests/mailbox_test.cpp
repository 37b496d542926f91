// Mailboxes as people write them in settings: split into display name and address, and the address the
// envelope gets.
#include "postrix/mail/mailbox.h"

#include <gtest/gtest.h>

#include <string>

namespace postrix {
namespace {

// A bracketed form needs the trimmed text to end in ">" and hold a "<". The display name is the
// text before the first "<", trimmed at both ends, and the address runs from there to the final
// ">", so "a <b<c@d>" gives address "b<c@d". Without that form, the whole text is the address,
// trimmed. The envelope, however, keeps the untrimmed text, as " r@x" shows.
TEST(Mailbox, SplitsDisplayNameAndAddress) {
    struct Case {
        std::string text;
        std::string displayName;
        std::string address;
        bool bracketed;
        std::string envelope;
    };
    const Case cases[] = {
        {"reports@example.com", "", "reports@example.com", false, "reports@example.com"},
        {"Reports <reports@example.com>", "Reports", "reports@example.com", true, "reports@example.com"},
        {"  Nightly  Reports\t<r@x>  ", "Nightly  Reports", "r@x", true, "r@x"},
        {"<r@x>", "", "r@x", true, "r@x"},
        {"\"Doe, John\" <j@x>", "\"Doe, John\"", "j@x", true, "j@x"},
        {"J\xC3\xB6rg <j@x>", "J\xC3\xB6rg", "j@x", true, "j@x"},
        {"Reports <>", "Reports", "", true, ""},
        {"a <b<c@d>", "a", "b<c@d", true, "b<c@d"},
        // Not of the bracketed form: the text as it stands, for the envelope too.
        {"r@x (Reports)", "", "r@x (Reports)", false, "r@x (Reports)"},
        {"Reports <r@x", "", "Reports <r@x", false, "Reports <r@x"},
        {" r@x", "", "r@x", false, " r@x"},
        {"", "", "", false, ""},
    };
    for (const Case& c : cases) {
        const Mailbox mailbox = ParseMailbox(c.text);
        EXPECT_EQ(mailbox.displayName, c.displayName) << c.text;
        EXPECT_EQ(mailbox.address, c.address) << c.text;
        EXPECT_EQ(mailbox.bracketed, c.bracketed) << c.text;
        EXPECT_EQ(EnvelopeAddress(c.text), c.envelope) << c.text;
    }
}

// A quoted or encoded name ends with its own blank, so the header can put it straight before "<".
// A plain name is written exactly as held, which is why "Ann" touches the bracket. Empty,
// blank-only and "\"\"" names give nothing.
TEST(Mailbox, DisplayNamesAsTheHeaderWritesThem) {
    struct Case {
        const char* name;
        std::string displayName;
        std::string written;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"blanks only", "  \t", ""},
        {"plain, as held, blank and all", "Ann ", "Ann "},
        {"plain without a blank touches the bracket", "Ann", "Ann"},
        {"inner blanks kept", "Nightly  Reports", "Nightly  Reports"},
        {"atext punctuation needs no quotes", "O'Brien-Smith!", "O'Brien-Smith!"},
        {"comma", "Doe, John", "\"Doe, John\" "},
        {"parentheses", "O'Brien (ops)", "\"O'Brien (ops)\" "},
        {"semicolon", "a;b", "\"a;b\" "},
        {"at sign", "Ops@Site", "\"Ops@Site\" "},
        {"period", "John Q. Public", "\"John Q. Public\" "},
        {"each special", "()<>[]:;@,.", "\"()<>[]:;@,.\" "},
        {"quotes and backslashes are escaped", "say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\" "},
        {"blanks around a quoted name go", " Doe, John ", "\"Doe, John\" "},
        {"already quoted: not quoted twice", "\"Doe, John\"", "\"Doe, John\" "},
        {"already quoted and plain: as held", "\"Ann\"", "\"Ann\""},
        {"already quoted with an escape", "\"a\\\"b\"", "\"a\\\"b\" "},
        {"a lone quote is no quoted-string", "\"unbalanced", "\"\\\"unbalanced\" "},
        {"quotes around nothing", "\"\"", ""},
        {"beyond ASCII: encoded words", "J\xC3\xB6rg", "=?utf-8?B?SsO2cmc=?= "},
        {"quoted and beyond ASCII: encoded without the quotes", "\"M\xC3\xBCller, J\xC3\xB6rg\"",
         "=?utf-8?B?TcO8bGxlciwgSsO2cmc=?= "},
        {"a line break is encoded, never written", "Bo\r\nBcc: e@x", "=?utf-8?B?Qm8NCkJjYzogZUB4?= "},
        {"what looks like an encoded word", "=?x?", "=?utf-8?B?PT94Pw==?= "},
    };
    // The charset argument is the label inside each encoded word, as the "=?utf-8?B?" prefix of
    // the expected values shows.
    for (const Case& c : cases) EXPECT_EQ(FormatDisplayName(c.displayName, "utf-8"), c.written) << c.name;
}

// An address must hold "@" and be ASCII or valid UTF-8, with no blank, control character, angle
// bracket, NUL or DEL. The long case is 64 + 1 + 63 + 1 + 63 + 1 + 61 = 254 octets and is
// accepted. The 255-octet case has no "@" at all.
TEST(Mailbox, UsableAddresses) {
    struct Case {
        std::string address;
        bool usable;
    };
    const Case cases[] = {
        {"r@example.com", true},
        // RFC 5321 Mailbox only, no bare local part; UTF-8 as RFC 6531 allows it, nothing else beyond ASCII.
        {"postmaster", false},
        {"j\xC3\xB6rg@example.com", true},
        {"j\xF6rg@example.com", false},
        {std::string(64, 'a') + "@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd'),
         true},
        {std::string(255, 'a'), false},
        {"", false},
        {"a b@x", false},
        {"a\tb@x", false},
        {"a@x\r\nRCPT TO:<e@x>", false},
        {"a<b@x", false},
        {"a>b@x", false},
        {std::string("a\0b@x", 5), false},
        {"a\x7f@x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsUsableAddress(c.address), c.usable) << c.address;
}

}  // namespace
}  // namespace postrix
