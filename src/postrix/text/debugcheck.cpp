/*
 * Keeps one process-wide assertion handler in an atomic, so installing a handler and reporting
 * through it may happen on different threads; each report calls whichever handler is installed
 * when it is loaded.
 */
#include "postrix/text/debugcheck.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace postrix {
namespace {

void DefaultHandler(const char* sourceFile, int line, const char* expression) noexcept {
#ifndef NDEBUG
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, sourceFile, line);
    std::abort();
#else
    // Release builds keep going with the operation's documented fallback.
    (void)sourceFile;
    (void)line;
    (void)expression;
#endif
}

std::atomic<AssertionHandler> currentHandler{&DefaultHandler};

}  // namespace

AssertionHandler SetAssertionHandler(AssertionHandler handler) noexcept {
    // Storing the default rather than nullptr keeps the load in ReportAssertion from ever calling
    // a null pointer.
    return currentHandler.exchange(handler != nullptr ? handler : &DefaultHandler);
}

void ReportAssertion(const char* sourceFile, int line, const char* expression) noexcept {
    currentHandler.load()(sourceFile, line, expression);
}

}  // namespace postrix
