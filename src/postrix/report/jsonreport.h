// --report=json: how a run ended, as one JSON object on standard output (RFC 8259), written by a JSON
// library. The schema is stable and documented in the manual page (REPORT); fields are added, never renamed
// or removed. Server texts are those the client kept (login secrets already shown as "(hidden)"). Every
// outside text follows the terminal's rule (TerminalSafeText): control characters but LF, C1 controls,
// line separators and bidirectional overrides are written as "?", bytes that are not UTF-8 as U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postrix/report/outcome.h"

namespace postrix {

// What a run knows when it ends, for its report.
struct RunReport {
    bool json = false;   // --report=json was given (and read: the command line was parsed that far)
    bool probe = false;  // --probe: the probe's object instead of the delivery's
    std::string server;  // empty until the settings are read
    std::optional<int> port;
    std::optional<DeliveryReport> delivery;  // once a delivery or a probe was tried
    std::vector<std::string> diagnostics;    // every line written on standard error (Explain), in order
};

// Writes `text` on standard error as Diagnose does, and keeps it for the report.
void Explain(RunReport& report, const std::string& text);

// The name of `outcome` in a report: "sent", "partly_refused", "temporary_failure", ...
std::string_view OutcomeName(Outcome outcome);

// The object for a run that ended with `outcome`, on one line ending with LF: the delivery's (see the
// manual page for each field), or the probe's when report.probe.
std::string ReportJson(const RunReport& report, Outcome outcome);

}  // namespace postrix
