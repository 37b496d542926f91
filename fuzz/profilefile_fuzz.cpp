// The settings reader on arbitrary bytes: the file goes through the same reader as the program's (an
// in-memory file), and every value read stays within its limit and can never hold CR, LF or NUL.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "postrix/sys/filedescriptor.h"
#include "postrix/sys/profilefile.h"

namespace {

constexpr std::size_t kCapacity = 255;  // as the program reads its settings

// Names worth asking for: the program's own keys, and whatever stands before an "=" in the input.
std::vector<std::string> CandidateKeys(std::string_view text) {
    std::vector<std::string> keys = {"server", "from", "subject", "port", "timeout", "", "SERVER"};
    std::size_t at = 0;
    while (at < text.size() && keys.size() < 64) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos) {
            std::string_view key = line.substr(0, equals);
            while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
            while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
            keys.emplace_back(key);
        }
        at = end + 1;
    }
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    postrix::FileDescriptor file(::memfd_create("settings", MFD_CLOEXEC));
    if (!file.Valid()) return 0;
    if (size > 0 && ::write(file.Get(), data, size) != static_cast<ssize_t>(size)) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(file.Get());

    std::string text;
    std::string error;
    if (!postrix::ReadProfileText(path, text, error)) {
        FUZZ_CHECK(!error.empty(), "a refused file says why");
        FUZZ_CHECK(input.find('\0') != std::string_view::npos, "only a file holding NUL is refused here");
        return 0;
    }
    FUZZ_CHECK(text == input, "the reader gives the file's bytes unchanged");

    const postrix::ProfileFile profile = postrix::ProfileFile::Parse(text);
    for (const std::string& section : {std::string("options"), std::string("OPTIONS"), std::string("")}) {
        for (const std::string& key : CandidateKeys(input)) {
            const std::string value = postrix::ProfileValue(profile, section, key, "", kCapacity);
            FUZZ_CHECK(value.size() <= kCapacity - 1, "a value longer than its limit");
            FUZZ_CHECK(value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
                       "a value holding CR, LF or NUL");
            FUZZ_CHECK(!key.empty() || value.empty(), "an empty key found a value");
        }
    }
    return 0;
}
