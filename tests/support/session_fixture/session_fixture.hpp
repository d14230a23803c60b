#pragma once
// A stored CLI session for tests: a browser sign-in's session of ada in acme/rocket, with the
// expiry and creation time a completed sign-in records.

#include <optional>
#include <string>
#include <utility>

#include "../testkit/stored_session.hpp"

namespace session_fixture {

inline brindlemoor::cli::state::StoredCliSession human_session(const std::string& coordinator,
                                                               std::optional<std::string> secret) {
    brindlemoor::cli::state::StoredCliSession s = testkit::stored_session_for(coordinator, std::move(secret));
    s.expires_at = "2030-01-01T00:00:00Z";
    s.created_at_unix_seconds = 1700000000;
    return s;
}

}  // namespace session_fixture
