#include "postrix/sys/trustedfile.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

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
    const bool runsCommand =
        kind == TrustedFile::Command || kind == TrustedFile::ClientSecretCommand || kind == TrustedFile::Module;
    const bool readRefused = !runsCommand && ReadableByOthers(fileAccess.permissions);
    const bool writeRefused = kind != TrustedFile::ClientKey && WritableByOthers(fileAccess.permissions);
    if (readRefused || writeRefused) {
        const char* how = readRefused && writeRefused ? "read and written" : readRefused ? "read" : "written";
        const std::string fix = runsCommand ? "chmod go-w " : "chmod 600 ";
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

std::string ReadFileProblem(TrustedFile kind, const std::string& file, FileAccess fileAccess) {
    std::string error;
    const std::optional<FileAccess> directory = DirectoryAccess(file, error);
    if (!directory) return file + ": cannot check who may change its directory: " + error;
    return TrustedFileProblem(kind, file, fileAccess, DirectoryOf(file), *directory, static_cast<unsigned>(::getuid()));
}

}  // namespace postrix
