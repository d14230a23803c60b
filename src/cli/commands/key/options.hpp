/*
 * Plain option records. Each holds the shared scope options, plus the agent name and public key,
 * or the --yes confirmation, where its subcommand needs them.
 */
#pragma once
// The options records of `key add|list|revoke`.

#include <string>

#include "cli/state/scope.hpp"

namespace brindlemoor::cli::commands::key {

struct KeyAddArgs {
    state::CliScopeArgs scope;
    std::string agent;
    std::string public_key;
};

struct KeyListArgs {
    state::CliScopeArgs scope;
};

struct KeyRevokeArgs {
    state::CliScopeArgs scope;
    std::string agent;
    bool yes = false;
};

}  // namespace brindlemoor::cli::commands::key
