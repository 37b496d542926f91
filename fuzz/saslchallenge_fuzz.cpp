// The reading of AUTH challenges (334 replies, RFC 4954 section 4) from a hostile server: never fails,
// the challenge text joins the lines without a line break, and a decoded challenge is never longer than
// three bytes for every four characters of base64.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "fuzz/fuzzlines.h"
#include "postrix/smtp/reply.h"
#include "postrix/smtp/saslmechanisms.h"

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    const std::string challenge = postrix::ChallengeText(postrix::SmtpReply::FromLines(FuzzLines(reply)));
    FUZZ_CHECK(challenge.find('\n') == std::string::npos, "a line break left in the challenge text");
    FUZZ_CHECK(challenge.size() <= reply.size(), "the challenge text grew");
    const std::optional<std::string> decoded = postrix::DecodeChallenge(challenge);
    if (decoded) {
        FUZZ_CHECK(!challenge.empty(), "an empty challenge decoded");
        FUZZ_CHECK(decoded->size() <= (challenge.size() + 3) / 4 * 3, "more bytes decoded than base64 holds");
    }
    return 0;
}
