/*
 * Tests the settings-file parser and its reader. Lookup cases go through ProfileFile::Parse and
 * then Find to pin down case, blanks, quotes, comments, line ends, repeats and missing keys.
 * ProfileValue is checked for its length cap and default, and HasSection and Keys for how repeated
 * and empty sections behave. The on-disk tests check that ReadProfileText refuses what is no
 * profile, that the size limit is inclusive, and, through an inotify watch, that a FIFO is refused
 * by ReadProfileText, CheckAttachable and InputFile::Open without ever being opened.
 */
#include "postrix/sys/profilefile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "postrix/delivery/namedinput.h"
#include "postrix/sys/filedescriptor.h"
#include "postrix/sys/inputfile.h"
#include "support/tempdirectory.h"

namespace postrix {
namespace {

// Each parameter is one lookup. An expected value of nullopt means Find must report the key
// absent, which differs from an empty string (see EmptyValueFound).
struct LookupCase {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    std::optional<std::string> expected;
};
// Without this, gtest would print the struct's bytes; the case name is enough to identify a
// failure.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class ProfileLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ProfileLookup, FindsWhatAWriterOfTheFileMeant) {
    const LookupCase& c = GetParam();
    EXPECT_EQ(ProfileFile::Parse(c.text).Find(c.section, c.key), c.expected);
}

// The generator turns each case name into the test name, so names must stay unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Format, ProfileLookup,
    ::testing::Values(
        LookupCase{"Plain", "[options]\nserver=mail.example.com\n", "options", "server", "mail.example.com"},
        LookupCase{"SectionAndKeyIgnoreCase", "[Options]\nSERVER=a\n", "OPTIONS", "server", "a"},
        LookupCase{"BlanksTrimmed", "  [ options ]  \n \t server \t=\t a b \t\n", "options", "server", "a b"},
        LookupCase{"QuotesDropped", "[options]\nsubject=\"  spaced  \"\n", "options", "subject", "  spaced  "},
        LookupCase{"LoneQuoteKept", "[options]\nsubject=\"half\n", "options", "subject", "\"half"},
        LookupCase{"SingleQuoteCharacterKept", "[options]\nsubject=\"\n", "options", "subject", "\""},
        LookupCase{"InnerQuotesKept", "[options]\nsubject=say \"hi\"\n", "options", "subject", "say \"hi\""},
        LookupCase{"SemicolonComment", "[options]\n;server=a\nserver=b\n", "options", "server", "b"},
        LookupCase{"HashComment", "[options]\n  # server=a\nserver=b\n", "options", "server", "b"},
        LookupCase{"SemicolonInsideValueKept", "[options]\nto=a@x;b@y\n", "options", "to", "a@x;b@y"},
        LookupCase{"FirstOccurrenceWins", "[options]\nserver=a\nserver=b\n", "options", "server", "a"},
        LookupCase{"RepeatedSectionFirstWins", "[options]\nserver=a\n[other]\n[options]\nserver=b\nfrom=c\n", "options",
                   "from", "c"},
        LookupCase{"OtherSectionIgnored", "[other]\nserver=a\n", "options", "server", std::nullopt},
        LookupCase{"KeyBeforeAnySection", "server=a\n[options]\n", "options", "server", std::nullopt},
        LookupCase{"CrLfLineEnds", "[options]\r\nserver=a\r\nfrom=b\r\n", "options", "server", "a"},
        LookupCase{"LoneCrLineEnds", "[options]\rserver=a\rfrom=b", "options", "from", "b"},
        LookupCase{"NoFinalLineEnd", "[options]\nserver=a", "options", "server", "a"},
        LookupCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBF[options]\nserver=a\n", "options", "server", "a"},
        LookupCase{"LineWithoutEqualsIgnored", "[options]\nserver\nfrom=b\n", "options", "server", std::nullopt},
        LookupCase{"EmptyValueFound", "[options]\nserver=\n", "options", "server", ""},
        LookupCase{"EqualsInValueKept", "[options]\nmsg=a=b\n", "options", "msg", "a=b"},
        LookupCase{"EmptyKeyNeverMatches", "[options]\n=orphan\n", "options", "", std::nullopt},
        LookupCase{"UnclosedSectionHeader", "[options\nserver=a\n", "options", "server", "a"},
        LookupCase{"EmptyText", "", "options", "server", std::nullopt}),
    [](const ::testing::TestParamInfo<LookupCase>& p) { return std::string(p.param.name); });

// The capacity counts a terminator: 255 gives at most 254 characters, 3 cuts "abc" to "ab", and 0
// gives an empty string. A missing key gives the default.
TEST(ProfileValue, CutsToCapacityLessOneAndFallsBackToDefault) {
    const std::string longValue(300, 'x');
    const ProfileFile profile = ProfileFile::Parse("[options]\nlong=" + longValue + "\nshort=abc\n");
    EXPECT_EQ(ProfileValue(profile, "options", "long", "", 255), std::string(254, 'x'));
    EXPECT_EQ(ProfileValue(profile, "options", "short", "", 255), "abc");
    EXPECT_EQ(ProfileValue(profile, "options", "short", "", 3), "ab");
    EXPECT_EQ(ProfileValue(profile, "options", "missing", "dflt", 255), "dflt");
    EXPECT_EQ(ProfileValue(profile, "options", "short", "", 0), "");
}

