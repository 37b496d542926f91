/*
 * Keeps OAuth2 tokens in a text file between runs. FormatTokenFile and ParseTokenFile turn a
 * TokenSet into "key=value" lines and back, and WriteTokenFile refuses any set whose text would
 * not read back the same, then writes a 0600 temporary file beside the target and renames it over.
 * ReadTokenFile checks the opened file's kind, owner, mode and size through its descriptor before
 * parsing it. TokenFileLock::Acquire takes an exclusive flock on a separate ".lock" file, polling
 * until a deadline; the read and write functions do not take it themselves. ExpiryOf and
 * AccessTokenUsable turn a server's lifetime into an absolute time and judge whether the stored
 * access token still has margin.
 */
#include "postrix/oauth/tokenfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <thread>

#include "postrix/sys/deadline.h"
#include "postrix/sys/filepermissions.h"
#include "postrix/text/systemtext.h"

namespace postrix {

namespace {

// Written as the first line; ParseTokenFile skips it as a "#" line, so formatted text parses back.
constexpr std::string_view kHeader = "# postrix OAuth2 tokens\n";
// How often a busy lock is tried again while waiting for it.
constexpr std::chrono::milliseconds kLockPollInterval(50);

// Returns false so that bool functions can end with "return Fail(...)"; ParseTokenFile ignores the
// result and returns nothing instead.
bool Fail(std::string& problem, std::string text) {
    problem = std::move(text);
    return false;
}

std::string NotATokenText(std::string_view key) {
    return "\"" + std::string(key) + "\" is not a token (printable ASCII, at most " + std::to_string(kMaxTokenLength) +
           " characters)";
}

// What keeps `tokens` out of the file, or nothing: the file's text must read back as the same tokens.
std::optional<std::string> UnkeepableTokens(const TokenSet& tokens) {
    // The same rules ParseTokenFile applies. The access token is checked only when present, since
    // an empty one means none yet and FormatTokenFile leaves it out.
    if (tokens.refreshToken.Empty()) return "\"refresh_token\" is missing or empty";
    if (!IsToken(tokens.refreshToken.View())) return NotATokenText("refresh_token");
    if (!tokens.accessToken.Empty() && !IsToken(tokens.accessToken.View())) return NotATokenText("access_token");
    return std::nullopt;
}

std::string ModeText(mode_t mode) {
    char text[16];
    // Keeps the permission and special bits as four octal digits: a regular file of mode 0100640
    // gives "0640".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777u));
    return text;
}

}  // namespace

Secret FormatTokenFile(const TokenSet& tokens) {
    Secret text;
    // The key names, line ends and at most 20 characters of the number come to 61 bytes, within
    // the 64 added.
    text.Reserve(kHeader.size() + tokens.refreshToken.Size() + tokens.accessToken.Size() + 64);
    text.Append(kHeader);
    text.Append("refresh_token=");
    text.Append(tokens.refreshToken.View());
    text.Append('\n');
    // expires_at is written only together with access_token, as ParseTokenFile requires.
    if (!tokens.accessToken.Empty()) {
        text.Append("access_token=");
        text.Append(tokens.accessToken.View());
        text.Append("\nexpires_at=");
        text.Append(std::to_string(tokens.expiresAt));
        text.Append('\n');
    }
    return text;
}

std::optional<TokenSet> ParseTokenFile(std::string_view text, std::string& problem) {
    TokenSet tokens;
    bool seenRefresh = false;
    bool seenAccess = false;
    bool seenExpiry = false;
    int lineNumber = 0;
    // A last line without a line end is taken whole; a text ending in "\n" stops once start
    // reaches the size, with no empty line after it.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        // Accepts a file saved with CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        // Line numbers count skipped lines too. Messages name the line and key, never the value,
        // so no token ends up in `problem`.
        const std::string where = "line " + std::to_string(lineNumber);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            Fail(problem, where + " is not key=value");
            return std::nullopt;
        }
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        // The pointer both recognises the key (null: unknown) and catches a key given twice.
        bool* seen = key == "refresh_token"  ? &seenRefresh
                     : key == "access_token" ? &seenAccess
                     : key == "expires_at"   ? &seenExpiry
                                             : nullptr;
        if (seen == nullptr) {
            // The key is cut to 40 characters to keep the message short.
            Fail(problem, where + ": unknown key \"" + std::string(key.substr(0, 40)) + "\"");
            return std::nullopt;
        }
        if (*seen) {
            Fail(problem, where + ": \"" + std::string(key) + "\" is given twice");
            return std::nullopt;
        }
        *seen = true;
        if (key == "expires_at") {
            std::int64_t when = 0;
            // from_chars accepts a leading "-" for a signed type, so negatives are refused by
            // hand. The whole value must be consumed: "12x", "" and a number past the int64 range
            // all fail.
            const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), when);
            if (value.empty() || value.front() == '-' || error != std::errc() || stop != value.data() + value.size()) {
                Fail(problem, where + ": \"expires_at\" must be a number of seconds");
                return std::nullopt;
            }
            tokens.expiresAt = when;
            continue;
        }
        // An empty value passes here. An empty refresh_token fails below; an empty access_token
        // counts as none, so "access_token=" with an expires_at fails the pairing check and
        // without one is accepted.
        if (!value.empty() && !IsToken(value)) {
            Fail(problem, where + ": " + NotATokenText(key));
            return std::nullopt;
        }
        (key == "refresh_token" ? tokens.refreshToken : tokens.accessToken) = Secret(value);
    }
    if (tokens.refreshToken.Empty()) {
        Fail(problem, "\"refresh_token\" is missing or empty");
        return std::nullopt;
    }
    // Both present, or both absent. An access token without expires_at, or expires_at alone, is
    // refused.
    if (seenExpiry != !tokens.accessToken.Empty()) {
        Fail(problem, "\"access_token\" and \"expires_at\" go together: give both or neither");
        return std::nullopt;
    }
    return tokens;
}

