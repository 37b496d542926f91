// The queue's files on disk: a message is queued whole or not at all, is read back only as it was
// written, is held by one runner at a time, and lives only in a directory that is the user's own.
#include "postrix/queue/messagequeue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/tempdirectory.h"

namespace postrix {
namespace {

namespace fs = std::filesystem;

// Tests MessageQueue against real directories under a temporary one: queueing a message through a
// draft's StartMessage, Write and Commit, listing, taking one to send, moving, removing and
// deleting it, and the checks that refuse broken or foreign-writable files. Each test gets a fresh
// temporary directory, and Open creates the queue at QueuePath together with its missing parents,
// which get owner-only permissions. A queued message is two files named by its id: the bytes under
// data and an envelope in a folder such as new or deferred, while a draft lives in tmp until
// Commit. The fixture's helpers queue, read back and count these files.
class MessageQueueTest : public ::testing::Test {
protected:
    std::string QueuePath() const { return temp_.Path() + "/state/postrix/queue"; }

    MessageQueue OpenQueue() const {
        QueueProblem problem;
        std::optional<MessageQueue> queue = MessageQueue::Open(QueuePath(), problem);
        EXPECT_TRUE(queue) << problem.text;
        return std::move(*queue);
    }

    static QueueEnvelope Envelope() {
        QueueEnvelope envelope;
        envelope.created = 1797000000;
        envelope.settingsFile = "/etc/postrix.ini";
        envelope.sender = "alice@example.org";
        envelope.messageId = "<1@example.org>";
        envelope.recipients = {{"bob@example.org", RecipientState::Pending, ""}};
        return envelope;
    }

    static std::string Enqueue(const MessageQueue& queue, const std::string& bytes) {
        QueueProblem problem;
        std::optional<QueueDraft> draft = queue.StartMessage(problem);
        EXPECT_TRUE(draft) << problem.text;
        // Written in pieces, as a message streamed from standard input is.
        for (std::size_t at = 0; at < bytes.size(); at += 7) {
            EXPECT_TRUE(draft->Write(std::string_view(bytes).substr(at, 7), problem)) << problem.text;
        }
        EXPECT_TRUE(draft->Commit(Envelope(), problem)) << problem.text;
        return draft->Id();
    }

    // Takes ownership of fd and closes it once read returns 0 or an error.
    static std::string ReadAll(int fd) {
        std::string text;
        char buffer[512];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
        return text;
    }

    std::size_t FilesIn(const char* folder) const {
        // Counts the entries of one queue folder; the folder must exist, or directory_iterator
        // throws.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(QueuePath() + "/" + folder), {}));
    }