// "top" sits before any header, so it belongs to no section and makes none. A header with only a
// comment under it still counts as a section.
TEST(ProfileSections, AnEmptySectionExistsAndNamesMatchWithoutCase) {
    const ProfileFile profile = ProfileFile::Parse("top=1\n[ Options ]\n; nothing yet\n[other]\nkey=v\n");
    EXPECT_TRUE(profile.HasSection("options"));
    EXPECT_TRUE(profile.HasSection("OTHER"));
    EXPECT_FALSE(profile.HasSection("top"));
    EXPECT_FALSE(profile.HasSection("option"));
    EXPECT_FALSE(ProfileFile::Parse("").HasSection("options"));
}

// Repeated sections, matched without case, are merged. Each key is listed once, in the spelling
// and position of its first appearance, so "Port" stays and the later "port" is dropped.
TEST(ProfileSections, KeysOfASectionInFileOrderEachOnce) {
    const ProfileFile profile =
        ProfileFile::Parse("top=1\n[work]\nPort=587\nserver=a\n[other]\nx=1\n[WORK]\nport=25\nuser=u\n");
    EXPECT_EQ(profile.Keys("work"), (std::vector<std::string>{"Port", "server", "user"}));
    EXPECT_EQ(profile.Keys("other"), std::vector<std::string>{"x"});
    EXPECT_TRUE(profile.Keys("missing").empty());
}

class ProfileFileOnDisk : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& contents) { return temp_.Write(name, contents); }
    testing::TempDirectory temp_;
    // The reference binds during construction, which relies on temp_ being declared, and so built,
    // before it.
    const std::string& dir_ = temp_.Path();
};

TEST_F(ProfileFileOnDisk, ReadsTextAndRefusesWhatIsNoProfile) {
    std::string contents;
    std::string error;
    ASSERT_TRUE(ReadProfileText(Write("good.ini", "[options]\nserver=a\n"), contents, error)) << error;
    EXPECT_EQ(contents, "[options]\nserver=a\n");

    struct Refusal {
        std::string path;
        const char* reason;
    };
    const Refusal refusals[] = {
        {dir_ + "/missing.ini", "No such file"},
        {dir_, "directory"},
        {Write("binary.ini", std::string("[options]\nserver=a\0b\n", 21)), "NUL"},
        {Write("huge.ini", std::string(kMaxProfileFileSize + 1, 'x')), "larger"},
        {"/dev/null", "regular"},
    };
    for (const Refusal& refusal : refusals) {
        // Clearing the error means each reason is matched only against what this refusal wrote.
        error.clear();
        EXPECT_FALSE(ReadProfileText(refusal.path, contents, error)) << refusal.path;
        EXPECT_NE(error.find(refusal.reason), std::string::npos) << refusal.path << ": " << error;
    }
}

// Opening alone can act (it releases a FIFO's waiting writer, rewinds a tape), so what is no regular file
// is refused on a look, never opened. The system's own record of every open tells.
TEST_F(ProfileFileOnDisk, WhatIsNoRegularFileIsNeverOpened) {
    const std::string fifo = dir_ + "/settings.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // IN_NONBLOCK lets the read loop below end when the queue is empty: read returns -1 instead of
    // waiting.
    const FileDescriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch.Valid());
    ASSERT_GE(::inotify_add_watch(watch.Get(), fifo.c_str(), IN_OPEN), 0);
    const auto opens = [&] {
        int count = 0;
        // Events are variable-length, each a header followed by `len` bytes of name, hence the
        // aligned buffer and the step by sizeof(inotify_event) + len.
        alignas(inotify_event) char events[4096];
        for (ssize_t got; (got = ::read(watch.Get(), events, sizeof events)) > 0;) {
            for (char* at = events; at < events + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if ((event->mask & IN_OPEN) != 0) ++count;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    };
    // The baseline must be zero, so any later count comes from the calls under test.
    ASSERT_EQ(opens(), 0);

    std::string contents;
    std::string error;
    // The three entry points refuse the FIFO with the same text, and the count below shows none of
    // them opened it.
    EXPECT_FALSE(ReadProfileText(fifo, contents, error));
    EXPECT_EQ(error, "not a regular file");
    EXPECT_FALSE(CheckAttachable(fifo, error));
    EXPECT_EQ(error, "not a regular file");
    EXPECT_FALSE(InputFile::Open(fifo, &error).has_value());
    EXPECT_EQ(error, "not a regular file");
    EXPECT_EQ(opens(), 0) << "the FIFO was opened";

    // The control: opening it for real is seen.
    const FileDescriptor reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader.Valid());
    EXPECT_EQ(opens(), 1);
}

// A file of exactly kMaxProfileFileSize bytes is accepted and read in full.
TEST_F(ProfileFileOnDisk, FileOfExactlyTheLimitIsRead) {
    std::string contents;
    std::string error;
    EXPECT_TRUE(ReadProfileText(Write("edge.ini", std::string(kMaxProfileFileSize, 'x')), contents, error)) << error;
    EXPECT_EQ(contents.size(), kMaxProfileFileSize);
}

}  // namespace
}  // namespace postrix
