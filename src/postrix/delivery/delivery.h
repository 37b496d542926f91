// The delivery of a run's message: one SMTP session with the server of the settings.
#pragma once

#include <optional>

#include "postrix/config/settings.h"
#include "postrix/delivery/checkedmessage.h"
#include "postrix/report/outcome.h"

namespace postrix {

// Sets `client` up as `settings` say: time-out, HELO name, DSN, TLS, login (the password, or the supplier
// that gets it just before AUTH, moves out of `settings` into the client), and with settings.verbose the trace on standard error after a note naming the
// server and port. A session without TLS greets with HELO, unless `alwaysEhlo` (SmtpClient::SetAlwaysEhlo),
// settings.ehlo or a DSN asked for: then with EHLO, and HELO only when EHLO is refused.
void SetUpClient(SmtpClient& client, RunSettings& settings, bool alwaysEhlo);

// Makes `message` the message of the run (FillMessage) and composes and measures it before connecting
// (CheckedMessage::ComposeWhole). Nothing when it may be sent; otherwise the report, nothing having been
// sent: a text file or attachment that cannot be opened (InputMissing) or read (InputFailure), the
// diagnostic naming the file.
std::optional<DeliveryReport> ComposeRunMessage(RunSettings& settings, CheckedMessage& message);

// Connects as `settings` say (server, port, time-out, HELO name, TLS, login, DSN), sends the message of the
// run, composed by ComposeRunMessage, and ends the session, QUIT going with the end of the data where the
// server pipelines. Sent again in a new session (DeliverWithOAuth's), it is the same message, byte for
// byte: composing it takes nothing out of it.
// The password moves out of `settings` into the client. With settings.verbose the dialogue is traced on
// standard error (ShowTraceLine), after a note naming the server and port. Returns what became of it
// (DescribeSuccess, DescribeFailure), with the session's record (RecordSession); a QUIT that fails after an
// accepted message does not change that. A session without TLS greets with EHLO also when an address of the
// message holds UTF-8 (see SetUpClient). A DSN asked for of a server that does not offer it gives a warning
// on standard error, and the message goes all the same.
// The text file and the attachments, checked by ComposeRunMessage, are read a block at a time while they
// are sent; one that cannot be read, or is no longer the file checked (another size, or another file or
// another write at the same size: FileIdentity), fails the message before the end of data, so nothing is
// delivered (InputFailure, the diagnostic naming the file).
DeliveryReport DeliverRunMessage(RunSettings& settings, CheckedMessage& message);

// The same for a message made elsewhere (the sendmail form's WholeMessage), its sender and recipients
// set: the session greets with EHLO also without TLS (SmtpClient::SetAlwaysEhlo), HELO only when EHLO is
// refused.
DeliveryReport DeliverGivenMessage(RunSettings& settings, MailMessage& message);

}  // namespace postrix
