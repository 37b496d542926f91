// The part header of an attachment for any file name: every folded line is printable ASCII within 78
// characters, no byte of the name reaches the header raw unless it is printable ASCII, and the filename
// parameter, read back by a plain reader of tokens, quoted-strings and RFC 2231 written here, gives the
// name again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "postrix/mail/appoctetstream.h"
#include "postrix/mail/attachmentname.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The parameters of an unfolded field value after its first ";": attribute and value, a quoted-string's
// escapes undone; nothing when malformed.
std::optional<std::vector<std::pair<std::string, std::string>>> Parameters(std::string_view value) {
    std::vector<std::pair<std::string, std::string>> parameters;
    std::size_t at = value.find(';');
    while (at != std::string_view::npos) {
        at = value.find_first_not_of(' ', at + 1);
        if (at == std::string_view::npos) return std::nullopt;
        const std::size_t equals = value.find('=', at);
        if (equals == std::string_view::npos) return std::nullopt;
        std::string text;
        std::size_t end = equals + 1;
        if (end < value.size() && value[end] == '"') {
            for (++end; end < value.size() && value[end] != '"'; ++end) {
                if (value[end] == '\\' && ++end >= value.size()) return std::nullopt;
                text += value[end];
            }
            if (end >= value.size()) return std::nullopt;
            ++end;
        } else {
            end = std::min(value.find(';', end), value.size());
            text = std::string(value.substr(equals + 1, end - equals - 1));
        }
        parameters.emplace_back(std::string(value.substr(at, equals - at)), text);
        at = value.find(';', end);
    }
    return parameters;
}

// "filename", or RFC 2231's "filename*" or "filename*0*", "filename*1*", ... in order, decoded.
std::optional<std::string> FileName(const std::vector<std::pair<std::string, std::string>>& parameters) {
    if (parameters.size() == 1 && parameters[0].first == "filename") return parameters[0].second;
    std::string encoded;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const std::string wanted = parameters.size() == 1 ? "filename*" : "filename*" + std::to_string(i) + "*";
        if (parameters[i].first != wanted) return std::nullopt;
        encoded += parameters[i].second;
    }
    if (!encoded.starts_with("utf-8''")) return std::nullopt;
    std::string decoded;
    for (std::size_t i = 7; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            decoded += encoded[i];
            continue;
        }
        if (i + 2 >= encoded.size()) return std::nullopt;
        const int high = HexValue(encoded[i + 1]);
        const int low = HexValue(encoded[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string name(reinterpret_cast<const char*>(data), size);
    for (char& c : name) {
        if (c == '/' || c == '\\') c = '_';  // the name, not a path
    }
    postrix::OctetStreamAgent agent(1);
    const std::string header = agent.BuildSubHeader("dir/" + name, "", 0, true);
    const std::string expected = postrix::AttachmentFileName("dir/" + name);

    // Lines as written, then fields unfolded (a fold is CR LF before a blank).
    std::vector<std::string> lines;
    std::string unfolded;
    for (std::size_t at = 0; at < header.size();) {
        const std::size_t end = header.find("\r\n", at);
        FUZZ_CHECK(end != std::string::npos, "a header line without CR LF");
        lines.push_back(header.substr(at, end - at));
        at = end + 2;
    }
    FUZZ_CHECK(lines.size() >= 4 && lines.back().empty(), "the header does not end with an empty line");
    std::string disposition;
    for (const std::string& line : lines) {
        for (const char c : line) FUZZ_CHECK(c >= 0x20 && c < 0x7F, "a byte that is not printable ASCII in the header");
        if (line.starts_with(" ")) {
            FUZZ_CHECK(line.size() <= 78, "a folded line longer than 78 characters");
            FUZZ_CHECK(!unfolded.empty(), "a fold before the first field");
            unfolded += line;
        } else {
            if (unfolded.starts_with("Content-Disposition: ")) disposition = unfolded;
            unfolded = line;
        }
    }
    FUZZ_CHECK(disposition.starts_with("Content-Disposition: attachment"), "no Content-Disposition field");
    const auto parameters = Parameters(disposition);
    FUZZ_CHECK(parameters.has_value(), "the Content-Disposition parameters cannot be read");
    const std::optional<std::string> read = FileName(*parameters);
    FUZZ_CHECK(read.has_value(), "the filename parameter cannot be read back");
    FUZZ_CHECK(*read == expected, "the filename parameter does not give the name back");
    return 0;
}
