#include "postrix/sys/privatemodule.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "postrix/sys/filedescriptor.h"
#include "postrix/sys/filepermissions.h"
#include "postrix/sys/trustedfile.h"
#include "postrix/text/systemtext.h"

#ifndef POSTRIX_INSTALLED_MODULES
#error "POSTRIX_INSTALLED_MODULES: the modules' directory relative to the program's, set by src/CMakeLists.txt"
#endif

namespace postrix {

namespace {

// The directory of the program's file, links resolved: a link to the program (postrix-sendmail, a
// sendmail link) finds the modules of the program it leads to.
// The kernel gives the path with every link resolved in one call, where realpath would ask it again for
// each component.
std::optional<std::string> ProgramDirectory(std::string& error) {
    std::string real(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", real.data(), real.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= real.size() || real[0] != '/') {
        error = "cannot find the program's own file: " + (length < 0 ? ErrorText(errno) : std::string("no path"));
        return std::nullopt;
    }
    real.resize(static_cast<std::size_t>(length));
    return DirectoryOf(real);
}

}  // namespace

void PrivateModule::Closer::operator()(void* handle) const noexcept {
    if (handle != nullptr) ::dlclose(handle);
}

std::optional<PrivateModule> PrivateModule::Find(const std::string& name, std::string& error) {
    const std::optional<std::string> directory = ProgramDirectory(error);
    if (!directory) return std::nullopt;
    const std::string beside = *directory + "/" + name;
    struct stat status {};
    if (::lstat(beside.c_str(), &status) == 0 || errno != ENOENT) return Load(beside, error);
    // Written without "..", so that the path in a diagnostic is the one to look at.
    const std::filesystem::path installed = *directory + "/" POSTRIX_INSTALLED_MODULES "/" + name;
    return Load(installed.lexically_normal().string(), error);
}

std::optional<PrivateModule> PrivateModule::Load(const std::string& path, std::string& error) {
    // A link is followed to the file it names, whose directory is the one that must be safe; the link's
    // own directory is checked too, since whoever may change it may point the link elsewhere.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (real == nullptr) {
        error = "cannot open the module " + path + ": " + ErrorText(errno);
        return std::nullopt;
    }
    const FileDescriptor file(::open(real.get(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file.Valid()) {
        error = "cannot open the module " + path + ": " + ErrorText(errno);
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "the module " + path + " is not a regular file";
        return std::nullopt;
    }
    std::string why;
    const std::optional<FileAccess> access = OpenFileAccess(file.Get(), why);
    const std::string resolved = real.get();
    // A path that is no link has one directory to check, not two.
    const std::size_t places = path == resolved ? 1 : 2;
    for (std::size_t place = 0; place < places; ++place) {
        const std::string& named = place == 0 ? resolved : path;
        const std::optional<FileAccess> directory = access ? DirectoryAccess(named, why) : std::nullopt;
        if (!directory) {
            error = "cannot check who may change the module " + path + ": " + why;
            return std::nullopt;
        }
        const std::string wrong = TrustedFileProblem(TrustedFile::Module, named, *access, DirectoryOf(named),
                                                     *directory, static_cast<unsigned>(::getuid()));
        if (!wrong.empty()) {
            error = wrong;
            return std::nullopt;
        }
    }
    // Through the descriptor: whatever the path names by now, the file loaded is the one checked. Never
    // unloaded, so that nothing of the library it brings runs its clean-up while the program still may
    // hold its objects.
    const std::string opened = "/proc/self/fd/" + std::to_string(file.Get());
    PrivateModule module;
    module.handle_.reset(::dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    if (module.handle_ == nullptr) {
        const char* reason = ::dlerror();
        error = "cannot load the module " + path + ": " + (reason != nullptr ? reason : "unknown error");
        return std::nullopt;
    }
    module.path_ = path;
    return module;
}

void* PrivateModule::Symbol(const char* name) const { return ::dlsym(handle_.get(), name); }

}  // namespace postrix
