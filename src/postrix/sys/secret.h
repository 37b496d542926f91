// A secret (password, token, or an encoded form of one) held in memory that is wiped when released.
//
// The bytes live in one buffer of their own that never moves while they are held: growing copies them to a
// new buffer and wipes the old one, so no stale copy is left behind by a reallocation, and there is no
// small-string storage inside the object that a plain destructor would leave as it was. Wiping uses the C
// library's explicit_bzero, which the compiler may not optimise away.
//
// A Secret has no output operator and no conversion to std::string: printing it, or a diagnostic that
// quotes it, has to be written on purpose. Copying is not possible; moving leaves the source empty.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace postrix {

class Secret {
public:
    Secret() noexcept = default;
    // A copy of `text`. The caller remains responsible for wiping where `text` came from.
    explicit Secret(std::string_view text);
    ~Secret() { Wipe(); }
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    bool Empty() const noexcept { return size_ == 0; }
    std::size_t Size() const noexcept { return size_; }
    // The bytes, for the one place that has to send or encode them.
    std::string_view View() const noexcept { return {buffer_.get(), size_}; }

    void Append(std::string_view text);
    void Append(char c) { Append(std::string_view(&c, 1)); }
    // Appends `count` zero bytes and returns where they start, for an encoder that writes in place. The
    // pointer is good until the next call that changes the secret.
    char* Grow(std::size_t count);
    // Makes room for `total` bytes in all, so that the appends that follow do not move the bytes.
    void Reserve(std::size_t total);
    // Drops the bytes after the first `size` (they are wiped); a larger `size` changes nothing.
    void Truncate(std::size_t size) noexcept;
    // Wipes and releases the buffer; the secret is empty afterwards.
    void Wipe() noexcept;

private:
    std::unique_ptr<char[]> buffer_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps.
void WipeMemory(void* data, std::size_t size) noexcept;

// Wipes every byte a std::string has allocated (its whole capacity, not only its length) and empties it,
// for the places where a secret passed through a plain string (a settings value as it was read).
void WipeString(std::string& text) noexcept;

// `text` with every occurrence of each non-empty form in `forms` (a secret, its encodings) written as
// "(hidden)", for outside text that might quote one back, such as a server's reply to a login.
std::string HideSecrets(std::string_view text, const std::vector<std::string_view>& forms);

}  // namespace postrix
