// HTTPS to authorization servers: only https:// URLs are fetched, and a failure names the URL and what went
// wrong but never the form, which holds secrets.
#include <gtest/gtest.h>

#include <string>

#include "postrix/oauth/https.h"
#include "support/closedport.h"

namespace postrix {
namespace {

TEST(PostForm, RefusesWhatIsNotHttpsAndNeverQuotesTheForm) {
    const Secret form("refresh_token=SECRET");
    const std::string closed = "https://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/token";
    const struct {
        std::string url;
        const char* error;
    } cases[] = {
        {"http://127.0.0.1:1/token", "not an https:// URL: http://127.0.0.1:1/token"},
        {"HTTPS://127.0.0.1:1/token", "not an https:// URL"},
        {"file:///etc/passwd", "not an https:// URL"},
        {"", "not an https:// URL"},
        {closed, closed.c_str()},  // nothing listens there
    };
    for (const auto& c : cases) {
        const HttpsResponse response = PostForm(c.url, form, "", std::chrono::seconds(5));
        EXPECT_FALSE(response.ok) << c.url;
        EXPECT_NE(response.error.find(c.error), std::string::npos) << c.url << " -> " << response.error;
        EXPECT_EQ(response.error.find("SECRET"), std::string::npos) << response.error;
        EXPECT_TRUE(response.body.Empty());
    }
}

}  // namespace
}  // namespace postrix
