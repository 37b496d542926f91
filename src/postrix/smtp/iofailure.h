// The wording of a failed read or write of an SMTP session: one mapping of what the transport (or the
// reply reader) reported to a failure kind and one line for a person, such as "no reply to MAIL within
// 300 s" or "could not send DATA: connection closed".
#pragma once

#include <chrono>

#include "postrix/net/transport.h"
#include "postrix/smtp/error.h"
#include "postrix/smtp/replyreader.h"
#include "postrix/smtp/steps.h"

namespace postrix {

enum class IoDirection { Reading, Writing };

// The failure of a transport call made for `step`: TimedOut is Timeout ("... within <waited>"); Closed,
// Cancelled and Failed are ConnectionLost, Failed with the system's text for its errno. `withinReply`
// says that part of a reply had come before a read failed ("server closed the connection within a reply").
// `result` with IoStatus::Ok is no failure; it gives ConnectionLost all the same.
FailureCause DescribeIoFailure(const IoResult& result, IoDirection direction, SmtpStep step,
                               std::chrono::milliseconds waited, bool withinReply);

// The failure of a reply read for `step` that waited at most `waited`: the transport's, as
// DescribeIoFailure words it, or a reply longer than ReplyReader::kMaxReplySize (ConnectionLost).
FailureCause DescribeReadFailure(const ReplyReadFailure& failure, SmtpStep step, std::chrono::milliseconds waited);

}  // namespace postrix
