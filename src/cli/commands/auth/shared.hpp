#pragma once
// What more than one of the auth commands uses: the secret hygiene of printed replies, the
// sign-in as the next action, and the outermost message of a failure.

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace brindlemoor::cli::commands::auth {

// The next action of a session that is gone or refused.
inline const std::vector<std::string> kLoginLine{"brindlemoor login --browser"};

// Whether a member of this exact name holds a provider token: id_token, oauth_token,
// access_token, refresh_token or provider_token.
bool is_provider_token_field(std::string_view key);

// The value with every member that holds a secret (the CLI session secret, the polling secret,
// provider tokens) replaced by "[redacted]", at any depth, inside arrays too.
core::Json redact_secret_members(core::Json value);

}  // namespace brindlemoor::cli::commands::auth
