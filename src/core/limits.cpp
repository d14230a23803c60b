/*
 * Turns the timeout setting into a limit of whole seconds, checks elapsed time against it without
 * overflow, and builds the timeout error that names the task and the wait.
 */
#include "core/limits.hpp"

#include "core/text.hpp"

namespace brindlemoor::core {

TaskJoinTimeout task_join_timeout_from(std::optional<std::string_view> value) {
    const auto fallback = TaskJoinTimeout(kDefaultTaskJoinTimeoutSeconds);
    if (!value) return fallback;
    const std::optional<std::uint64_t> seconds = parse_unsigned_decimal(*value);
    // Both 0 and unparsable text give one day, never a zero limit.
    if (!seconds || *seconds == 0) return fallback;
    return TaskJoinTimeout(*seconds);
}

bool task_join_time_exceeded(std::chrono::nanoseconds elapsed, TaskJoinTimeout limit) {
    // A zero or negative elapsed time never counts as exceeded, and returning here keeps a
    // negative count from being cast to unsigned.
    if (elapsed.count() <= 0) return false;
    const auto count = static_cast<std::uint64_t>(elapsed.count());
    const std::uint64_t whole = count / 1000000000u;
    const std::uint64_t rest = count % 1000000000u;
    // With a limit of 5, an elapsed 5.000000001 s gives whole 5 and rest 1, which is exceeded;
    // exactly 5 s gives rest 0, which is not exceeded.
    return whole > limit.count() || (whole == limit.count() && rest > 0);
}

TaskJoinError::TaskJoinError(std::string message, Kind kind, TaskInstanceId task, std::uint64_t waited)
    : Error(std::move(message)), kind_(kind), task_(std::move(task)), waited_seconds_(waited) {}

TaskJoinError TaskJoinError::timeout(TaskInstanceId task, std::uint64_t waited_seconds) {
    std::string message = "timed out after " + std::to_string(waited_seconds) + " seconds waiting for task " +
                          task.text() + "; the child task was left running";
    return TaskJoinError(std::move(message), Kind::Timeout, std::move(task), waited_seconds);
}

}  // namespace brindlemoor::core
