// Rules a run is checked against before it reads or sends anything a user did not mean to send.
#pragma once

#include <string>
#include <string_view>

#include "postrix/sys/filepermissions.h"

namespace postrix {

// What is wrong with `messageId`, the key whose value becomes the message text, in one line for the
// diagnostic; empty when it may be used. A key that holds a secret ("password", "password_command", any
// key whose name holds "password", "secret" or "token", and every "oauth" or "tls" key) or another setting
// of the run ("user", "auth", "port", "timeout", "charset", "helo", "cc", "bcc", "attach", ...) is refused,
// compared without regard to ASCII case as the settings file compares keys: naming one would mail or show
// its value. "server", "from" and "subject" stay usable, as they always were.
std::string MessageIdProblem(std::string_view messageId);

// What a file holds that makes who may change or read it matter.
enum class TrustedFile {
    Password,             // a settings file with "password": readable or writable only by its owner
    Command,              // a settings file with "password_command": writable only by its owner
    ClientKey,            // a TLS client key: readable only by its owner
    ClientSecret,         // a settings file with "oauth2_client_secret": as Password
    ClientSecretCommand,  // a settings file with "oauth2_client_secret_command": as Command
    Module,               // a module of the program's own code, loaded into it: as Command
};

// What is wrong with the permissions of `file` (its access `fileAccess`) and of `directory`, the
// directory holding it (`directoryAccess`), for a file of `kind` used by the user `user`; empty when
// nothing is. In this order: the file's owner is neither `user` nor root; the file can be read (Password,
// ClientSecret, ClientKey) or written (all but ClientKey) by the group or others; the directory can be written by the
// group or others and has no sticky bit (anyone who can write it can replace the file), or is owned by
// neither `user` nor root. Each problem names the fix: "run: chmod 600 FILE", "run: chmod go-w DIR".
std::string TrustedFileProblem(TrustedFile kind, const std::string& file, FileAccess fileAccess,
                               const std::string& directory, FileAccess directoryAccess, unsigned user);

// TrustedFileProblem for a settings file `file` that was read with access `fileAccess` (see
// OpenFileAccess), its directory examined now (DirectoryAccess), for this process's user. When the
// directory cannot be examined: "<file>: cannot check who may change its directory: <why>".
std::string ReadFileProblem(TrustedFile kind, const std::string& file, FileAccess fileAccess);

}  // namespace postrix
