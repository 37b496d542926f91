// Hints to the kernel about memory the program is about to fill.
#pragma once

#include <cstddef>

namespace postrix {

// Asks for transparent huge pages (madvise MADV_HUGEPAGE) on the whole 2 MiB blocks inside
// [data, data + size), for a buffer about to be filled. Where touching a 4 KiB page for the first time is
// costly (virtual machines above all), filling a large buffer then takes a fraction of the time. A hint
// only: nothing happens for a range too small to hold such a block or where the kernel does not support
// it; never fails; the contents are not changed.
void PreferHugePages(void* data, std::size_t size) noexcept;

}  // namespace postrix
