// A read-only view of an 8-bit text that may also be "no text at all".
//
// The message classes take caller texts through this type so that a missing text (a null pointer) stays
// distinguishable from an empty one: several operations define what they do when given no text, and a
// plain std::string_view cannot carry that. Embedded NUL bytes are kept when the view is made from a
// std::string or std::string_view; from a C string the text ends at its terminating NUL.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace postrix {

class TextRef {
public:
    TextRef(std::nullptr_t) noexcept {}
    TextRef(const char* text) noexcept
        : data_(text), size_(text != nullptr ? std::strlen(text) : 0), isNull_(text == nullptr) {}
    TextRef(const std::string& text) noexcept : data_(text.data()), size_(text.size()), isNull_(false) {}
    TextRef(std::string_view text) noexcept : data_(text.data()), size_(text.size()), isNull_(false) {}

    bool IsNull() const noexcept { return isNull_; }
    // The text; empty for a null reference.
    std::string_view View() const noexcept { return isNull_ ? std::string_view() : std::string_view(data_, size_); }
    std::string Str() const { return std::string(View()); }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    bool isNull_ = true;
};

}  // namespace postrix
