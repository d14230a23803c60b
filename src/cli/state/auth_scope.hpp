#pragma once
// Explaining a stored session that belongs to another scope, and the summary of a sign-in that
// non-interactive mode refused.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/state/config.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::state {

// The fields ("coordinator", "tenant", "project", "user", in that order) in which the stored
// session differs from the given scope; none without a session or when all match.
// Coordinators are compared by endpoint identity (two endpoints without one are equal).
std::optional<std::vector<std::string>> session_scope_mismatch(const std::optional<StoredCliSession>& session,
                                                               std::string_view coordinator, std::string_view tenant,
                                                               std::string_view project, std::string_view user);

// The auth status object for a mismatching session.
core::Json session_scope_mismatch_status(const std::vector<std::string>& fields);

// The authentication CliErrorSummary for the message, with these next actions and
// browser_opened false.
core::Json non_interactive_auth_machine_error(std::string_view message, const std::vector<std::string>& next_actions);

}  // namespace brindlemoor::cli::state
