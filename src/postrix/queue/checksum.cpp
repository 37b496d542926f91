#include "postrix/queue/checksum.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>

namespace postrix {

namespace {

// zlib's ABI, unchanged since 1.x: crc32(crc, buf, len) with a 32-bit length.
constexpr const char* kZlibSoname = "libz.so.1";

struct Loaded {
    void* function = nullptr;
    std::string error;
};

Loaded LoadCrc32() {
    // RTLD_NODELETE: the library stays mapped to the end of the process, so the function found in it
    // stays valid however many checksums are made, on whichever thread.
    void* library = ::dlopen(kZlibSoname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        return {nullptr, std::string("cannot load ") + kZlibSoname + ": " + (reason != nullptr ? reason : "unknown error")};
    }
    void* function = ::dlsym(library, "crc32");
    if (function == nullptr) return {nullptr, std::string(kZlibSoname) + " lacks crc32"};
    return {function, {}};
}

}  // namespace

std::optional<Crc32> Crc32::Start(std::string& error) {
    // Loaded once; a static whose value never changes after its first, thread-safe initialisation.
    static const Loaded loaded = LoadCrc32();
    if (loaded.function == nullptr) {
        error = loaded.error;
        return std::nullopt;
    }
    return Crc32(reinterpret_cast<Function>(loaded.function));
}

void Crc32::Add(std::string_view bytes) noexcept {
    // zlib takes at most UINT_MAX bytes a call.
    while (!bytes.empty()) {
        const std::size_t piece = std::min<std::size_t>(bytes.size(), UINT_MAX);
        value_ = static_cast<std::uint32_t>(
            function_(value_, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned int>(piece)));
        bytes.remove_prefix(piece);
    }
}

}  // namespace postrix
