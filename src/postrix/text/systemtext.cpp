#include "postrix/text/systemtext.h"

#include <array>
#include <cstring>

namespace postrix {

std::string ErrorText(int error) {
    std::array<char, 256> buffer{};
    // The GNU strerror_r may return a static string instead of filling the buffer.
    return strerror_r(error, buffer.data(), buffer.size());
}

std::string DurationText(std::chrono::milliseconds value) {
    if (value.count() % 1000 == 0) return std::to_string(value.count() / 1000) + " s";
    return std::to_string(value.count()) + " ms";
}

}  // namespace postrix