    testing::TempDirectory temp_;
};

TEST_F(MessageQueueTest, QueuesAMessageWholeAndGivesItBackAsWritten) {
    const MessageQueue queue = OpenQueue();
    // Masking with perms::all drops the file-type bits, so exactly 0700 is compared, both for the
    // queue and for the state directory Open created above it.
    EXPECT_EQ(fs::status(QueuePath()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(temp_.Path() + "/state").permissions() & fs::perms::all, fs::perms::owner_all);

    const std::string bytes = "Subject: one\r\n\r\nline\r\n.dot\r\n";
    const std::string id = Enqueue(queue, bytes);
    EXPECT_TRUE(IsQueueId(id)) << id;
    EXPECT_EQ(FilesIn("tmp"), 0u) << "nothing is left half-written";
    // Data files are 0600, the mode Take insists on later in this file.
    EXPECT_EQ(fs::status(QueuePath() + "/data/" + id).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const std::vector<ListedMessage> listed = queue.List();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].folder, QueueFolder::New);
    ASSERT_TRUE(listed[0].envelope) << listed[0].problem;
    EXPECT_EQ(listed[0].envelope->size, bytes.size());
    EXPECT_EQ(listed[0].envelope->checksum, 0xc5369a88u) << "CRC-32 as zlib.crc32 gives it for these bytes";

    QueueProblem problem;
    // While held exists the message is this runner's; a second Take fails but leaves the problem
    // empty, which tells a busy message apart from a broken one.
    std::optional<HeldMessage> held = queue.Take(id, problem);
    ASSERT_TRUE(held) << problem.text;
    const int data = held->OpenVerifiedData(problem);
    ASSERT_GE(data, 0) << problem.text;
    EXPECT_EQ(ReadAll(data), bytes);

    // Held by one, the message is nobody else's: not another runner's, not a deletion's.
    QueueProblem second;
    EXPECT_FALSE(queue.Take(id, second));
    EXPECT_FALSE(second) << "busy is no problem: " << second.text;
    EXPECT_FALSE(queue.Delete(id, second));

    QueueEnvelope tried = held->Envelope();
    tried.attempts = 1;
    tried.recipients[0].state = RecipientState::Delivered;
    // Update writes the changed envelope into the deferred folder; afterwards new is empty and
    // deferred holds one file.
    ASSERT_TRUE(held->Update(tried, QueueFolder::Deferred, problem)) << problem.text;
    EXPECT_EQ(FilesIn("new"), 0u);
    EXPECT_EQ(FilesIn("deferred"), 1u);
    // Remove deletes both the envelope and the data file while the hold is still kept.
    ASSERT_TRUE(held->Remove(problem)) << problem.text;
    EXPECT_TRUE(queue.List().empty());
    EXPECT_EQ(FilesIn("data"), 0u);
    held.reset();
    EXPECT_FALSE(queue.Take(id, problem)) << "gone";
}

TEST_F(MessageQueueTest, ListsMessagesInTheOrderTheyWereQueued) {
    const MessageQueue queue = OpenQueue();
    std::vector<std::string> ids;
    // The set-aside test below relies on this order too, to know that listed[0] is the first
    // message queued.
    for (int i = 0; i < 5; ++i) ids.push_back(Enqueue(queue, "message " + std::to_string(i)));
    const std::vector<ListedMessage> listed = queue.List();
    ASSERT_EQ(listed.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(listed[i].id, ids[i]);
}

TEST_F(MessageQueueTest, ADraftDroppedOrFailedLeavesNothing) {
    const MessageQueue queue = OpenQueue();
    {
        QueueProblem problem;
        // The draft goes out of scope at the closing brace without Commit, and dropping it must
        // remove its file from tmp.
        std::optional<QueueDraft> draft = queue.StartMessage(problem);
        ASSERT_TRUE(draft);
        ASSERT_TRUE(draft->Write("half a message", problem));
        EXPECT_EQ(FilesIn("tmp"), 1u);
    }
    EXPECT_EQ(FilesIn("tmp"), 0u);
    EXPECT_TRUE(queue.List().empty());
}

TEST_F(MessageQueueTest, BytesChangedAfterQueueingAreNeverSent) {
    const MessageQueue queue = OpenQueue();
    struct Case {
        const char* name;
        std::string replacement;
    } cases[] = {{"a byte changed", "Subject: onf\r\n\r\nbody\r\n"}, {"cut short", "Subject: one\r\n"}};
    for (const Case& c : cases) {
        const std::string id = Enqueue(queue, "Subject: one\r\n\r\nbody\r\n");
        std::ofstream(QueuePath() + "/data/" + id, std::ios::binary | std::ios::trunc) << c.replacement;
        QueueProblem problem;
        std::optional<HeldMessage> held = queue.Take(id, problem);
        ASSERT_TRUE(held) << c.name << ": " << problem.text;
        // No descriptor is returned, and the problem names the id so the message can be found in
        // the queue.
        EXPECT_EQ(held->OpenVerifiedData(problem), -1) << c.name;
        EXPECT_NE(problem.text.find(id), std::string::npos) << c.name << ": " << problem.text;
    }
}

TEST_F(MessageQueueTest, AnEnvelopeThatCannotBeReadBackIsSetAsideAndListed) {
    const MessageQueue queue = OpenQueue();
    const std::string cut = Enqueue(queue, "one");
    const std::string later = Enqueue(queue, "two");
    const std::string other = Enqueue(queue, "three");
    {
        // Torn: the last lines never reached the disk.
        std::string text;
        std::ifstream(QueuePath() + "/new/" + cut) >> std::noskipws >> text;
        std::ofstream(QueuePath() + "/new/" + cut, std::ios::trunc) << "postrix-queue 1\nid " << cut << "\n";
        // An unknown format version is the second kind of envelope that cannot be read.
        std::ofstream(QueuePath() + "/new/" + later, std::ios::trunc) << "postrix-queue 9\n";
        // An envelope copied over another's name names the other message.
        fs::copy_file(QueuePath() + "/new/" + other, QueuePath() + "/new/" + later + "x");
    }
    std::vector<ListedMessage> listed = queue.List();
    // Three entries, not four: the copy under a name that is not its own message's id does not add
    // an entry.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_FALSE(listed[0].envelope);
    EXPECT_NE(listed[0].problem.find("cut short"), std::string::npos) << listed[0].problem;
    EXPECT_NE(listed[1].problem.find("cannot read"), std::string::npos) << listed[1].problem;

    for (const std::string& id : {cut, later}) {
        QueueProblem problem;
        // Taking a broken message fails and moves its envelope to the Corrupt folder, so the next
        // List shows it there while the good message stays in New.
        EXPECT_FALSE(queue.Take(id, problem));
        EXPECT_NE(problem.text.find("set aside"), std::string::npos) << problem.text;
    }
    listed = queue.List();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].folder, QueueFolder::Corrupt);
    EXPECT_EQ(listed[1].folder, QueueFolder::Corrupt);
    EXPECT_EQ(listed[2].folder, QueueFolder::New);
}

TEST_F(MessageQueueTest, RefusesADirectoryOrFileThatIsNotTheUsersAlone) {
    {
        const MessageQueue queue = OpenQueue();
        Enqueue(queue, "one");
    }
    struct Case {
        const char* name;
        std::string path;
        mode_t mode;
        const char* fix;
    } cases[] = {
        {"the queue writable by the group", QueuePath(), 0770, "chmod 700"},
        {"a folder writable by others", QueuePath() + "/new", 0703, "chmod 700"},
    };
    for (const Case& c : cases) {
        // Each case loosens one mode and restores 0700 afterwards, so the next case meets only its
        // own fault.
        ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
        QueueProblem problem;
        EXPECT_FALSE(MessageQueue::Open(QueuePath(), problem)) << c.name;
        EXPECT_EQ(problem.kind, QueueProblem::Kind::Untrusted) << c.name;
        EXPECT_NE(problem.text.find(c.fix), std::string::npos) << c.name << ": " << problem.text;
        ASSERT_EQ(::chmod(c.path.c_str(), 0700), 0);
    }

    const MessageQueue queue = OpenQueue();
    const std::string id = queue.List().at(0).id;
    ASSERT_EQ(::chmod((QueuePath() + "/data/" + id).c_str(), 0666), 0);
    QueueProblem problem;
    EXPECT_FALSE(queue.Take(id, problem));
    EXPECT_EQ(problem.kind, QueueProblem::Kind::Untrusted);
    EXPECT_NE(problem.text.find("chmod 600"), std::string::npos) << problem.text;

    // A link in place of the queue could lead its files anywhere.
    fs::create_directory_symlink(QueuePath(), temp_.Path() + "/link");
    // The link is refused even though it leads to a valid queue; a relative path is refused as
    // well.
    EXPECT_FALSE(MessageQueue::Open(temp_.Path() + "/link", problem));
    EXPECT_EQ(problem.kind, QueueProblem::Kind::Untrusted);
    EXPECT_FALSE(MessageQueue::Open("relative/queue", problem));
}

TEST_F(MessageQueueTest, RemovesBytesNoEnvelopeNamesOnceTheyAreOld) {
    const MessageQueue queue = OpenQueue();
    const std::string kept = Enqueue(queue, "kept");
    const std::string orphan = Enqueue(queue, "orphan");
    fs::remove(QueuePath() + "/new/" + orphan);  // as a crash between the two renames leaves it
    const std::int64_t now = ::time(nullptr);
    // RemoveOrphans takes the current time and a minimum age in seconds: at now both data files
    // are younger than 3600, while at now + 7200 the orphan is old enough to go and kept survives
    // because its envelope still names it.
    queue.RemoveOrphans(now, 3600);
    EXPECT_EQ(FilesIn("data"), 2u) << "a young one may be a message being queued right now";
    queue.RemoveOrphans(now + 7200, 3600);
    EXPECT_EQ(FilesIn("data"), 1u);
    EXPECT_TRUE(fs::exists(QueuePath() + "/data/" + kept));
}

TEST_F(MessageQueueTest, DeletesOneMessageByItsId) {
    const MessageQueue queue = OpenQueue();
    const std::string id = Enqueue(queue, "one");
    QueueProblem problem;
    // A path containing .. is refused, and so is an id one character off from the real one; only
    // the exact id deletes, taking the data file with it.
    EXPECT_FALSE(queue.Delete("../../etc/passwd", problem));
    EXPECT_FALSE(queue.Delete(id.substr(0, id.size() - 1) + (id.back() == '0' ? "1" : "0"), problem));
    EXPECT_TRUE(queue.Delete(id, problem)) << problem.text;
    EXPECT_TRUE(queue.List().empty());
    EXPECT_EQ(FilesIn("data"), 0u);
}

}  // namespace
}  // namespace postrix
