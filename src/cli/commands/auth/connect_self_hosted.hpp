#pragma once
// `auth connect-self-hosted --session-secret-stdin`: a session secret of a self-hosted
// coordinator, read from standard input, proven to the coordinator and stored as session.json.

#include <string>

#include "cli/commands/auth/options.hpp"
#include "cli/frontend/output.hpp"
#include "cli/state/context.hpp"

namespace brindlemoor::cli::commands::auth {

// One line of standard input (echo off on a terminal), without its line ending; a read
// failure, text that is not UTF-8 or a blank secret fails.
std::string read_session_secret_from_stdin();
std::string read_session_secret_from(int fd);
frontend::CommandReport connect_self_hosted_report(const ConnectSelfHostedArgs& args,
                                                   const state::CommandContext& context,
                                                   const std::string& session_secret);

}  // namespace brindlemoor::cli::commands::auth
