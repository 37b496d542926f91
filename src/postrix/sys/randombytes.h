// Bytes from the kernel's cryptographic random source.
#pragma once

#include <span>

namespace postrix {

// Fills `out` from getrandom(2) (the kernel's cryptographically secure generator), waiting for it to be
// seeded if the system has only just started. False when the system gives no random bytes (a kernel
// without getrandom and no readable /dev/urandom); `out` is then unspecified.
bool RandomBytes(std::span<unsigned char> out) noexcept;

}  // namespace postrix
