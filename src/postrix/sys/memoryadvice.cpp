#include "postrix/sys/memoryadvice.h"

#include <sys/mman.h>

#include <cstdint>

namespace postrix {

void PreferHugePages(void* data, std::size_t size) noexcept {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    if (data == nullptr || size < kHugePage || start > UINTPTR_MAX - size) return;
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + size) & ~(kHugePage - 1);
    if (last <= first) return;
    // Only whole blocks of the buffer's own memory are advised, so the hint never reaches a neighbour's.
    // A kernel without transparent huge pages answers EINVAL; the buffer works just the same.
    static_cast<void>(::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
}

}  // namespace postrix
