// Programming-error checks.
//
// A failed check means a caller broke a documented precondition (most often: passed no text where one is
// required). Every check reports through one handler and then the calling operation carries on with its
// documented fallback, so the release behaviour stays defined. The default handler writes the report to
// standard error and aborts in builds without NDEBUG, and ignores it in builds with NDEBUG. Tests install
// their own handler to observe reports in either kind of build.
#pragma once

namespace postrix {

using AssertionHandler = void (*)(const char* sourceFile, int line, const char* expression);

// Installs `handler` for all later reports and returns the one it replaces; nullptr restores the default.
AssertionHandler SetAssertionHandler(AssertionHandler handler) noexcept;

// Hands one report to the current handler. `sourceFile` names the source without extension,
// such as "mail/mailmessage".
void ReportAssertion(const char* sourceFile, int line, const char* expression) noexcept;

}  // namespace postrix

#define POSTRIX_CHECK(condition, sourceFile)                                            \
    do {                                                                                \
        if (!(condition)) ::postrix::ReportAssertion(sourceFile, __LINE__, #condition); \
    } while (false)
