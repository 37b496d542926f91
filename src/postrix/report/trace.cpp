/*
 * Formats the --verbose trace: TraceLine builds each shown line, and ShowTraceLine, the sink,
 * writes it to standard error.
 */
#include "postrix/report/trace.h"

#include <cstddef>
#include <cstdio>

#include "postrix/text/terminaltext.h"

namespace postrix {

std::string TraceLine(TraceEvent event, std::string_view line) {
    constexpr std::size_t kMaxTraceLine = 1000;
    std::string shown;
    switch (event) {
    case TraceEvent::Sent: shown = "> " + TerminalLine(line, kMaxTraceLine, " "); break;
    case TraceEvent::Received: shown = "< " + TerminalLine(line, kMaxTraceLine, " "); break;
    case TraceEvent::Note: shown = "* " + TerminalLine(line, kMaxTraceLine, " "); break;
    }
    // The LF is added after the cut, so the 1000-byte limit never removes it.
    shown += '\n';
    return shown;
}

void ShowTraceLine(TraceEvent event, std::string_view line) { std::fputs(TraceLine(event, line).c_str(), stderr); }

}  // namespace postrix