std::int64_t ExpiryOf(std::int64_t now, std::optional<std::int64_t> expiresIn) {
    // Expiry equal to now leaves a rest of 0 seconds, below the 60-second margin, so
    // AccessTokenUsable is false at once.
    if (!expiresIn || *expiresIn <= 0) return now;
    // The cap keeps the sum in range: now 1700000000 plus 10^18 would become now plus 31536000.
    return now + std::min(*expiresIn, kMaxTokenLifetimeSeconds);
}

bool AccessTokenUsable(const TokenSet& tokens, std::int64_t now) {
    // Compared as a difference of two times near each other: no sum that could overflow.
    return !tokens.accessToken.Empty() && tokens.expiresAt - now >= kAccessTokenMarginSeconds;
}

namespace {

// Creates every missing directory of `directory`, each mode 0700: they hold nothing but secrets.
bool MakeDirectories(const std::string& directory, std::string& error) {
    // An empty directory means there is nothing to create.
    if (directory.empty()) return true;
    struct stat status {};
    // The recursion stops at the first part of the path that already exists.
    if (::stat(directory.c_str(), &status) == 0) return true;
    const std::size_t slash = directory.find_last_of('/');
    // For "/a/b" with neither existing, this recurses on "/a", whose only slash is at 0, so "/a"
    // is made first, then "/a/b".
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(directory.substr(0, slash), error)) return false;
    // EEXIST is accepted: another run may have made the directory between stat and mkdir.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create the directory " + directory + ": " + ErrorText(errno);
        return false;
    }
    return true;
}

// write(2) may take fewer bytes than given, so the rest is sent again. A zero return counts as
// failure rather than looping forever.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<TokenFileLock> TokenFileLock::Acquire(const std::string& tokenFile, std::chrono::milliseconds wait,
                                                    std::string& error) {
    // The lock belongs to a separate file, because the token file is replaced by rename on every
    // write.
    const std::string path = tokenFile + ".lock";
    if (!MakeDirectories(DirectoryOf(tokenFile), error)) return std::nullopt;
    // O_NONBLOCK: a FIFO put there by someone else must not hold the open.
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd.Valid()) {
        error = "cannot open the lock file " + path + ": " + ErrorText(errno);
        return std::nullopt;
    }
    struct stat status {};
    // fstat examines the opened descriptor, so the file checked is the one held.
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "the lock file " + path + " is not a regular file; remove it";
        return std::nullopt;
    }
    if (status.st_uid != ::geteuid()) {
        error = "the lock file " + path + " is owned by user " + std::to_string(status.st_uid) + ", not by you (user " +
                std::to_string(::geteuid()) + "); remove it";
        return std::nullopt;
    }
    // A legitimate holder keeps the lock only for a refresh; one that keeps it longer than `wait` is stuck
    // or hostile, and this run gives up rather than hang.
    const SteadyClock::time_point deadline = DeadlineAfter(wait);
    for (;;) {
        // LOCK_NB returns at once, so the loop itself enforces the deadline.
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) return TokenFileLock(std::move(fd));
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            error = "cannot lock " + path + ": " + ErrorText(errno);
            return std::nullopt;
        }
        // Sleeps at most 50 ms at a time and never past the deadline: with 120 ms left it sleeps
        // 50, 50, then 20.
        const std::chrono::milliseconds left = TimeLeft(deadline);
        if (left.count() <= 0) {
            error = path + " is held by another run; gave up after " + DurationText(wait) + ", try again later";
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::min(left, kLockPollInterval));
    }
}

