#include "postrix/sys/secret.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace postrix {

void WipeMemory(void* data, std::size_t size) noexcept {
    // explicit_bzero is never optimised away, however dead the memory looks afterwards.
    if (data != nullptr && size != 0) ::explicit_bzero(data, size);
}

void WipeString(std::string& text) noexcept {
    // The capacity, not the size: bytes beyond the size may be left from a longer value the string held.
    WipeMemory(text.data(), text.capacity());
    text.clear();
}

std::string HideSecrets(std::string_view text, const std::vector<std::string_view>& forms) {
    std::string shown;
    std::size_t at = 0;
    while (at < text.size()) {
        // The longest form found here wins, so that a secret inside its own encoding cannot leave a part.
        std::size_t matched = 0;
        for (const std::string_view form : forms) {
            if (!form.empty() && form.size() > matched && text.substr(at).starts_with(form)) matched = form.size();
        }
        if (matched != 0) {
            shown += "(hidden)";
            at += matched;
        } else {
            shown += text[at++];
        }
    }
    return shown;
}

Secret::Secret(std::string_view text) { Append(text); }

Secret::Secret(Secret&& other) noexcept
    : buffer_(std::move(other.buffer_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        Wipe();
        buffer_ = std::move(other.buffer_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void Secret::Reserve(std::size_t total) {
    if (total <= capacity_) return;
    auto larger = std::make_unique<char[]>(total);
    if (size_ != 0) std::memcpy(larger.get(), buffer_.get(), size_);
    // The old buffer goes away wiped; only the new one holds the bytes from now on.
    WipeMemory(buffer_.get(), capacity_);
    buffer_ = std::move(larger);
    capacity_ = total;
}

void Secret::Append(std::string_view text) {
    if (text.empty()) return;
    if (size_ + text.size() > capacity_) Reserve(std::max(size_ + text.size(), capacity_ * 2));
    std::memcpy(buffer_.get() + size_, text.data(), text.size());
    size_ += text.size();
}

char* Secret::Grow(std::size_t count) {
    if (count == 0) return buffer_.get() + size_;
    if (size_ + count > capacity_) Reserve(std::max(size_ + count, capacity_ * 2));
    char* start = buffer_.get() + size_;
    std::memset(start, 0, count);
    size_ += count;
    return start;
}

void Secret::Truncate(std::size_t size) noexcept {
    if (size >= size_) return;
    WipeMemory(buffer_.get() + size, size_ - size);
    size_ = size;
}

void Secret::Wipe() noexcept {
    WipeMemory(buffer_.get(), capacity_);
    buffer_.reset();
    size_ = 0;
    capacity_ = 0;
}

}  // namespace postrix
