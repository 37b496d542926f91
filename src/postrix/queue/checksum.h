// The CRC-32 of a queued message's bytes (ISO 3309, as zlib computes it), so that a message file that was
// changed or damaged after it was queued is found before it is sent, never sent in part or altered.
// zlib is loaded at the first use, from the system's library directories, and stays loaded: a run that
// queues nothing maps it not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace postrix {

class Crc32 {
public:
    // Nothing, with the reason in `error`, when zlib cannot be loaded.
    static std::optional<Crc32> Start(std::string& error);

    // Adds `bytes`, which follow those added before.
    void Add(std::string_view bytes) noexcept;
    std::uint32_t Value() const noexcept { return value_; }

private:
    using Function = unsigned long (*)(unsigned long, const unsigned char*, unsigned int);
    explicit Crc32(Function function) noexcept : function_(function) {}
    Function function_;
    std::uint32_t value_ = 0;
};

}  // namespace postrix
