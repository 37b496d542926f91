// The queue's keys: whether a run queues what it cannot send now ("queue"), where the queue is
// ("queue_dir") and how it retries ("queue_retry", "queue_retry_max", "queue_lifetime").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "postrix/queue/schedule.h"

namespace postrix {

enum class QueueMode {
    Never,   // send now or fail, as the first form always did
    Auto,    // send now; on a temporary failure queue the message and succeed, as sendmail does
    Always,  // queue and return at once; the runner sends it
};

struct QueueSettings {
    std::optional<QueueMode> mode;  // none: the form's own default (the sendmail form: Auto; the first: Never)
    std::string directory;          // empty: DefaultQueueDirectory
    RetryPolicy retry;
};

// "auto", "always" or "never", in any letter case. Pure.
std::optional<QueueMode> ParseQueueMode(std::string_view text);

// A time span: whole seconds, or a number with the unit s, m, h or d ("300", "5m", "1h", "5d"), at least
// one second and at most a year. Pure.
std::optional<std::chrono::seconds> ParseDuration(std::string_view text);

// $XDG_STATE_HOME/postrix/queue when `xdgStateHome` is an absolute path (a relative one is ignored, as
// the XDG Base Directory rule says), else $HOME/.local/state/postrix/queue; empty when neither is set.
// Pure.
std::string DefaultQueueDirectory(const std::optional<std::string>& xdgStateHome,
                                  const std::optional<std::string>& home);

// DefaultQueueDirectory for this process's XDG_STATE_HOME and HOME.
std::string ProcessQueueDirectory();

}  // namespace postrix
