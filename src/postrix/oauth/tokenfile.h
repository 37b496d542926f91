// The token file: where an OAuth2 login (RFC 6749) keeps its refresh token, the current access token and
// the time that access token stops being good, between runs.
//
// The file is text, one "key=value" a line, in this order:
//   # postrix OAuth2 tokens
//   refresh_token=<token>
//   access_token=<token>        (absent before the first access token)
//   expires_at=<seconds since 1970, UTC>   (present exactly with access_token)
// Lines starting "#" and empty lines are skipped; a token holds only the characters of RFC 6749's
// "VSCHAR" (printable ASCII), so it can never hold a line end.
//
// The file holds secrets: it is written with mode 0600, whole or not at all (a temporary file in the same
// directory, fsync, rename), and refused when others can read or change it, when another user owns it, or
// when it is no regular file. Writers and readers that mean to write hold TokenFileLock, so that two runs
// at once neither tear the file nor both spend one refresh token.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "postrix/oauth/protocol.h"
#include "postrix/sys/filedescriptor.h"
#include "postrix/sys/secret.h"

namespace postrix {

// An access token is used as it is only while it stays good for at least this long; a shorter rest could
// run out during the session.
inline constexpr std::int64_t kAccessTokenMarginSeconds = 60;
// Longest lifetime believed from an "expires_in" (RFC 6749 section 5.1): a year. A larger one is a fault
// of the server, and is cut rather than overflowing.
inline constexpr std::int64_t kMaxTokenLifetimeSeconds = 365LL * 24 * 60 * 60;

struct TokenSet {
    Secret refreshToken;
    Secret accessToken;          // empty: none yet
    std::int64_t expiresAt = 0;  // seconds since 1970 (UTC) at which accessToken stops being good
};

// The file's text for `tokens`. Its refresh token must not be empty.
Secret FormatTokenFile(const TokenSet& tokens);

// Reads the file's text. Nothing, with `problem` naming the line or key at fault, when a line is not
// "key=value", a key is unknown or given twice, refresh_token is missing or empty, a token holds a
// character outside printable ASCII or is longer than kMaxTokenLength, access_token and expires_at do
// not come together, or expires_at is not a number of seconds. A token is never part of `problem`.
std::optional<TokenSet> ParseTokenFile(std::string_view text, std::string& problem);

// When an access token given at `now` with a lifetime of `expiresIn` seconds (RFC 6749 section 5.1) stops
// being good. No lifetime, or a negative one, counts as none left: the token serves this run only.
// A lifetime over kMaxTokenLifetimeSeconds counts as that.
std::int64_t ExpiryOf(std::int64_t now, std::optional<std::int64_t> expiresIn);

// True when `tokens` hold an access token that is good at `now` for at least kAccessTokenMarginSeconds.
bool AccessTokenUsable(const TokenSet& tokens, std::int64_t now);

// An exclusive flock(2) on "<token file>.lock", held as long as the object lives. The lock file is not
// the token file itself, since every write replaces that by a rename, and a lock on the old file would
// not keep a second writer out. Waits for another holder, for a while: in a directory others can write,
// another user could make the lock file and hold it for good.
class TokenFileLock {
public:
    // Creates the missing directories on the way (mode 0700), as WriteTokenFile does, and the lock file
    // (mode 0600) unless it is there, then waits at most `wait` for the lock. Nothing, with a one-line
    // reason in `error`, when they cannot be made; when the lock file is a symbolic link, no regular file
    // or owned by another user; or when another holder keeps the lock past `wait` ("<file>.lock is held by
    // another run; ... try again later": a temporary failure).
    static std::optional<TokenFileLock> Acquire(const std::string& tokenFile, std::chrono::milliseconds wait,
                                                std::string& error);

private:
    explicit TokenFileLock(FileDescriptor fd) : fd_(std::move(fd)) {}
    FileDescriptor fd_;
};

// How reading a token file can fail: the caller tells a missing file (log in first) from a file that
// others can read (refused, as a password file is), one that another user owns or others can change
// (Untrusted: they could put a refresh token of their own in it), and one that is broken.
enum class TokenFileFault { None, Missing, ReadableByOthers, Untrusted, Unreadable, Malformed };

struct TokenFileRead {
    std::optional<TokenSet> tokens;
    TokenFileFault fault = TokenFileFault::None;
    std::string problem;  // set exactly when `tokens` is not: "<path>: <what is wrong>"
};

// Reads and parses the token file at `path`, refusing it when the group or others may read it
// (ReadableByOthers) or change it, or when this process's effective user does not own it (Untrusted).
// A symbolic link, a FIFO or any other file that is not regular is Unreadable, and refused without waiting
// (it is opened with O_NOFOLLOW and O_NONBLOCK, and examined through the open descriptor).
TokenFileRead ReadTokenFile(const std::string& path);

// Writes `tokens` to `path` with mode 0600: a new file beside it, written, flushed to disk (fsync), renamed
// over `path`, and the directory flushed, so that a crash leaves the old file or the new one, never a
// part. Creates the missing directories on the way (mode 0700). False, with "<path>: <reason>" in
// `problem`, on failure; the temporary file is then removed. Tokens the file could not hold (an empty
// refresh token, a token that is not one by IsToken: a line break in it would add lines of its own) are
// refused before anything is written, and the old file stays as it was.
bool WriteTokenFile(const std::string& path, const TokenSet& tokens, std::string& problem);

}  // namespace postrix
