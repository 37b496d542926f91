// --probe: a look at the server of the settings, without sending anything.
//
//   postrix --probe [options] <config file>
//   postrix --probe [options] {-C <config file> | --account=<name>}
//
// Only the settings file is needed: <address> and <message id> are no arguments here (one given is a usage
// error), and the message keys (the text, "subject", "from") are not read. The session opens exactly as a
// send's would: the connection, TLS as the settings ask (STARTTLS never opportunistic, the certificate
// verified), EHLO (also without TLS, so that the extensions are seen; HELO when EHLO is refused) and the
// login when "user" is set, with the password from "password" or "password_command", or the OAuth2 token.
// Then QUIT; no MAIL is sent.
#pragma once

#include <string>

#include "postrix/commandline/commandline.h"
#include "postrix/config/settings.h"
#include "postrix/report/jsonreport.h"
#include "postrix/report/outcome.h"

namespace postrix {

// Runs the probe of `line` (line.probe set) and fills `report` (server, port, the session's record). Says
// on standard output, unless report.json, "Error reading settings from configuration file.  Aborted." or
// the usage text for those failures, and writes its diagnostics on standard error. Probed when the session
// opened (and the login, when asked for, succeeded); otherwise the outcome of the failure as for a send
// (DescribeFailure): CredentialsRefused for a refused login, NoSecureSession, TemporaryFailure, ...
Outcome RunProbe(const CommandLine& line, RunReport& report);

// One session as the probe makes it: Connect, then Disconnect; the report carries the session's record.
DeliveryReport ProbeServer(RunSettings& settings);

// The probe's findings for a person, several lines ending with LF: server and port, greeting, TLS and each
// certificate of the chain, the extensions, SIZE's limit, the AUTH mechanisms and the login. The server's
// texts are made terminal-safe (TerminalLine).
std::string ProbeText(const RunReport& report);

}  // namespace postrix
