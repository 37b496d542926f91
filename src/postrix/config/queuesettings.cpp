/*
 * Turns the queue keys' text into values: the mode word, a time span, and the queue directory
 * derived from XDG_STATE_HOME or HOME. ProcessQueueDirectory only reads the environment and passes
 * the values on to DefaultQueueDirectory.
 */
#include "postrix/config/queuesettings.h"

#include <charconv>
#include <cstdlib>

#include "postrix/text/asciitext.h"

namespace postrix {

std::optional<QueueMode> ParseQueueMode(std::string_view text) {
    if (EqualsIgnoringCase(text, "auto")) return QueueMode::Auto;
    if (EqualsIgnoringCase(text, "always")) return QueueMode::Always;
    if (EqualsIgnoringCase(text, "never")) return QueueMode::Never;
    return std::nullopt;
}

std::optional<std::chrono::seconds> ParseDuration(std::string_view text) {
    constexpr long long kYear = 365LL * 24 * 60 * 60;
    long long unit = 1;
    if (!text.empty()) {
        // The last character picks the unit. Any other last character keeps the unit at 1 and
        // leaves the text whole, so "300" reads as seconds and "5x" later fails the end check of
        // from_chars.
        switch (text.back()) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 60 * 60; break;
        case 'd': unit = 24 * 60 * 60; break;
        default: unit = 0; break;
        }
        if (unit != 0) text.remove_suffix(1);
        else unit = 1;
    }
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    long long count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    // Comparing count with kYear / unit before multiplying keeps the product from overflowing and
    // caps the span at one year: "365d" passes, "366d" fails.
    if (error != std::errc() || end != text.data() + text.size() || count > kYear / unit) return std::nullopt;
    // Rejects zero, so "0" and "0m" fail.
    if (count * unit < 1) return std::nullopt;
    return std::chrono::seconds(count * unit);
}

std::string DefaultQueueDirectory(const std::optional<std::string>& xdgStateHome,
                                  const std::optional<std::string>& home) {
    if (xdgStateHome && !xdgStateHome->empty() && xdgStateHome->front() == '/') {
        return *xdgStateHome + "/postrix/queue";
    }
    // Unlike XDG_STATE_HOME, HOME only needs to be non-empty here, not absolute.
    if (home && !home->empty()) return *home + "/.local/state/postrix/queue";
    return {};
}

std::string ProcessQueueDirectory() {
    const auto variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    return DefaultQueueDirectory(variable("XDG_STATE_HOME"), variable("HOME"));
}

}  // namespace postrix
