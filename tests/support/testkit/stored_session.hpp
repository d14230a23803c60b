#pragma once
// A stored CLI session for tests of the commands that read one (header only: the test
// programs link the client, the test kit itself does not).

#include <optional>
#include <string>
#include <utility>

#include "cli/state/config.hpp"

namespace testkit {

// The acme/rocket/ada scope of `coordinator`; no secret makes it an unauthenticated session.
inline brindlemoor::cli::state::StoredCliSession stored_session_for(const std::string& coordinator,
                                                                    std::optional<std::string> secret = "s3cret") {
    brindlemoor::cli::state::StoredCliSession s;
    s.kind = "human";
    s.coordinator = coordinator;
    s.tenant = "acme";
    s.project = "rocket";
    s.user = "ada";
    s.cli_session_credential_kind = "CliDeviceSession";
    s.session_secret = std::move(secret);
    s.token_expiry_posture = "expires_at";
    return s;
}

}  // namespace testkit
