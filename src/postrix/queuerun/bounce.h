// The delivery status notification (RFC 3464) for a queued message that failed: a multipart/report
// message to its envelope sender, saying for each recipient that did not get it why, with the original
// message's header, so that the sender can tell which message it was.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "postrix/queue/envelope.h"

namespace postrix {

struct BounceFacts {
    std::string reportingHost;  // this system's name, for Reporting-MTA (RFC 3464 section 2.2.2)
    std::string boundary;       // the multipart boundary: absent from the header it carries
    std::string messageId;      // the notification's own Message-ID, "<...>"
    std::time_t now = 0;
    std::string from;           // the notification's From value
};

// The notification's header, the empty line and its body, CR LF line ends, for the failed recipients of
// `envelope` (every one not Delivered) and `reason` (why the message failed as a whole, such as "expired
// after 5 days in the queue": the last reply for each recipient follows it). `originalHeader` is the
// message's own header, returned as a text/rfc822-headers part (RFC 6522 section 3). Pure, but for the
// date's local time zone.
std::string DeliveryStatusNotification(const QueueEnvelope& envelope, std::string_view reason,
                                       std::string_view originalHeader, const BounceFacts& facts);

}  // namespace postrix
