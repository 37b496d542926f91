/*
 * Fits server or caller text into one failure-detail line, cut at 200 bytes by TerminalLine.
 */
#include "postrix/smtp/error.h"

#include "postrix/text/terminaltext.h"

namespace postrix {

namespace {

constexpr std::size_t kDetailTextLength = 200;

}  // namespace

std::string DetailText(std::string_view text) { return TerminalLine(text, kDetailTextLength, " "); }

}  // namespace postrix
