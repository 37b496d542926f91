// Records programming-error reports for the lifetime of one object, instead of aborting, so a test can
// check both that a report was made and what the operation did afterwards.
#pragma once

#include <string>
#include <vector>

namespace postrix::testing {

class AssertionCapture {
public:
    AssertionCapture();
    ~AssertionCapture();
    AssertionCapture(const AssertionCapture&) = delete;
    AssertionCapture& operator=(const AssertionCapture&) = delete;

    // The source files named by the reports so far, in order.
    const std::vector<std::string>& Files() const;
    std::size_t Count() const { return Files().size(); }
};

}  // namespace postrix::testing
