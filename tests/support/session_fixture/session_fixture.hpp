#pragma once
// A stored CLI session for tests: a browser sign-in's session of ada in acme/rocket.

#include <optional>
#include <string>
#include <utility>

#include "cli/config.hpp"

namespace session_fixture {

inline brindlemoor::cli::StoredCliSession human_session(const std::string& coordinator,
                                                        std::optional<std::string> secret) {
    brindlemoor::cli::StoredCliSession s;
    s.kind = "human";
    s.coordinator = coordinator;
    s.tenant = "acme";
    s.project = "rocket";
    s.user = "ada";
    s.cli_session_credential_kind = "CliDeviceSession";
    s.session_secret = std::move(secret);
    s.token_expiry_posture = "expires_at";
    s.expires_at = "2030-01-01T00:00:00Z";
    s.created_at_unix_seconds = 1700000000;
    return s;
}

}  // namespace session_fixture
