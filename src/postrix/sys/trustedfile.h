// Who may read or change a file the program trusts: one that holds a secret, or one whose contents it runs
// or loads. Another user who can write such a file, or replace it through its directory, could read the
// secret or run their code as the user.
#pragma once

#include <string>

#include "postrix/sys/filepermissions.h"

namespace postrix {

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
