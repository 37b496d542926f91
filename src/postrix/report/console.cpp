#include "postrix/report/console.h"

#include <cstddef>
#include <cstdio>

#include "postrix/text/terminaltext.h"

namespace postrix {

void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void Diagnose(const std::string& text) {
    // Texts from the command line or the settings can be long; the line is not.
    constexpr std::size_t kMaxLine = 1024;
    std::fprintf(stderr, "postrix: %s\n", TerminalLine(text, kMaxLine, " / ").c_str());
}

}  // namespace postrix
