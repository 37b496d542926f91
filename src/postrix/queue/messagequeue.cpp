/*
 * Keeps a user's mail queue as a tree of directories, opened once as descriptors by Open and then
 * reached only through openat-style calls relative to them. StartMessage makes a bytes file in
 * tmp/ and hands it out as a QueueDraft; Write adds bytes, size and CRC-32, and Commit moves the
 * bytes into data/ and then an envelope into a folder. Take locks a message's data file with flock
 * and reads its envelope into a HeldMessage, which Update, Remove and SetAside then change. List
 * reads every envelope without locking. Delete and RemoveOrphans take the same lock without
 * waiting and skip or refuse a message another process holds.
 */
#include "postrix/queue/messagequeue.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "postrix/sys/testseam.h"
#include "postrix/sys/randombytes.h"
#include "postrix/text/hexdigits.h"
#include "postrix/text/systemtext.h"

namespace postrix {

namespace {

// 14 hex digits hold 2^56 microseconds, about 7.2e16, which is roughly 2,280 years.
constexpr std::size_t kTimeDigits = 14;    // microseconds since the epoch, in hex: enough for 2,000 years
constexpr std::size_t kRandomBytes = 5;
// 14 time digits, the dash and 10 random hex digits: every id is 25 characters long.
constexpr std::size_t kIdLength = kTimeDigits + 1 + 2 * kRandomBytes;
// An envelope is a few hundred bytes a recipient; anything larger than this was not written by us.
constexpr std::size_t kMaxEnvelopeSize = 16 * 1024 * 1024;

// Builds a problem of each kind; the text becomes the one line shown to the user.
QueueProblem System(std::string text) { return {QueueProblem::Kind::System, std::move(text)}; }
QueueProblem Untrusted(std::string text) { return {QueueProblem::Kind::Untrusted, std::move(text)}; }

// Keeps the permission, setuid, setgid and sticky bits and drops the file type: st_mode 0100644
// gives "0644".
std::string Mode(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}

// What is wrong with the queue's directory or file `name`, as fstat found it on its open descriptor.
std::string TrustProblem(const struct stat& status, const std::string& name, bool directory) {
    // The owner must be the effective user, so a queue made by one user is refused to another.
    if (status.st_uid != ::geteuid()) {
        return name + " belongs to user id " + std::to_string(status.st_uid) +
               ", not to you; a queue is its user's own: run: chown " + std::to_string(::geteuid()) + " " + name;
    }
    // 022 is write by group or others; 0755 passes (0755 & 022 is 0), while 0775 fails (it leaves
    // 020). Read bits are not checked.
    if ((status.st_mode & 022u) != 0) {
        return name + " can be written by others (mode " + Mode(status.st_mode) + "); run: chmod " +
               (directory ? "700 " : "600 ") + name;
    }
    // An empty text means the caller goes on; any other text is shown as an Untrusted problem.
    return {};
}

// fsync on a directory makes the renames and unlinks in it reach the disk; without it a crash
// could undo them.
bool SyncDirectory(int fd, const std::string& name, QueueProblem& problem) {
    if (::fsync(fd) == 0) return true;
    problem = System("cannot sync " + name + ": " + ErrorText(errno));
    return false;
}

// Loops over short writes and retries a write cut off by a signal; on failure errno is still the
// write's, for the caller's message.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Opens the folder `name` of the queue at `root`, making it 0700 when it is missing.
FileDescriptor OpenFolder(int root, const std::string& path, const char* name, QueueProblem& problem) {
    const std::string shown = path + "/" + name;
    // An existing folder is accepted here; it is checked only after it is opened.
    if (::mkdirat(root, name, 0700) != 0 && errno != EEXIST) {
        problem = System("cannot make " + shown + ": " + ErrorText(errno));
        return FileDescriptor();
    }
    // With O_NOFOLLOW a symbolic link in place of the folder makes openat fail (ELOOP or ENOTDIR),
    // which becomes an Untrusted problem below.
    FileDescriptor folder(::openat(root, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    // fstat on the open descriptor checks the very directory that is used afterwards, not whatever
    // the name points to later.
    if (!folder.Valid() || ::fstat(folder.Get(), &status) != 0) {
        problem = errno == ELOOP || errno == ENOTDIR ? Untrusted(shown + " is not a directory (a link?); remove it")
                                                      : System("cannot open " + shown + ": " + ErrorText(errno));
        return FileDescriptor();
    }
    if (std::string why = TrustProblem(status, shown, true); !why.empty()) {
        problem = Untrusted(std::move(why));
        return FileDescriptor();
    }
    return folder;
}

// Makes every missing directory of `path` with mode 0700, as the XDG state directory wants.
bool MakeDirectories(const std::string& path, QueueProblem& problem) {
    // The search starts at 1 to skip the leading slash; "/home/u/q" makes "/home", "/home/u", then
    // the whole path when find returns npos. EEXIST is accepted at every level.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            problem = System("cannot make " + part + ": " + ErrorText(errno));
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

// Reads to end of file. Nothing on a read error, or as soon as the text passes `limit`, which it
// may overshoot by up to one 4096-byte buffer. An empty file gives an empty string.
std::optional<std::string> ReadSmallFile(int fd, std::size_t limit) {
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) return text;
        text.append(buffer.data(), static_cast<std::size_t>(got));
        if (text.size() > limit) return std::nullopt;
    }
}

// The envelope folders, in the order Take searches them; tmp/ and data/ are not among them.
constexpr QueueFolder kFolders[] = {QueueFolder::New, QueueFolder::Deferred, QueueFolder::Failed, QueueFolder::Corrupt};

}  // namespace

std::string_view QueueFolderName(QueueFolder folder) {
    switch (folder) {
    case QueueFolder::New: return "new";
    case QueueFolder::Deferred: return "deferred";
    case QueueFolder::Failed: return "failed";
    case QueueFolder::Corrupt: return "corrupt";
    }
    // Reached only by a value outside the enumeration.
    return "new";
}

// Exactly 25 characters, '-' at position 14 and lowercase hex elsewhere. This turns away ".",
// "..", the "ID.envelope" files of tmp/ and any name with a slash.
bool IsQueueId(std::string_view id) {
    if (id.size() != kIdLength || id[kTimeDigits] != '-') return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == kTimeDigits) continue;
        const char c = id[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// --- the queue ---

std::optional<MessageQueue> MessageQueue::Open(const std::string& path, QueueProblem& problem) {
    // Only an absolute path is used: the root descriptor is opened from it once, and nothing is
    // resolved from the current directory later.
    if (path.empty() || path.front() != '/') {
        problem = System("the queue directory must be an absolute path, not \"" + path + "\"");
        return std::nullopt;
    }
    if (!MakeDirectories(path, problem)) return std::nullopt;
    MessageQueue queue;
    queue.path_ = path;
    // O_NOFOLLOW applies only to the last component, so directories above the queue may be links
    // while the queue itself may not.
    queue.root_.Reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!queue.root_.Valid() || ::fstat(queue.root_.Get(), &status) != 0) {
        problem = errno == ELOOP || errno == ENOTDIR
                      ? Untrusted(path + " is a symbolic link or no directory; name the directory itself")
                                 : System("cannot open " + path + ": " + ErrorText(errno));
        return std::nullopt;
    }
    if (std::string why = TrustProblem(status, path, true); !why.empty()) {
        problem = Untrusted(std::move(why));
        return std::nullopt;
    }
    const int root = queue.root_.Get();
    // Each folder is made if missing and checked as the root was. The first one refused ends Open,
    // with the problem OpenFolder set.
    for (auto [folder, name] : {std::pair{&queue.tmp_, "tmp"}, std::pair{&queue.data_, "data"},
                                std::pair{&queue.new_, "new"}, std::pair{&queue.deferred_, "deferred"},
                                std::pair{&queue.failed_, "failed"}, std::pair{&queue.corrupt_, "corrupt"}}) {
        *folder = OpenFolder(root, path, name, problem);
        if (!folder->Valid()) return std::nullopt;
    }
    return queue;
}

// Maps a folder to its descriptor; -1 for an unknown value makes any later openat on it fail.
int MessageQueue::Folder(QueueFolder folder) const {
    switch (folder) {
    case QueueFolder::New: return new_.Get();
    case QueueFolder::Deferred: return deferred_.Get();
    case QueueFolder::Failed: return failed_.Get();
    case QueueFolder::Corrupt: return corrupt_.Get();
    }
    return -1;
}

// The checksum and the random bytes are obtained before any file is made, so a failure there
// leaves nothing in tmp/.
std::optional<QueueDraft> MessageQueue::StartMessage(QueueProblem& problem) const {
    std::string error;
    std::optional<Crc32> checksum = Crc32::Start(error);
    if (!checksum) {
        problem = System(error);
        return std::nullopt;
    }
    std::array<unsigned char, kRandomBytes> random{};
    if (!RandomBytes(random)) {
        problem = System("cannot get random bytes for a queue id");
        return std::nullopt;
    }
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    char time[kTimeDigits + 1];
    // Zero-padded, so ids compare as strings in time order: 1.7e15 microseconds is 13 hex digits
    // and gets one leading zero.
    std::snprintf(time, sizeof time, "%014llx", static_cast<unsigned long long>(micros));
    std::string id = std::string(time) + "-";
    // The 5 random bytes give the 10 lowercase hex digits that IsQueueId expects after the dash.
    AppendHex(id, random, HexLetters::Lower);
    // O_EXCL makes a second draft that drew the same id fail instead of sharing the file.
    FileDescriptor file(::openat(tmp_.Get(), id.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.Valid()) {
        problem = System("cannot make a file in " + path_ + "/tmp: " + ErrorText(errno));
        return std::nullopt;
    }
    // The draft keeps a pointer to this queue, which must outlive it.
    return QueueDraft(*this, std::move(id), std::move(file), *checksum);
}

std::vector<ListedMessage> MessageQueue::List() const {
    std::vector<ListedMessage> listed;
    for (const QueueFolder folder : kFolders) {
        // A descriptor of its own: the directory stream closes what it is given.
        DIR* stream = ::fdopendir(::openat(Folder(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (stream == nullptr) continue;
        // Names are gathered and the stream closed before any file is opened, so one folder's
        // listing is finished before its files are read.
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(stream)) {
            if (IsQueueId(entry->d_name)) names.emplace_back(entry->d_name);
        }
        ::closedir(stream);
        for (std::string& name : names) {
            ListedMessage message;
            message.folder = folder;
            // O_NONBLOCK keeps a FIFO placed under a queue id from blocking the open; it is then
            // refused as not a regular file.
            FileDescriptor file(::openat(Folder(folder), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat status {};
            std::optional<std::string> text;
            if (!file.Valid() || ::fstat(file.Get(), &status) != 0) {
                message.problem = ErrorText(errno);
            } else if (!S_ISREG(status.st_mode)) {
                message.problem = "not a regular file";
            } else if (std::string why = TrustProblem(status, path_ + "/" + std::string(QueueFolderName(folder)) + "/" + name, false);
                       !why.empty()) {
                message.problem = why;
                message.untrusted = true;
            } else if (!(text = ReadSmallFile(file.Get(), kMaxEnvelopeSize))) {
                message.problem = "cannot be read";
            } else {
                message.envelope = ParseEnvelope(*text, message.problem);
                // An envelope whose id differs from its file name is listed with a problem, not as
                // that message.
                if (message.envelope && message.envelope->id != name) {
                    message.envelope.reset();
                    message.problem = "names another message";
                }
            }
            message.id = std::move(name);
            listed.push_back(std::move(message));
        }
    }
    // Sorting by id alone puts messages of all folders in the order they were queued.
    std::sort(listed.begin(), listed.end(), [](const ListedMessage& a, const ListedMessage& b) { return a.id < b.id; });
    return listed;
}

std::optional<HeldMessage> MessageQueue::Take(const std::string& id, QueueProblem& problem, bool includeFailed) const {
    // Cleared first, so that nothing returned with an empty problem means busy or gone, not
    // failed.
    problem = {};
    if (!IsQueueId(id)) {
        problem = System("no message " + id + " in the queue");
        return std::nullopt;
    }
    // The lock goes on the bytes file because only it is never replaced by a rename; an envelope
    // is rewritten into a new file at each update.
    FileDescriptor data(::openat(data_.Get(), id.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!data.Valid()) {
        if (errno == ENOENT) return std::nullopt;  // sent and removed by another runner meanwhile
        problem = System("cannot open " + path_ + "/data/" + id + ": " + ErrorText(errno));
        return std::nullopt;
    }
    // Without waiting: a message held by another runner is skipped, not queued behind it.
    if (::flock(data.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::nullopt;  // another runner is sending it
        problem = System("cannot lock " + path_ + "/data/" + id + ": " + ErrorText(errno));
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(data.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        problem = Untrusted(path_ + "/data/" + id + " is not a regular file; remove it");
        return std::nullopt;
    }
    if (std::string why = TrustProblem(status, path_ + "/data/" + id, false); !why.empty()) {
        problem = Untrusted(std::move(why));
        return std::nullopt;
    }
    // With the lock held, the envelope is read where it is now: another runner may have moved or removed
    // it before we had the lock.
    for (const QueueFolder folder : kFolders) {
        // corrupt/ is never searched, and failed/ only when asked for.
        if (folder == QueueFolder::Corrupt || (folder == QueueFolder::Failed && !includeFailed)) continue;
        const std::string shown = path_ + "/" + std::string(QueueFolderName(folder)) + "/" + id;
        FileDescriptor file(::openat(Folder(folder), id.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file.Valid()) {
            if (errno == ENOENT) continue;
            problem = System("cannot open " + shown + ": " + ErrorText(errno));
            return std::nullopt;
        }
        struct stat envelopeStatus {};
        if (::fstat(file.Get(), &envelopeStatus) != 0 || !S_ISREG(envelopeStatus.st_mode)) {
            problem = Untrusted(shown + " is not a regular file; remove it");
            return std::nullopt;
        }
        if (std::string why = TrustProblem(envelopeStatus, shown, false); !why.empty()) {
            problem = Untrusted(std::move(why));
            return std::nullopt;
        }
        const std::optional<std::string> text = ReadSmallFile(file.Get(), kMaxEnvelopeSize);
        // Stays "cannot be read" when the file could not be read; otherwise ParseEnvelope
        // overwrites it with its own problem.
        std::string why = "cannot be read";
        std::optional<QueueEnvelope> envelope = text ? ParseEnvelope(*text, why) : std::nullopt;
        if (envelope && envelope->id != id) {
            envelope.reset();
            why = "names another message";
        }
        // An unreadable envelope still gets a HeldMessage holding only its id, so that SetAside
        // can move it from `folder` to corrupt/. The lock ends when `unreadable` is destroyed on
        // return.
        if (!envelope) {
            envelope.emplace();
            envelope->id = id;
            HeldMessage unreadable(*this, std::move(*envelope), folder, std::move(data));
            QueueProblem moved;
            unreadable.SetAside(moved);
            problem = System(shown + ": " + why + "; set aside in " + path_ + "/corrupt");
            return std::nullopt;
        }
        // The held message takes the data descriptor, and with it the lock.
        HeldMessage held(*this, std::move(*envelope), folder, std::move(data));
        return held;
    }
    // Bytes with no envelope in the searched folders: nothing, with no problem, as for a message
    // that left the queue.
    return std::nullopt;
}

bool MessageQueue::Delete(const std::string& id, QueueProblem& problem) const {
    if (!IsQueueId(id)) {
        problem = System("no message " + id + " in the queue");
        return false;
    }
    FileDescriptor data(::openat(data_.Get(), id.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // A missing data file does not stop the envelopes from being removed. A lock taken here is
    // kept until return, so no runner can Take the message meanwhile.
    if (data.Valid() && ::flock(data.Get(), LOCK_EX | LOCK_NB) != 0) {
        problem = System("message " + id + " is being sent now");
        return false;
    }
    bool found = false;
    // Every folder is tried, corrupt/ included, and each one that held the envelope is synced.
    for (const QueueFolder folder : kFolders) {
        if (::unlinkat(Folder(folder), id.c_str(), 0) == 0) {
            found = true;
            if (!SyncDirectory(Folder(folder), path_ + "/" + std::string(QueueFolderName(folder)), problem)) return false;
        }
    }
    // The bytes go last; an id with only bytes in data/ still counts as found.
    if (::unlinkat(data_.Get(), id.c_str(), 0) == 0) found = true;
    if (!found) problem = System("no message " + id + " in the queue");
    return found;
}

// Listing happens first, as in List, then each name is checked on its own; a name that vanished
// meanwhile is skipped.
void MessageQueue::RemoveOrphans(std::int64_t now, std::int64_t age) const {
    DIR* stream = ::fdopendir(::openat(data_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (stream == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream)) {
        if (IsQueueId(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(stream);
    for (const std::string& name : names) {
        struct stat status {};
        if (::fstatat(data_.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Only bytes at least `age` seconds old: with now 10000 and age 3600, an mtime of 5000
        // qualifies but 7000 does not. This spares a Commit whose envelope is not yet renamed.
        if (now - status.st_mtime < age) continue;
        // An envelope in any folder, failed/ and corrupt/ included, keeps the bytes.
        const bool named = std::any_of(std::begin(kFolders), std::end(kFolders), [&](QueueFolder folder) {
            struct stat envelope {};
            return ::fstatat(Folder(folder), name.c_str(), &envelope, AT_SYMLINK_NOFOLLOW) == 0;
        });
        if (named) continue;
        // Never under a runner that holds it: Take holds the lock while it sends.
        FileDescriptor data(::openat(data_.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // Removed only when the lock is got at once; bytes a runner holds stay.
        if (data.Valid() && ::flock(data.Get(), LOCK_EX | LOCK_NB) == 0) ::unlinkat(data_.Get(), name.c_str(), 0);
    }
}

// --- a message being written ---

QueueDraft::~QueueDraft() {
    // A draft not committed removes its bytes file from tmp/ by id; with no queue or no id there
    // is nothing to remove.
    if (queue_ != nullptr && !committed_ && !id_.empty()) ::unlinkat(queue_->tmp_.Get(), id_.c_str(), 0);
}

bool QueueDraft::Write(std::string_view bytes, QueueProblem& problem) {
    if (!WriteAll(file_.Get(), bytes)) {
        problem = System("cannot write the message into " + queue_->path_ + ": " + ErrorText(errno));
        return false;
    }
    // Counted only after every byte is written; after a failure the draft is meant to be dropped,
    // not committed.
    checksum_.Add(bytes);
    size_ += bytes.size();
    return true;
}

bool QueueDraft::Commit(QueueEnvelope envelope, QueueProblem& problem, QueueFolder folder) {
    const MessageQueue& queue = *queue_;
    // Id, size and checksum come from the draft and override whatever the caller set.
    envelope.id = id_;
    envelope.size = size_;
    envelope.checksum = checksum_.Value();
    CrashPoint("enqueue-written");
    // The bytes are on disk before any envelope can name them. Release hands the descriptor to
    // close, so it is not closed a second time.
    if (::fsync(file_.Get()) != 0 || ::close(file_.Release()) != 0) {
        problem = System("cannot write the message into " + queue.path_ + ": " + ErrorText(errno));
        return false;
    }
    CrashPoint("enqueue-synced");
    // "ID.envelope" fails IsQueueId, so no listing, Take or orphan sweep ever reads it as a
    // message.
    const std::string envelopeName = id_ + ".envelope";
    FileDescriptor envelopeFile(
        ::openat(queue.tmp_.Get(), envelopeName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string text = FormatEnvelope(envelope);
    // Each step runs only after the previous one succeeds, so errno in the problem is the failing
    // step's.
    const bool written = envelopeFile.Valid() && WriteAll(envelopeFile.Get(), text) && ::fsync(envelopeFile.Get()) == 0 &&
                         ::close(envelopeFile.Release()) == 0;
    if (!written) {
        problem = System("cannot write the message's envelope into " + queue.path_ + ": " + ErrorText(errno));
        ::unlinkat(queue.tmp_.Get(), envelopeName.c_str(), 0);
        return false;
    }
    // The bytes first: an envelope in new/ always finds them. A crash after this rename leaves bytes that no
    // envelope names, which RemoveOrphans clears; the caller has not been told the message is queued.
    if (::renameat(queue.tmp_.Get(), id_.c_str(), queue.data_.Get(), id_.c_str()) != 0) {
        problem = System("cannot move the message into " + queue.path_ + "/data: " + ErrorText(errno));
        ::unlinkat(queue.tmp_.Get(), envelopeName.c_str(), 0);
        return false;
    }
    const std::string folderPath = queue.path_ + "/" + std::string(QueueFolderName(folder));
    // If the data folder cannot be synced or the envelope cannot be moved, both files are removed.
    // A problem set by SyncDirectory is kept rather than replaced.
    if (!SyncDirectory(queue.data_.Get(), queue.path_ + "/data", problem) ||
        ::renameat(queue.tmp_.Get(), envelopeName.c_str(), queue.Folder(folder), id_.c_str()) != 0) {
        if (!problem) problem = System("cannot move the envelope into " + folderPath + ": " + ErrorText(errno));
        ::unlinkat(queue.tmp_.Get(), envelopeName.c_str(), 0);
        ::unlinkat(queue.data_.Get(), id_.c_str(), 0);
        committed_ = true;  // nothing left in tmp/
        return false;
    }
    // Set before the last sync, since the bytes file has left tmp/ and the destructor must not try
    // to remove it.
    committed_ = true;
    CrashPoint("enqueue-renamed");
    if (!SyncDirectory(queue.Folder(folder), folderPath, problem)) return false;
    CrashPoint("enqueue-done");
    return true;
}

// --- a message held for sending ---

int HeldMessage::OpenVerifiedData(QueueProblem& problem) const {
    const std::string shown = queue_->path_ + "/data/" + envelope_.id;
    // A descriptor separate from the locked data_: its own open file description, so the caller
    // reading and closing it leaves the flock in place.
    FileDescriptor data(::openat(queue_->data_.Get(), envelope_.id.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!data.Valid() || ::fstat(data.Get(), &status) != 0) {
        problem = System("cannot open " + shown + ": " + ErrorText(errno));
        return -1;
    }
    // The size is compared first, so a file of the wrong length fails without being read.
    if (static_cast<std::uint64_t>(status.st_size) != envelope_.size) {
        problem = System(shown + " holds " + std::to_string(status.st_size) + " bytes, not the " +
                         std::to_string(envelope_.size) + " queued");
        return -1;
    }
    std::string error;
    std::optional<Crc32> checksum = Crc32::Start(error);
    if (!checksum) {
        problem = System(error);
        return -1;
    }
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t got = ::read(data.Get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            problem = System("cannot read " + shown + ": " + ErrorText(errno));
            return -1;
        }
        if (got == 0) break;
        checksum->Add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    if (checksum->Value() != envelope_.checksum) {
        problem = System(shown + " does not match its checksum: changed or damaged since it was queued");
        return -1;
    }
    // The checksum pass left the offset at the end; the caller reads from the start.
    if (::lseek(data.Get(), 0, SEEK_SET) != 0) {
        problem = System("cannot read " + shown + ": " + ErrorText(errno));
        return -1;
    }
    // Ownership goes to the caller, who must close it.
    return data.Release();
}

bool HeldMessage::Update(const QueueEnvelope& envelope, QueueFolder folder, QueueProblem& problem, bool durable) {
    const MessageQueue& queue = *queue_;
    const std::string name = envelope_.id + ".envelope";
    ::unlinkat(queue.tmp_.Get(), name.c_str(), 0);  // left by a runner that died while writing it
    FileDescriptor file(::openat(queue.tmp_.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The held message's id always wins over the one in `envelope`.
    QueueEnvelope kept = envelope;
    kept.id = envelope_.id;
    const std::string text = FormatEnvelope(kept);
    if (!file.Valid() || !WriteAll(file.Get(), text) || (durable && ::fsync(file.Get()) != 0) ||
        ::close(file.Release()) != 0) {
        problem = System("cannot write the envelope of " + envelope_.id + ": " + ErrorText(errno));
        ::unlinkat(queue.tmp_.Get(), name.c_str(), 0);
        return false;
    }
    // rename replaces an envelope already in `folder` at once, so a reader sees either the old
    // file or the new one.
    if (::renameat(queue.tmp_.Get(), name.c_str(), queue.Folder(folder), envelope_.id.c_str()) != 0) {
        problem = System("cannot write the envelope of " + envelope_.id + ": " + ErrorText(errno));
        ::unlinkat(queue.tmp_.Get(), name.c_str(), 0);
        return false;
    }
    const std::string folderPath = queue.path_ + "/" + std::string(QueueFolderName(folder));
    if (durable && !SyncDirectory(queue.Folder(folder), folderPath, problem)) return false;
    // Only when the folder changes does the envelope left in the old one need removing.
    if (folder != folder_) {
        // Between the rename and this unlink, the message has an envelope in two folders, the newer in
        // `folder`; a crash here leaves both, and Take reads new/ and deferred/ first, either of which is
        // whole. The older goes now.
        ::unlinkat(queue.Folder(folder_), envelope_.id.c_str(), 0);
        if (durable &&
            !SyncDirectory(queue.Folder(folder_), queue.path_ + "/" + std::string(QueueFolderName(folder_)), problem)) {
            return false;
        }
    }
    // The held state changes only after the file is in place, so a failure leaves the object
    // describing what is on disk.
    envelope_ = std::move(kept);
    folder_ = folder;
    return true;
}

// The envelope goes first and is synced: once that holds, the message is out of the queue even if
// its bytes remain.
bool HeldMessage::Remove(QueueProblem& problem) {
    const MessageQueue& queue = *queue_;
    // folder_ is where Take or the last Update left the envelope.
    if (::unlinkat(queue.Folder(folder_), envelope_.id.c_str(), 0) != 0) {
        problem = System("cannot remove the envelope of " + envelope_.id + ": " + ErrorText(errno));
        return false;
    }
    if (!SyncDirectory(queue.Folder(folder_), queue.path_ + "/" + std::string(QueueFolderName(folder_)), problem)) {
        return false;
    }
    CrashPoint("flush-removed");
    ::unlinkat(queue.data_.Get(), envelope_.id.c_str(), 0);
    return true;
}

// The envelope leaves whichever folder holds it; the bytes stay in data/ and still count as named,
// so RemoveOrphans keeps them.
bool HeldMessage::SetAside(QueueProblem& problem) {
    const MessageQueue& queue = *queue_;
    if (::renameat(queue.Folder(folder_), envelope_.id.c_str(), queue.corrupt_.Get(), envelope_.id.c_str()) != 0) {
        problem = System("cannot set " + envelope_.id + " aside: " + ErrorText(errno));
        return false;
    }
    // Recorded before the sync, since the rename has already happened whether or not the sync
    // succeeds.
    folder_ = QueueFolder::Corrupt;
    return SyncDirectory(queue.corrupt_.Get(), queue.path_ + "/corrupt", problem);
}

}  // namespace postrix