TokenFileRead ReadTokenFile(const std::string& path) {
    TokenFileRead read;
    // O_NOFOLLOW: the file read is the one at this path, not wherever a link leads. O_NONBLOCK: a FIFO
    // there must not block the open until someone writes to it.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.Valid()) {
        const int failure = errno;
        // Only ENOENT means "log in first"; every other open failure is Unreadable, and ELOOP,
        // which O_NOFOLLOW gives for a link, gets its own wording.
        read.fault = failure == ENOENT ? TokenFileFault::Missing : TokenFileFault::Unreadable;
        read.problem =
            path + ": " +
            (failure == ELOOP ? std::string("is a symbolic link, not the token file itself") : ErrorText(failure));
        return read;
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        read.fault = TokenFileFault::Unreadable;
        read.problem = path + ": is not a regular file";
        return read;
    }
    // Owner, then reading, then writing: a mode 0666 file owned by this user is reported as
    // ReadableByOthers.
    const unsigned permissions = status.st_mode & 07777u;
    if (status.st_uid != ::geteuid()) {
        read.fault = TokenFileFault::Untrusted;
        read.problem = path + " holds OAuth2 tokens but is owned by user " + std::to_string(status.st_uid) +
                       ", not by you (user " + std::to_string(::geteuid()) + "); run: postrix --login";
        return read;
    }
    if (ReadableByOthers(permissions)) {
        read.fault = TokenFileFault::ReadableByOthers;
        read.problem = path + " holds OAuth2 tokens but can be read by others (mode " + ModeText(permissions) +
                       "); run: chmod 600 " + path;
        return read;
    }
    if (WritableByOthers(permissions)) {
        read.fault = TokenFileFault::Untrusted;
        read.problem = path + " holds OAuth2 tokens but can be changed by others (mode " + ModeText(permissions) +
                       "); run: chmod 600 " + path;
        return read;
    }
    // 4 × 8192 = 32768 bytes: room for two tokens of the longest length, their keys and the rest.
    if (status.st_size > static_cast<off_t>(4 * kMaxTokenLength)) {
        read.fault = TokenFileFault::Malformed;
        read.problem = path + ": too large for a token file";
        return read;
    }
    Secret text;
    // Reads exactly st_size bytes. A read that returns 0 before then means the file shrank since
    // fstat.
    char* into = text.Grow(static_cast<std::size_t>(status.st_size));
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(status.st_size)) {
        const ssize_t n = ::read(fd.Get(), into + got, static_cast<std::size_t>(status.st_size) - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            read.fault = TokenFileFault::Unreadable;
            read.problem = path + ": " + (n < 0 ? ErrorText(errno) : std::string("shorter than its size"));
            return read;
        }
        got += static_cast<std::size_t>(n);
    }
    std::string problem;
    // The parser's message names only line and key, so it can be shown with the path.
    read.tokens = ParseTokenFile(text.View(), problem);
    if (!read.tokens) {
        read.fault = TokenFileFault::Malformed;
        read.problem = path + ": " + problem;
    }
    return read;
}

bool WriteTokenFile(const std::string& path, const TokenSet& tokens, std::string& problem) {
    // Checked before any directory or file is made, so the old file stays as it was.
    if (const std::optional<std::string> unkeepable = UnkeepableTokens(tokens)) {
        return Fail(problem, path + ": the tokens are not kept: " + *unkeepable);
    }
    const std::string directory = DirectoryOf(path);
    std::string error;
    if (!MakeDirectories(directory, error)) return Fail(problem, path + ": " + error);

    // mkstemp makes the file 0600 and with a name no other writer has.
    std::string temporary = path + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.Valid()) return Fail(problem, path + ": cannot create a temporary file beside it: " + ErrorText(errno));
    const Secret text = FormatTokenFile(tokens);
    // Each step runs only if the one before it succeeded.
    const bool written = ::fchmod(fd.Get(), 0600) == 0 && WriteAll(fd.Get(), text.View()) && ::fsync(fd.Get()) == 0;
    // Saved before Reset closes the descriptor, which could change errno.
    const int writeError = errno;
    fd.Reset();
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // When writing succeeded, the failure was the rename's, still in errno.
        const int failure = written ? errno : writeError;
        ::unlink(temporary.c_str());
        return Fail(problem, path + ": cannot write: " + ErrorText(failure));
    }
    // The rename is itself only durable once the directory is.
    FileDescriptor directoryFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The token file is already in place; a failed directory open or fsync does not change the
    // result.
    if (directoryFd.Valid()) ::fsync(directoryFd.Get());
    return true;
}

}  // namespace postrix
