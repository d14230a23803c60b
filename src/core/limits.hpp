#pragma once
// How long the client waits for a launched main task to finish.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/ids.hpp"

namespace brindlemoor::core {

inline constexpr std::uint64_t kDefaultTaskJoinTimeoutSeconds = 86400;

// Whole seconds, up to 2^64-1 (wider than std::chrono::seconds can hold).
using TaskJoinTimeout = std::chrono::duration<std::uint64_t>;

// The limit a setting gives (BRINDLEMOOR_TASK_JOIN_TIMEOUT_SECONDS; nullopt: unset): a
// decimal number of seconds as parse_unsigned_decimal reads it. Any unusable value (and 0)
// falls back to one day in silence.
TaskJoinTimeout task_join_timeout_from(std::optional<std::string_view> value);

// True once `elapsed` is strictly greater than the limit. Compares without overflow, which
// mixing an unsigned limit of many seconds with signed nanoseconds would not.
bool task_join_time_exceeded(std::chrono::nanoseconds elapsed, TaskJoinTimeout limit);

// A task join that ended without a result.
class TaskJoinError : public Error {
public:
    enum class Kind { Timeout };

    // "timed out after N seconds waiting for task T; the child task was left running"
    static TaskJoinError timeout(TaskInstanceId task, std::uint64_t waited_seconds);

    Kind kind() const noexcept { return kind_; }
    const TaskInstanceId& task() const noexcept { return task_; }
    std::uint64_t waited_seconds() const noexcept { return waited_seconds_; }

private:
    TaskJoinError(std::string message, Kind kind, TaskInstanceId task, std::uint64_t waited);
    Kind kind_;
    TaskInstanceId task_;
    std::uint64_t waited_seconds_;
};

}  // namespace brindlemoor::core
