// A program's private modules: shared objects installed with it that hold the code of libraries only some
// runs need, loaded on first use so that a run that does not need them never maps those libraries (postrix
// keeps OpenSSL and libcurl so: postrix/config/modulelibraries.h names its modules).
//
// A module is looked for beside the program's own file (the real path of /proc/self/exe, as in the build
// tree) and, when there is none there, in the directory the program is installed with, <libdir>/postrix,
// found from the program's own place; never through the environment or the current directory. Before it
// is loaded, the file and its directory are checked as code the program runs (TrustedFile::Module): owned
// by the user or root, and writable by no one else. The file checked is the file loaded: it is loaded
// through the descriptor the check examined. A module stays loaded until the process ends.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace postrix {

class PrivateModule {
public:
    // Finds `name` ("postrix-tls.so") as above, checks and loads it. Nothing, with one line in `error`
    // naming the file and what is wrong (not found, refused with the fix, not loadable), otherwise.
    static std::optional<PrivateModule> Find(const std::string& name, std::string& error);
    // Checks and loads the module at `path`, as Find does.
    static std::optional<PrivateModule> Load(const std::string& path, std::string& error);

    // The address of the module's symbol `name`; nullptr when it has none.
    void* Symbol(const char* name) const;
    const std::string& Path() const { return path_; }

private:
    struct Closer {
        void operator()(void* handle) const noexcept;
    };
    std::unique_ptr<void, Closer> handle_;
    std::string path_;
};

}  // namespace postrix
