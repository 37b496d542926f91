/*
 * Routes assertion reports into a static list of source file names while an AssertionCapture
 * lives, and puts the previous handler back on destruction; both construction and destruction
 * clear the list.
 */
#include "support/assertioncapture.h"

#include "postrix/text/debugcheck.h"

namespace postrix::testing {
namespace {

std::vector<std::string>& Reports() {
    static std::vector<std::string> reports;
    return reports;
}

// The line and message are ignored, and any exception from the append is swallowed so nothing
// leaves this noexcept handler.
void Record(const char* sourceFile, int, const char*) noexcept {
    try {
        Reports().emplace_back(sourceFile);
    } catch (...) {}
}

AssertionHandler previousHandler = nullptr;

}  // namespace

AssertionCapture::AssertionCapture() {
    Reports().clear();
    previousHandler = SetAssertionHandler(&Record);
}

AssertionCapture::~AssertionCapture() {
    SetAssertionHandler(previousHandler);
    Reports().clear();
}

const std::vector<std::string>& AssertionCapture::Files() const { return Reports(); }

}  // namespace postrix::testing
