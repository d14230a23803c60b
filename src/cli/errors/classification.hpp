#pragma once
// Error categories, stable exit statuses and the machine-readable error summary.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::errors {

// A category is carried as its lowercase word; any text other than the nine named words
// behaves as "unknown".
using CliErrorCategory = std::string;

namespace cli_category {
inline constexpr std::string_view authentication = "authentication";
inline constexpr std::string_view authorization = "authorization";
inline constexpr std::string_view quota = "quota";
inline constexpr std::string_view policy = "policy";
inline constexpr std::string_view capability = "capability";
inline constexpr std::string_view connectivity = "connectivity";
inline constexpr std::string_view environment = "environment";
inline constexpr std::string_view program = "program";
inline constexpr std::string_view active_process = "active_process";
inline constexpr std::string_view unknown = "unknown";
}  // namespace cli_category

// The machine error object reports carry under "machine_error": category, stable_exit_code,
// process_exit_code_applied (false), retryable_after_user_action, message, safe_failure,
// next_actions, and for "quota" the resource and tier members.
using CliErrorSummary = core::Json;

// The category of the first matching rule for the message, or "unknown".
CliErrorCategory classify_cli_error_message(std::string_view message);

// The locality test on already-lowercased text.
bool message_mentions_locality_failure(std::string_view lowered);

// 20..28 for the named categories, 1 for any other text (compared byte for byte).
int stable_exit_code_for_category(std::string_view category);
bool retryable_after_user_action_for_category(std::string_view category);
std::vector<std::string> next_actions_for_category(std::string_view category);

CliErrorSummary cli_error_summary_for_category(std::string_view category, std::string_view message);
CliErrorSummary cli_error_summary(std::string_view message);
CliErrorSummary cli_error_summary_with_default(std::string_view message, std::string_view default_category);

// A failure whose category was settled where it arose (a coordinator's error reply, a refusal
// whose summary the coordinator's message already classified, a task's own failure), so the
// error line does not guess it again from a message that quotes whole replies.
class CategorizedError : public core::Error {
public:
    CategorizedError(std::string message, CliErrorCategory category)
        : core::Error(std::move(message)), category_(std::move(category)) {}
    CategorizedError(const core::MessageText& message, CliErrorCategory category)
        : core::Error(message), category_(std::move(category)) {}
    CategorizedError(const core::MessageText& message, CliErrorCategory category, std::exception_ptr cause)
        : core::Error(message, std::move(cause)), category_(std::move(category)) {}
    const CliErrorCategory& category() const noexcept { return category_; }

private:
    CliErrorCategory category_;
};

// The category of a failure: its own for a CategorizedError; else "unknown" when a link is a
// fault of this machine (ControlTransportError::local_fault); else that of its outermost message
// with the parts it quotes left out, when those words name one; else the category settled by
// the nearest CategorizedError among its causes (a context that names no category keeps it);
// else "unknown".
CliErrorCategory failure_category(const std::exception_ptr& failure);

// The category of the failure when it is a CategorizedError itself, else nothing.
std::optional<CliErrorCategory> settled_category(const std::exception_ptr& failure);

// The summary of a failure that a report shows instead of ending the command: the category of
// failure_category and the outermost message.
CliErrorSummary failure_summary(const std::exception_ptr& failure);

// The resource word of a quota message, or "unknown".
std::string quota_resource_category(std::string_view message);

}  // namespace brindlemoor::cli::errors
