/*
 * Turns a transport result or a reply-read failure into a failure kind and one line for a person.
 * DescribeReadFailure words the too-long reply itself. Every other read failure goes to
 * DescribeIoFailure as a read, with its withinReply flag passed on.
 */
#include "postrix/smtp/iofailure.h"

#include <string>

#include "postrix/text/systemtext.h"

namespace postrix {

FailureCause DescribeIoFailure(const IoResult& result, IoDirection direction, SmtpStep step,
                               std::chrono::milliseconds waited, bool withinReply) {
    const bool writing = direction == IoDirection::Writing;
    const std::string name = StepRow(step).name;
    // A failed write names the step's command. A failed read names the reply it waited for, and
    // the greeting answers no command.
    const std::string what = writing                      ? "could not send " + name
                             : step == SmtpStep::Greeting ? std::string("no greeting")
                                                          : "no reply to " + name;
    switch (result.status) {
    case IoStatus::Ok: break;
    case IoStatus::TimedOut: return {SmtpFailure::Timeout, what + " within " + DurationText(waited)};
    case IoStatus::Cancelled: return {SmtpFailure::ConnectionLost, "cancelled"};
    case IoStatus::Closed:
        if (writing) return {SmtpFailure::ConnectionLost, what + ": connection closed"};
        // A failed read names no step here: the line tells only whether part of a reply had
        // already come.
        return {SmtpFailure::ConnectionLost,
                withinReply ? "server closed the connection within a reply" : "server closed the connection"};
    case IoStatus::Failed:
        if (writing) return {SmtpFailure::ConnectionLost, what + ": " + ErrorText(result.error)};
        return {SmtpFailure::ConnectionLost, "connection lost: " + ErrorText(result.error)};
    }
    // Reached only for IoStatus::Ok or a status outside the enum. The bare subject is then given
    // as ConnectionLost.
    return {SmtpFailure::ConnectionLost, what};
}

FailureCause DescribeReadFailure(const ReplyReadFailure& failure, SmtpStep step, std::chrono::milliseconds waited) {
    if (failure.tooLong) {
        return {SmtpFailure::ConnectionLost, std::string("reply to ") + StepRow(step).name + " longer than " +
                                                 std::to_string(ReplyReader::kMaxReplySize) + " bytes"};
    }
    return DescribeIoFailure(failure.io, IoDirection::Reading, step, waited, failure.withinReply);
}

}  // namespace postrix
