// Runs a user's command that prints a secret (a keyring or password-manager look-up, an OAuth2 token
// helper) and takes the first line of its standard output.
//
// The command runs as `/bin/sh -c <command>` with standard input from /dev/null (it must not eat what the
// caller reads), standard error shared with the caller (its complaints reach the user), the caller's
// environment, no other open descriptor, and SIGPIPE and the signal mask back at their defaults. It runs in
// a process group of its own, which a time-out kills whole; so it should not read the terminal itself
// (a background group is stopped when it does): prompts belong to an agent such as gpg-agent's pinentry.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "postrix/sys/secret.h"

namespace postrix {

struct SecretCommandResult {
    bool ok = false;
    Secret secret;        // the first line, without its LF (and without a CR before the LF)
    std::string problem;  // when !ok: what went wrong, for "password_command <problem>"
};

// Runs `command` and waits at most `timeout` for it to finish, reading everything it writes; only the first
// line is kept, in wiped memory, and the rest is wiped as it is read. Fails, with `problem` set, when the
// command cannot be started, exits with a status other than 0 or is ended by a signal, writes an empty
// first line or nothing, writes a first line longer than `maxLength` bytes, or has not finished within
// `timeout`: then its process group is killed (SIGKILL) and the command reaped before this returns.
// Never leaves a zombie or a descriptor behind.
SecretCommandResult RunSecretCommand(std::string_view command, std::chrono::milliseconds timeout,
                                     std::size_t maxLength);

}  // namespace postrix
