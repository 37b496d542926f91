// A message given whole, as the sendmail form reads it, on arbitrary input: the end at a lone dot, the
// split at the header's end and the header fix-ups keep their promises, so that no Bcc field survives and
// the From, Date and Message-ID fields are there once the header is fixed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "postrix/mail/wholemessage.h"

namespace {

// The input's line ends made CR LF, as the sendmail form makes them before it splits a message.
std::string WithCrLf(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string_view kept = postrix::UpToLoneDot(input);
    FUZZ_CHECK(input.starts_with(kept), "the text up to a lone dot is no prefix of the input");
    FUZZ_CHECK(kept.find("\n.\n") == std::string_view::npos && kept.find("\n.\r\n") == std::string_view::npos &&
                   !kept.starts_with(".\n") && !kept.starts_with(".\r\n"),
               "a lone dot line is left in the text");

    const std::string text = WithCrLf(input);
    const postrix::MessageParts parts = postrix::SplitMessage(text);
    FUZZ_CHECK(std::string_view(text).ends_with(parts.body), "the body is not the end of the text");
    FUZZ_CHECK(parts.header.empty() || parts.header.ends_with("\r\n"), "a header line without its end");
    FUZZ_CHECK(parts.header.find("\r\n\r\n") == std::string::npos && !parts.header.starts_with("\r\n"),
               "an empty line in the header");

    const postrix::HeaderFixUps fixUps{"Fuzz <fuzz@example.org>", true, "Thu, 1 Jan 2026 00:00:00 +0000",
                                       "<fuzz@example.org>"};
    const std::string fixed = postrix::FixUpHeader(parts.header, fixUps);
    FUZZ_CHECK(postrix::FieldValues(fixed, "Bcc").empty(), "a Bcc field survives");
    FUZZ_CHECK(postrix::FieldValues(fixed, "From") == std::vector<std::string>{fixUps.from}, "not our one From");
    FUZZ_CHECK(!postrix::FieldValues(fixed, "Date").empty(), "no Date");
    FUZZ_CHECK(!postrix::FieldValues(fixed, "Message-ID").empty(), "no Message-ID");
    FUZZ_CHECK(fixed.ends_with("\r\n"), "the fixed header does not end with a line end");

    for (const char* field : {"To", "Cc", "Bcc"}) {
        for (const std::string& value : postrix::FieldValues(parts.header, field)) {
            for (const std::string& address : postrix::ListAddresses(value)) {
                FUZZ_CHECK(!address.empty(), "an empty address from a list");
            }
        }
    }
    return 0;
}
