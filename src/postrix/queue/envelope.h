// What the queue keeps of a message beside its bytes: the envelope, where its settings come from, and
// the state of its delivery. Kept as a small text file, rewritten whole at each change of state, so that
// the message's own bytes, which may be large, are written once and never again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace postrix {

// Where a recipient stands. A recipient that is Delivered is never sent the message again; a Failed one
// was refused for good and waits for the delivery status notification.
enum class RecipientState { Pending, Delivered, Failed };

struct QueuedRecipient {
    std::string address;
    RecipientState state = RecipientState::Pending;
    std::string lastReply;  // the server's last words about this recipient, as it said them
    bool operator==(const QueuedRecipient&) const = default;
};

struct QueueEnvelope {
    std::string id;                // the message's name in the queue: random, carries no user data
    std::int64_t created = 0;      // when it was queued, in seconds since the epoch
    std::string settingsFile;      // the settings file it was sent with, read again (and checked) to send
    std::string account;           // the section of that file, empty for [options]
    std::string sender;            // the envelope sender; empty for the null sender
    std::string messageId;         // the Message-ID field's value, "<...>", for the listing and resending
    std::string dsnNotify;         // the notifications asked for when it was queued (-N), empty: none
    std::string dsnReturn;         // (-R), empty: none
    std::uint64_t size = 0;        // the octets of the message file
    std::uint32_t checksum = 0;    // CRC-32 of those octets
    std::vector<QueuedRecipient> recipients;
    int attempts = 0;              // sessions that tried to deliver it
    std::int64_t nextAttempt = 0;  // not to be tried before this time
    std::string lastError;         // why the last attempt failed, in the server's words where it gave any
    // The end of its data was sent and no reply to it was read: a session lost now may have delivered it
    // (RFC 1047). It is then sent once more, with the same Message-ID, and `resent` counts that.
    bool inFlight = false;
    int resent = 0;
    bool operator==(const QueueEnvelope&) const = default;
};

// The envelope as the queue's file holds it: a first line naming the format and its version
// ("postrix-queue 1"), one "name value" line per field (a recipient per "rcpt" line), and a last line
// "end", so that a file cut short is never taken for a whole one. Values are written with every byte
// outside printable ASCII, and "%", as %XX, so that no value can start a line of its own. Pure.
std::string FormatEnvelope(const QueueEnvelope& envelope);

// The envelope of `text`, as FormatEnvelope writes it. Nothing, with `problem` saying what is wrong (an
// unknown format or version, a missing "end", a line that is no field of this version, a field missing or
// given twice, a value that is no number or not escaped as written), for anything else. Pure.
std::optional<QueueEnvelope> ParseEnvelope(std::string_view text, std::string& problem);

// The name of `state` in the file and in listings: "pending", "delivered", "failed".
std::string_view RecipientStateName(RecipientState state);

}  // namespace postrix
