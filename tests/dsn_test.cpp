// Delivery status notifications (RFC 3461): reading what people write, and the MAIL and RCPT parameters.
#include "postrix/smtp/dsn.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace postrix {
namespace {

// Rows pair a NOTIFY text with the expected flags, in the order success, failure, delay. Letter
// case, blanks around commas and word order do not matter, and "never" gives all flags false. A
// text is refused when it is empty, has an empty item after a comma, has an unknown word (quoted
// back in the problem), combines never with another word, repeats a word, or separates words by
// blanks.
TEST(Dsn, NotifyIsNeverOrAListOfTheThreeWords) {
    struct Case {
        const char* text;
        std::optional<DsnNotify> notify;  // none: refused
        // An empty fragment matches any problem text, even an empty one, because find("") returns
        // 0.
        const char* problemPart;
    };
    // clang-format off
    const Case cases[] = {
        {"never", DsnNotify{}, ""},
        {"NEVER", DsnNotify{}, ""},
        {"success", DsnNotify{true, false, false}, ""},
        {"failure,delay", DsnNotify{false, true, true}, ""},
        {" Delay , SUCCESS,failure ", DsnNotify{true, true, true}, ""},
        {"", std::nullopt, "empty"},
        {"success,", std::nullopt, "empty"},
        {"sucess", std::nullopt, "\"sucess\""},
        {"never,success", std::nullopt, "alone"},
        {"failure,failure", std::nullopt, "twice"},
        {"success failure", std::nullopt, "\"success failure\""},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Each row gets a fresh problem string, so one row's message cannot satisfy the next row.
        std::string problem;
        EXPECT_EQ(ParseDsnNotify(c.text, problem), c.notify) << c.text;
        EXPECT_NE(problem.find(c.problemPart), std::string::npos) << c.text << ": " << problem;
    }
    // RET accepts only FULL and HDRS, in any letter case; "headers" and empty text give nullopt.
    EXPECT_EQ(ParseDsnReturn("full"), DsnReturn::Full);
    EXPECT_EQ(ParseDsnReturn("HDRS"), DsnReturn::Headers);
    EXPECT_EQ(ParseDsnReturn("headers"), std::nullopt);
    EXPECT_EQ(ParseDsnReturn(""), std::nullopt);
}

// One pair of surrounding angle brackets is stripped and a bare id is kept as it is. Empty text
// and "<>" both give an empty id, which the parameter test below treats as no ENVID at all.
TEST(Dsn, EnvelopeIdIsTheMessageIdWithoutBrackets) {
    EXPECT_EQ(EnvelopeIdOf("<a1.b2@example.org>"), "a1.b2@example.org");
    EXPECT_EQ(EnvelopeIdOf("bare@example.org"), "bare@example.org");
    EXPECT_EQ(EnvelopeIdOf(""), "");
    EXPECT_EQ(EnvelopeIdOf("<>"), "");
    // RFC 3461 section 4.4: at most 100 characters; a longer id is left out rather than cut.
    EXPECT_EQ(EnvelopeIdOf("<" + std::string(100, 'x') + ">"), std::string(100, 'x'));
    // Here 101 characters, one past the limit, give an empty id rather than one cut to 100.
    EXPECT_EQ(EnvelopeIdOf("<" + std::string(101, 'x') + ">"), "");
}

// Each row gives the exact text appended to MAIL and to RCPT, which starts with a blank whenever
// it is not empty. MAIL carries RET then ENVID, and ENVID appears only with a non-empty id. RCPT
// carries NOTIFY then ORCPT, and ORCPT is written whenever anything is asked. In xtext a plus
// becomes "+2B" and an equals sign becomes "+3D". A non-ASCII address switches ORCPT to the utf-8
// type, with the character written in the \x{...} form.
TEST(Dsn, ParametersOfMailAndRcpt) {
    struct Case {
        const char* name;
        DsnRequest request;
        const char* envelopeId;
        std::string address;
        const char* mail;
        const char* rcpt;
    };
    // NOTIFY always lists the set flags as SUCCESS,FAILURE,DELAY in that order.
    const DsnNotify all{true, true, true};
    // clang-format off
    const Case cases[] = {
        {"nothing asked", {}, "id@x", "bob@example.org", "", ""},
        {"everything", {all, DsnReturn::Full}, "id@x", "bob@example.org",
         " RET=FULL ENVID=id@x", " NOTIFY=SUCCESS,FAILURE,DELAY ORCPT=rfc822;bob@example.org"},
        {"never, headers only", {DsnNotify{}, DsnReturn::Headers}, "id@x", "bob@example.org",
         " RET=HDRS ENVID=id@x", " NOTIFY=NEVER ORCPT=rfc822;bob@example.org"},
        {"notify alone: the server's default RET", {DsnNotify{false, true, false}, std::nullopt}, "id@x", "b@x",
         " ENVID=id@x", " NOTIFY=FAILURE ORCPT=rfc822;b@x"},
        {"RET alone: no NOTIFY, ORCPT all the same", {std::nullopt, DsnReturn::Headers}, "id@x", "b@x",
         " RET=HDRS ENVID=id@x", " ORCPT=rfc822;b@x"},
        {"no envelope id: no ENVID", {all, std::nullopt}, "", "b@x", "", " NOTIFY=SUCCESS,FAILURE,DELAY ORCPT=rfc822;b@x"},
        {"xtext in both", {DsnNotify{true, false, false}, std::nullopt}, "a+b=c@x", "bob+tag@example.org",
         " ENVID=a+2Bb+3Dc@x", " NOTIFY=SUCCESS ORCPT=rfc822;bob+2Btag@example.org"},
        {"internationalised address: utf-8 type (RFC 6533)", {DsnNotify{true, false, false}, std::nullopt}, "",
         "j\xC3\xB6rg@example.org", "", " NOTIFY=SUCCESS ORCPT=utf-8;j\\x{F6}rg@example.org"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The row name labels which case failed.
        EXPECT_EQ(DsnMailParameters(c.request, c.envelopeId), c.mail) << c.name;
        EXPECT_EQ(DsnRcptParameters(c.request, c.address), c.rcpt) << c.name;
    }
}

}  // namespace
}  // namespace postrix
