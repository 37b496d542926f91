// Runs a program as a child process and collects what it wrote and how it ended.
#pragma once

#include <string>
#include <vector>

namespace postrix::testing {

struct ProcessResult {
    int exitStatus = -1;  // 0 to 255 when the program exited; -1 when it was ended by a signal
    int signal = 0;       // the signal that ended it, if any
    std::string out;      // standard output
    std::string err;      // standard error
};

// Runs `program` with `arguments` (not including argv[0]), standard input from /dev/null. Kills it and
// fails the current test if it runs longer than `timeoutSeconds`.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         int timeoutSeconds = 60);

}  // namespace postrix::testing
