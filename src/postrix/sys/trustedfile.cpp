#include "postrix/sys/trustedfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "postrix/sys/inputfile.h"
#include "postrix/text/systemtext.h"

namespace postrix {

namespace {

std::string Mode(unsigned permissions) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", permissions & 07777u);
    return text;
}

const char* Holding(TrustedFile kind) {
    switch (kind) {
    case TrustedFile::Password: return " holds a password";
    case TrustedFile::Command: return " runs \"password_command\"";
    case TrustedFile::ClientKey: return " is a TLS client key";
    case TrustedFile::ClientSecret: return " holds an OAuth2 client secret";
    case TrustedFile::ClientSecretCommand: return " runs \"oauth2_client_secret_command\"";
    case TrustedFile::Module: return " is code the program loads";
    case TrustedFile::CaFile: return " holds the certificates trusted to vouch for a server";
    }
    return "";
}

}  // namespace

std::string TrustedFileProblem(TrustedFile kind, const std::string& file, FileAccess fileAccess,
                               const std::string& directory, FileAccess directoryAccess, unsigned user) {
    const auto trusted = [user](unsigned owner) { return owner == user || owner == 0; };
    if (!trusted(fileAccess.owner)) {
        return file + Holding(kind) + " but belongs to user id " + std::to_string(fileAccess.owner) +
               ", not to you or root; run: chown " + std::to_string(user) + " " + file;
    }
    // A secret must not be read by others; what the program runs, loads or trusts may be, as long as no
    // one else may change it.
    const bool holdsSecret =
        kind == TrustedFile::Password || kind == TrustedFile::ClientSecret || kind == TrustedFile::ClientKey;
    const bool readRefused = holdsSecret && ReadableByOthers(fileAccess.permissions);
    const bool writeRefused = kind != TrustedFile::ClientKey && WritableByOthers(fileAccess.permissions);
    if (readRefused || writeRefused) {
        const char* how = readRefused && writeRefused ? "read and written" : readRefused ? "read" : "written";
        const std::string fix = holdsSecret ? "chmod 600 " : "chmod go-w ";
        return file + Holding(kind) + " but can be " + how + " by others (mode " + Mode(fileAccess.permissions) +
               "); run: " + fix + file;
    }
    // A directory others may write lets them swap the file for theirs, unless the sticky bit keeps them
    // from renaming or removing what is not theirs (as in /tmp).
    constexpr unsigned kSticky = 01000u;
    if (WritableByOthers(directoryAccess.permissions) && (directoryAccess.permissions & kSticky) == 0) {
        return file + Holding(kind) + " but its directory " + directory + " can be written by others (mode " +
               Mode(directoryAccess.permissions) + "), who could replace it; run: chmod go-w " + directory;
    }
    if (!trusted(directoryAccess.owner)) {
        return file + Holding(kind) + " but its directory " + directory + " belongs to user id " +
               std::to_string(directoryAccess.owner) + ", not to you or root, who could replace it";
    }
    return {};
}

namespace {

// As many links as the system follows in one path before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

// The paths whose directories decide which file `file` leads to: `file` itself, each symbolic link met on
// the way from it, and the file at the end, its whole path resolved. One path for a name that is no link,
// and for anything but a regular file: /dev/fd/N leads to a pipe that has no directory.
std::optional<std::vector<std::string>> DecidingPaths(const std::string& file, std::string& error) {
    std::vector<std::string> paths{file};
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return paths;
    std::string place = file;
    for (int links = 0;; ++links) {
        if (::lstat(place.c_str(), &status) != 0) {
            error = place + ": " + ErrorText(errno);
            return std::nullopt;
        }
        if (!S_ISLNK(status.st_mode)) break;
        if (links == kMaxLinks) {
            error = file + ": " + ErrorText(ELOOP);
            return std::nullopt;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(place.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
            error = place + ": " + (length < 0 ? ErrorText(errno) : std::string("link too long"));
            return std::nullopt;
        }
        target.resize(static_cast<std::size_t>(length));
        // A relative target is relative to the link's directory.
        place = target.front() == '/' ? target : DirectoryOf(place) + "/" + target;
        paths.push_back(place);
    }
    if (paths.size() == 1) return paths;
    // The last is the file itself; named as realpath names it, which is the path to look at and to fix.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(file.c_str(), nullptr), &std::free);
    if (real == nullptr) {
        error = file + ": " + ErrorText(errno);
        return std::nullopt;
    }
    paths.back() = real.get();
    return paths;
}

}  // namespace

std::string ReadFileProblem(TrustedFile kind, const std::string& file, FileAccess fileAccess) {
    std::string error;
    const std::optional<std::vector<std::string>> paths = DecidingPaths(file, error);
    if (!paths) return file + ": cannot check who may change its directory: " + error;
    for (const std::string& path : *paths) {
        const std::optional<FileAccess> directory = DirectoryAccess(path, error);
        if (!directory) return file + ": cannot check who may change its directory: " + error;
        const std::string wrong = TrustedFileProblem(kind, path, fileAccess, DirectoryOf(path), *directory,
                                                     static_cast<unsigned>(::getuid()));
        if (!wrong.empty()) return path == file ? wrong : file + " is a link: " + wrong;
    }
    return {};
}

std::string NamedFileProblem(TrustedFile kind, const std::string& path) {
    std::string error;
    const std::optional<InputFile> file = InputFile::Open(path, &error);
    const std::optional<FileAccess> access = file ? OpenFileAccess(file->Descriptor(), error) : std::nullopt;
    if (!access) return "cannot check who may read or change " + path + ": " + error;
    return ReadFileProblem(kind, path, *access);
}

}  // namespace postrix
