#include "core/limits.hpp"

#include <cstdlib>
#include <limits>

namespace brindlemoor::core {

TaskJoinTimeout task_join_timeout_from(std::optional<std::string_view> value) {
    const auto fallback = TaskJoinTimeout(kDefaultTaskJoinTimeoutSeconds);
    if (!value) return fallback;
    std::string_view digits = *value;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return fallback;
    std::uint64_t seconds = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return fallback;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return fallback;
        seconds = seconds * 10 + digit;
    }
    if (seconds == 0) return fallback;
    return TaskJoinTimeout(seconds);
}

bool task_join_time_exceeded(std::chrono::nanoseconds elapsed, TaskJoinTimeout limit) {
    if (elapsed.count() <= 0) return false;
    const auto count = static_cast<std::uint64_t>(elapsed.count());
    const std::uint64_t whole = count / 1000000000u;
    const std::uint64_t rest = count % 1000000000u;
    return whole > limit.count() || (whole == limit.count() && rest > 0);
}

TaskJoinTimeout task_join_timeout() {
    const char* value = std::getenv("BRINDLEMOOR_TASK_JOIN_TIMEOUT_SECONDS");
    if (value == nullptr) return task_join_timeout_from(std::nullopt);
    return task_join_timeout_from(std::string_view(value));
}

TaskJoinError::TaskJoinError(std::string message, Kind kind, TaskInstanceId task, std::uint64_t waited)
    : Error(std::move(message)), kind_(kind), task_(std::move(task)), waited_seconds_(waited) {}

TaskJoinError TaskJoinError::timeout(TaskInstanceId task, std::uint64_t waited_seconds) {
    std::string message = "timed out after " + std::to_string(waited_seconds) + " seconds waiting for task " +
                          task.text() + "; the child task was left running";
    return TaskJoinError(std::move(message), Kind::Timeout, std::move(task), waited_seconds);
}

}  // namespace brindlemoor::core
