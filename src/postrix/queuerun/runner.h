// The queue runner: `postrix --flush`, `postrix-sendmail -q`. Sends every message that is due, the
// messages of one settings file and account through one session: one connection, one TLS handshake, one
// login, then each message in turn.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "postrix/config/queuesettings.h"
#include "postrix/report/outcome.h"

namespace postrix {

struct FlushRequest {
    QueueSettings queue;                 // where the queue is
    std::optional<std::string> account;  // only the messages queued with this account ("options": none)
    bool verbose = false;                // each session's dialogue on standard error
};

struct FlushResult {
    Outcome outcome = Outcome::QueueDone;
    std::vector<std::string> diagnostics;  // a line for each message that is not delivered, and why
    int delivered = 0;
    int deferred = 0;
    int failed = 0;
};

// Runs the queue once. For each message due (in new/ or deferred/, its next attempt not after now), in the
// order queued, grouped by settings file and account:
//   - the settings file is read again, and checked, as a send would; its problems leave the messages
//     waiting and make the outcome SettingsError;
//   - a message past its lifetime fails: it goes to failed/, and a notification (RFC 3464) to its
//     envelope sender, never to the null sender, through the session when one is open;
//   - the message is locked, its bytes checked against the queue's checksum (a message that does not match
//     is set aside, never sent), marked in flight, and sent to the recipients still pending;
//   - on the reply to the end of data: a message every recipient has is removed at once; a recipient
//     refused for good is failed, one refused for now waits, with the next attempt after the retry wait;
//   - a session lost after the end of data and before its reply leaves the message in flight: it is sent
//     once more, with the same bytes and Message-ID (RFC 1047), and counted as resent.
// A session that cannot be opened (any failure: no connection, TLS, the login, a 4xx or 5xx greeting)
// leaves every message of its group waiting. The outcome is QueueDone when the queue could be run, whatever
// became of each message; SettingsError or TemporaryFailure when the queue itself could not be opened or a
// settings file could not be used.
FlushResult FlushQueue(const FlushRequest& request);

}  // namespace postrix
