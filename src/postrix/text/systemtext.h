// Texts for people about system conditions, for diagnostics.
#pragma once

#include <chrono>
#include <string>

namespace postrix {

// The system's description of an errno value, e.g. "Connection refused".
std::string ErrorText(int error);

// A wait as people write it: "300 s" for whole seconds, else "250 ms".
std::string DurationText(std::chrono::milliseconds value);

}  // namespace postrix
