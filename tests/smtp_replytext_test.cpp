// What a reply's text says beside its code: the enhanced status code (RFC 3463 / RFC 2034) and the queue ID
// of a message the server has taken.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "postrix/smtp/enhancedcode.h"
#include "postrix/smtp/queueid.h"
#include "postrix/smtp/reply.h"

namespace postrix {
namespace {

// One case for EnhancedCodeOf: the lines of a reply, and the text the code found in them should
// have, or nullptr when no code should be found.
struct EnhancedCase {
    const char* name;
    std::vector<std::string> lines;
    const char* expected;  // nullptr: none
};

// clang-format off
const EnhancedCase kEnhancedCases[] = {
    {"refused recipient", {"550 5.1.1 <x@y>: Recipient address rejected"}, "5.1.1"},
    {"success", {"250 2.0.0 Ok: queued as 4F2xK35Zmz1xyZ"}, "2.0.0"},
    {"temporary, three-digit subject and detail", {"451 4.123.999 later"}, "4.123.999"},
    {"code alone at the end of the line", {"250 2.1.5"}, "2.1.5"},
    {"leading zeros read as numbers", {"550 5.01.001 odd"}, "5.1.1"},
    {"class does not match the reply code", {"550 2.1.1 confused"}, nullptr},
    {"class 3 does not exist", {"354 3.0.0 go ahead"}, nullptr},
    {"subject of four digits", {"550 5.1000.1 no"}, nullptr},
    {"detail of four digits", {"550 5.1.1000 no"}, nullptr},
    {"class of two digits", {"550 55.1.1 no"}, nullptr},
    {"a word follows without a blank", {"550 5.1.1x no"}, nullptr},
    {"four parts", {"550 5.1.1.2 no"}, nullptr},
    {"missing detail", {"550 5.1. no"}, nullptr},
    {"no code", {"550 no such user"}, nullptr},
    {"version number in the text", {"220 mx ESMTP 2.3.4"}, nullptr},
    {"every line carries it", {"550-5.7.1 policy", "550 5.7.1 see the site"}, "5.7.1"},
    {"only a continuation line carries it", {"550-Sorry,", "550 5.7.1 blocked"}, "5.7.1"},
    {"the first line's wins", {"451-4.3.0 busy", "451 4.7.1 greylisted"}, "4.3.0"},
    {"no SMTP reply at all", {"HTTP/1.1 400 5.1.1"}, nullptr},
    {"too short", {"55"}, nullptr},
};
// clang-format on

TEST(EnhancedStatusCode, ReadFromTheReplyText) {
    // Each case's lines become a reply through SmtpReply::FromLines, so the code and lines are
    // derived just as for a reply the reader hands back, before the enhanced code is looked up.
    for (const EnhancedCase& c : kEnhancedCases) {
        const std::optional<EnhancedStatusCode> code = EnhancedCodeOf(SmtpReply::FromLines(c.lines));
        if (c.expected == nullptr) {
            // gtest builds the streamed message only when the expectation fails, which is exactly
            // when code holds a value, so code->Text() is read only then and names the code
            // wrongly found.
            EXPECT_FALSE(code) << c.name << ": " << code->Text();
        } else {
            // ASSERT rather than EXPECT: a missing code ends the whole test here, later cases
            // included, so the next line never reads through an empty optional.
            ASSERT_TRUE(code) << c.name;
            EXPECT_EQ(code->Text(), c.expected) << c.name;
        }
    }
}

// One case for QueueIdOf, laid out like EnhancedCase: the reply lines and the ID expected from
// them, nullptr when none should be found.
struct QueueIdCase {
    const char* name;
    std::vector<std::string> lines;
    const char* expected;  // nullptr: none
};

// clang-format off
const QueueIdCase kQueueIdCases[] = {
    {"Postfix", {"250 2.0.0 Ok: queued as 4F2xK35Zmz1xyZ"}, "4F2xK35Zmz1xyZ"},
    {"Postfix, classic hexadecimal ID", {"250 Ok: queued as 3B1A21FE8C"}, "3B1A21FE8C"},
    {"Exim", {"250 OK id=1rD4Xz-0003Ab-Cd"}, "1rD4Xz-0003Ab-Cd"},
    {"Exchange", {"250 2.6.0 <a@b.example> [InternalId=12345678, Hostname=EX1] Queued mail for delivery"},
     "12345678"},
    {"Sendmail", {"250 2.0.0 3BGJ1a2b012345 Message accepted for delivery"}, "3BGJ1a2b012345"},
    {"OpenSMTPD", {"250 2.0.0 5c4f2a1b Message accepted for delivery"}, "5c4f2a1b"},
    {"qmail", {"250 ok 1702737283 qp 12345"}, "12345"},
    {"Gmail", {"250 2.0.0 OK  1702737283 d9-20020a170902.5 - gsmtp"}, "d9-20020a170902.5"},
    {"keyword in another letter case", {"250 Ok: Queued As ABC123"}, "ABC123"},
    {"sentence end after the ID", {"250 Ok: queued as ABC123."}, "ABC123"},
    {"ID on the last line of several", {"250-Thank you", "250 Ok: queued as ABC123"}, "ABC123"},
    {"accepted without an ID", {"250 2.0.0 Message accepted for delivery"}, nullptr},
    {"a bare OK", {"250 OK"}, nullptr},
    {"aiosmtpd", {"250 OK"}, nullptr},
    {"keyword without an ID", {"250 Ok: queued as "}, nullptr},
    {"id= inside another word", {"250 Ok guid=123"}, nullptr},
    {"refusal naming an ID", {"554 5.7.1 queued as ABC123 but rejected"}, nullptr},
    {"ID too long", {"250 queued as " + std::string(129, 'A')}, nullptr},
    {"no SMTP reply", {"queued as ABC"}, nullptr},
};
// clang-format on

TEST(QueueId, ReadFromTheReplyToTheEndOfData) {
    for (const QueueIdCase& c : kQueueIdCases) {
        const std::optional<std::string> id = QueueIdOf(SmtpReply::FromLines(c.lines));
        if (c.expected == nullptr) {
            // As above, *id is read only in the failure message, when id holds an ID that should
            // not have been found.
            EXPECT_FALSE(id) << c.name << ": " << *id;
        } else {
            // value_or keeps a missing ID from throwing; it compares as the text (none), so the
            // failure shows that nothing was found.
            EXPECT_EQ(id.value_or("(none)"), c.expected) << c.name;
        }
    }
}

}  // namespace
}  // namespace postrix
