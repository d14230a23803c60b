#pragma once
// What the sign-out and account check tests start from: ada's stored session with a known
// secret, and the machine-error summary a failed step is expected to carry.

#include <optional>
#include <string>

#include "cli/errors/classification.hpp"
#include "cli/state/config.hpp"
#include "core/json.hpp"
#include "session_fixture/session_fixture.hpp"

namespace auth_fixture {

inline brindlemoor::cli::state::StoredCliSession session_for(const std::string& coordinator,
                                                             std::optional<std::string> secret = "sess-value") {
    return session_fixture::human_session(coordinator, std::move(secret));
}

inline brindlemoor::core::Json summary_of(const std::string& category, const std::string& message) {
    return brindlemoor::cli::errors::cli_error_summary_for_category(category, message);
}

}  // namespace auth_fixture
