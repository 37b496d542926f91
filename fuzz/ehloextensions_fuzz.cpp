// The EHLO reply parser on arbitrary lines (the input cut at each LF, as the reply reader cuts a reply):
// never fails, and what it keeps has the form RFC 5321 section 4.1.1.1 gives (keyword: letters, digits,
// "-", starting with a letter or digit; parameters: printable ASCII without space), once per keyword, and
// can be found again in any letter case.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "fuzz/fuzzlines.h"
#include "postrix/smtp/ehloextensions.h"
#include "postrix/smtp/reply.h"

namespace {

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    const postrix::EhloExtensions extensions =
        postrix::EhloExtensions::Parse(postrix::SmtpReply::FromLines(FuzzLines(reply)));
    for (std::size_t i = 0; i < extensions.All().size(); ++i) {
        const auto& extension = extensions.All()[i];
        const std::string& keyword = extension.keyword;
        FUZZ_CHECK(!keyword.empty() && IsAlnum(keyword.front()), "a keyword must start with a letter or digit");
        for (const char c : keyword) {
            FUZZ_CHECK(IsAlnum(c) || c == '-', "a keyword holds only letters, digits and -");
            FUZZ_CHECK(!(c >= 'a' && c <= 'z'), "keywords are kept in upper case");
        }
        for (std::size_t j = 0; j < i; ++j) FUZZ_CHECK(extensions.All()[j].keyword != keyword, "a keyword twice");
        FUZZ_CHECK(extensions.Has(keyword) && extensions.Has(Lower(keyword)), "a kept keyword is not found");
        FUZZ_CHECK(extensions.Parameters(Lower(keyword)) == extension.parameters, "parameters not found again");
        for (const std::string& parameter : extension.parameters) {
            FUZZ_CHECK(!parameter.empty(), "an empty parameter");
            for (const char c : parameter) FUZZ_CHECK(c >= 33 && c <= 126, "a parameter byte outside 33..126");
            FUZZ_CHECK(extensions.HasParameter(Lower(keyword), Lower(parameter)), "a parameter is not found");
        }
        FUZZ_CHECK(reply.find('\n') != std::string_view::npos, "an extension from the greeting line alone");
    }
    FUZZ_CHECK(extensions.Empty() == extensions.All().empty(), "Empty() disagrees with All()");
    return 0;
}
