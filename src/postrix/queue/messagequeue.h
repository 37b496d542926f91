// A user's queue of messages waiting to be sent, in a directory of its own: no daemon, no setgid helper.
//
//   <queue>/tmp/       files being written; never read as a message
//   <queue>/data/ID    a message's bytes, written once, as they go after DATA
//   <queue>/new/ID     the envelope of a message no runner has tried yet
//   <queue>/deferred/ID  the envelope of a message tried and waiting for its next attempt
//   <queue>/failed/ID  the envelope of a message that failed for good; its bytes are kept
//   <queue>/corrupt/ID an envelope that could not be read back, set aside and listed
//
// A message is in the queue exactly when its envelope is in new/ or deferred/. Writing one follows the
// pattern of a durable mail drop: each file is made with O_EXCL in tmp/, written, fsynced and renamed into
// place, and the directory fsynced, the bytes before the envelope, so that a crash at any point leaves
// either a whole message or none. Every file is opened relative to the queue's directory with O_NOFOLLOW.
// A message being sent is locked with flock on its bytes (a file never replaced), so that two runners
// never send the same message and a crash frees it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postrix/queue/checksum.h"
#include "postrix/queue/envelope.h"
#include "postrix/sys/filedescriptor.h"

namespace postrix {

enum class QueueFolder { New, Deferred, Failed, Corrupt };

// "new", "deferred", "failed", "corrupt".
std::string_view QueueFolderName(QueueFolder folder);

// Why the queue could not do what was asked: the user's to fix (a directory or file of another user, or
// that others may write) or a failure of the file system (a full disk, an I/O error).
struct QueueProblem {
    enum class Kind { None, Untrusted, System };
    Kind kind = Kind::None;
    std::string text;  // one line, naming the file and, for Untrusted, the fix
    explicit operator bool() const { return kind != Kind::None; }
};

// One message as the listing sees it: its envelope, or why there is none to read.
struct ListedMessage {
    std::string id;
    QueueFolder folder = QueueFolder::New;
    std::optional<QueueEnvelope> envelope;
    std::string problem;     // set exactly when `envelope` is not
    bool untrusted = false;  // the problem is a file of another user, or one others may change
};

class MessageQueue;

// A message being written into the queue. Its bytes go to a file in tmp/; Commit makes it a message of
// the queue. Dropped without Commit (or after a failed one), it leaves nothing behind.
class QueueDraft {
public:
    QueueDraft(QueueDraft&&) noexcept = default;
    QueueDraft& operator=(QueueDraft&&) noexcept = delete;
    ~QueueDraft();

    // Appends `bytes` to the message. False, with `problem`, when the file system refuses them.
    bool Write(std::string_view bytes, QueueProblem& problem);

    // Completes the message with `envelope` (its id, size and checksum are set here): the bytes synced
    // and renamed into data/, then the envelope written, synced and renamed into `folder` (new/, or
    // deferred/ for a message already tried), each directory synced. True only when all of it is on disk;
    // false, with `problem`, leaving nothing in the queue.
    bool Commit(QueueEnvelope envelope, QueueProblem& problem, QueueFolder folder = QueueFolder::New);

    const std::string& Id() const { return id_; }
    std::uint64_t Size() const { return size_; }

private:
    friend class MessageQueue;
    QueueDraft(const MessageQueue& queue, std::string id, FileDescriptor file, Crc32 checksum)
        : queue_(&queue), id_(std::move(id)), file_(std::move(file)), checksum_(checksum) {}
    const MessageQueue* queue_;
    std::string id_;
    FileDescriptor file_;
    std::uint64_t size_ = 0;
    Crc32 checksum_;
    bool committed_ = false;
};

// A message locked for sending by this process. The lock goes with the object, and with the process.
class HeldMessage {
public:
    const QueueEnvelope& Envelope() const { return envelope_; }
    QueueFolder Folder() const { return folder_; }

    // A descriptor for reading the message's bytes from their start (its own, to be closed by the caller),
    // once they are checked against the envelope's size and checksum. -1, with `problem`, when they
    // cannot be read or do not match: the message must not be sent (SetAside).
    int OpenVerifiedData(QueueProblem& problem) const;

    // Writes `envelope` over the message's envelope (tmp/, rename), in the folder `folder` (moving it there
    // from where it was). `durable`: the file and the directories fsynced too, so that the change outlives
    // the machine; without, it outlives the process (a crash), which is all a mark made just before sending
    // needs, and costs no wait for the disk.
    bool Update(const QueueEnvelope& envelope, QueueFolder folder, QueueProblem& problem, bool durable = true);

    // The message is delivered to every recipient: its envelope is removed and the directory synced
    // before anything else, then its bytes (not synced: bytes no envelope names are orphans, removed later).
    bool Remove(QueueProblem& problem);

    // The message cannot be read back: its envelope goes to corrupt/, where it is listed and never sent.
    bool SetAside(QueueProblem& problem);

private:
    friend class MessageQueue;
    HeldMessage(const MessageQueue& queue, QueueEnvelope envelope, QueueFolder folder, FileDescriptor data)
        : queue_(&queue), envelope_(std::move(envelope)), folder_(folder), data_(std::move(data)) {}
    const MessageQueue* queue_;
    QueueEnvelope envelope_;
    QueueFolder folder_;
    FileDescriptor data_;  // holds the flock
};

class MessageQueue {
public:
    // Opens the queue at `path` (absolute), making it with mode 0700, and each missing directory above it
    // the same way, and its folders inside. Refuses (Untrusted, naming the fix) a queue directory or
    // folder owned by another user, writable by the group or others, or that is a symbolic link.
    static std::optional<MessageQueue> Open(const std::string& path, QueueProblem& problem);

    const std::string& Path() const { return path_; }

    // A new message to write (QueueDraft), under a new id: the time of day in microseconds, so that ids
    // sort in the order messages were queued, and random digits.
    std::optional<QueueDraft> StartMessage(QueueProblem& problem) const;

    // Every message of every folder, in the order they were queued. Unreadable envelopes are listed with
    // their problem.
    std::vector<ListedMessage> List() const;

    // Locks the message `id` of new/ or deferred/ (failed/ too with `includeFailed`) and reads its
    // envelope. Nothing, with no problem, when another process holds it or it has left the queue meanwhile;
    // nothing with a problem when its files cannot be trusted or read (an envelope that cannot be read
    // back is set aside).
    std::optional<HeldMessage> Take(const std::string& id, QueueProblem& problem, bool includeFailed = false) const;

    // Removes the message `id` from whatever folder holds it, with its bytes. False, with `problem`, when
    // there is none or it is being sent.
    bool Delete(const std::string& id, QueueProblem& problem) const;

    // Removes bytes in data/ that no envelope names and that are older than `age` seconds at `now`: what a
    // crash between writing the bytes and the envelope, or between removing the two, leaves behind.
    void RemoveOrphans(std::int64_t now, std::int64_t age) const;

private:
    friend class QueueDraft;
    friend class HeldMessage;
    MessageQueue() = default;
    int Folder(QueueFolder folder) const;
    std::string path_;
    FileDescriptor root_, tmp_, data_, new_, deferred_, failed_, corrupt_;
};

// Whether `id` has the form of a queue id (the only names the queue opens).
bool IsQueueId(std::string_view id);

}  // namespace postrix
