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
    CaFile,               // certificates TLS trusts to vouch for a server ("tls_ca_file", "oauth2_ca_file"):
                          // as Command, since whoever adds a certificate there can pose as the server
};

// What is wrong with the permissions of `file` (its access `fileAccess`) and of `directory`, the
// directory holding it (`directoryAccess`), for a file of `kind` used by the user `user`; empty when
// nothing is. In this order: the file's owner is neither `user` nor root; the file can be read (Password,
// ClientSecret, ClientKey) or written (all but ClientKey) by the group or others; the directory can be written by the
// group or others and has no sticky bit (anyone who can write it can replace the file), or is owned by
// neither `user` nor root. Each problem names the fix: "run: chmod 600 FILE", "run: chmod go-w DIR".
std::string TrustedFileProblem(TrustedFile kind, const std::string& file, FileAccess fileAccess,
                               const std::string& directory, FileAccess directoryAccess, unsigned user);

// TrustedFileProblem for the file `file` names, read with access `fileAccess` (see OpenFileAccess), for
// this process's user, its directories examined now (DirectoryAccess). When `file` is a symbolic link,
// the directory of every link on the way is checked and so is the directory of the file it leads to (the
// whole path resolved, as realpath gives it): whoever may change any of them may put their own file or link
// in its place. A problem found past the link is "<file> is a link: " and the problem with the path that
// has it. A pipe handed over as /dev/fd/N, or any file that is not a regular one, has its own directory
// checked alone. When a link or a directory cannot be examined: "<file>: cannot check who may change its
// directory: <why>".
std::string ReadFileProblem(TrustedFile kind, const std::string& file, FileAccess fileAccess);

// ReadFileProblem for the file `path` names, opened now (InputFile::Open) and examined through its
// descriptor: for a file the program reads later by its name, such as a CA file the TLS library loads.
// When it cannot be opened or examined: "cannot check who may read or change <path>: <why>".
std::string NamedFileProblem(TrustedFile kind, const std::string& path);

}  // namespace postrix
