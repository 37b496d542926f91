// What a reply's text says beside its code, on arbitrary lines (the input cut at each LF): the enhanced
// status code (RFC 3463) and the queue ID never fail, and what they find has their form and is there in
// the reply: a code whose class is the reply code's first digit, numbers of at most three digits, written
// back as text that reads the same; an ID of ID characters only, found in a success reply's text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzzcheck.h"
#include "fuzz/fuzzlines.h"
#include "postrix/smtp/enhancedcode.h"
#include "postrix/smtp/queueid.h"
#include "postrix/smtp/reply.h"

namespace {

bool IsIdCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '@' || c == ':';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const postrix::SmtpReply reply = postrix::SmtpReply::FromLines(FuzzLines(text));

    if (const auto code = postrix::EnhancedCodeOf(reply)) {
        FUZZ_CHECK(reply.HasReplyCode(), "an enhanced code in no SMTP reply");
        FUZZ_CHECK(code->statusClass == reply.code / 100, "the class is not the reply code's first digit");
        FUZZ_CHECK(code->statusClass == 2 || code->statusClass == 4 || code->statusClass == 5,
                   "a class beyond 2, 4, 5");
        FUZZ_CHECK(code->subject >= 0 && code->subject <= 999 && code->detail >= 0 && code->detail <= 999,
                   "a number of more than three digits");
        const auto again = postrix::ParseEnhancedCode(std::to_string(reply.code) + " " + code->Text(), reply.code);
        FUZZ_CHECK(again && *again == *code, "the code written as text does not read the same");
    }

    if (const auto id = postrix::QueueIdOf(reply)) {
        FUZZ_CHECK(reply.HasReplyCode() && reply.code / 100 == 2, "a queue ID from no success reply");
        FUZZ_CHECK(!id->empty() && id->size() <= 128, "a queue ID empty or too long");
        FUZZ_CHECK(id->back() != '.', "a queue ID ending in a full stop");
        for (const char c : *id) FUZZ_CHECK(IsIdCharacter(c), "a queue ID with a character of no ID");
        FUZZ_CHECK(text.find(*id) != std::string_view::npos, "a queue ID the reply does not hold");
    }
    return 0;
}
