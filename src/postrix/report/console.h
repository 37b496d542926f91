// What the program writes for the user: its one-line messages on standard output, which scripts read line
// by line, and its diagnostics on standard error.
#pragma once

#include <string>

namespace postrix {

// Writes `text` to standard output in one call and flushes it, so that a message is never split.
void Print(const std::string& text);

// Writes "postrix: <text>" and LF to standard error, as one line: `text` is made terminal-safe and cut at
// 1024 bytes (TerminalLine), its line breaks written as " / ".
void Diagnose(const std::string& text);

}  // namespace postrix
