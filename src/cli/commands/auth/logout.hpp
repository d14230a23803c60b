#pragma once
// `logout` and `auth logout`: the stored session revoked where possible, then its file removed;
// the project link and node credentials stay.

#include <optional>
#include <string_view>

#include "cli/commands/auth/options.hpp"
#include "cli/frontend/output.hpp"
#include "cli/state/config.hpp"
#include "cli/state/context.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::auth {

// `command` ("logout" or "auth logout") becomes the report's command member. Without --yes
// only the confirmation report; with it the stored session is revoked as far as possible and
// its file unlinked whatever the coordinator said. A session file that cannot be read for a
// reason of this machine, or a revocation that such a fault stopped before anything was sent,
// fails the command and keeps the file.
frontend::CommandReport logout_report(const AuthLogoutArgs& args, const state::CommandContext& context,
                                      std::string_view command);
// The server_session_revocation object, the revocation ended within 70 s (10 s for the connect)
// on every transport form. Fails only for a fault of this machine before anything was sent,
// with that fault's chain (exit 1): nothing was revoked, and nothing of the coordinator is known.
core::Json revoke_stored_cli_session_if_possible(const std::optional<state::StoredCliSession>& session);

}  // namespace brindlemoor::cli::commands::auth
