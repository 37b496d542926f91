// The names under which the program is the sendmail form.
#include "postrix/sendmail/sendmailform.h"

#include <gtest/gtest.h>

#include <string_view>

namespace postrix {
namespace {

// Only the last path component counts, and it must be exactly "sendmail" or "postrix-sendmail":
// "/usr/lib/" ends in an empty name and "/usr/sbin/sendmail/x" in "x", so both are refused.
TEST(SendmailForm, CalledByItsNames) {
    const struct {
        std::string_view programPath;
        bool sendmail;
    } cases[] = {
        {"sendmail", true},           {"/usr/sbin/sendmail", true},    {"postrix-sendmail", true},
        {"./postrix-sendmail", true}, {"/usr/bin/postrix", false},     {"postrix", false},
        {"sendmail.postfix", false},  {"/usr/sbin/sendmail/x", false}, {"", false},
        {"/usr/lib/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSendmailName(c.programPath), c.sendmail) << c.programPath;
}

}  // namespace
}  // namespace postrix
