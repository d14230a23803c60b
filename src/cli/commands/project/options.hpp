/*
 * Plain aggregates filled from parsed options; each carries the shared scope, and init and select
 * add fields.
 */
#pragma once
// The options records of `project init|status|list|select`.

#include <string>

#include "cli/state/scope.hpp"

namespace brindlemoor::cli::commands::project {

struct ProjectInitArgs {
    state::CliScopeArgs scope;
    std::string new_project;
    std::string name;
    // Off unless the flag is given.
    bool yes = false;
};

struct ProjectStatusArgs {
    state::CliScopeArgs scope;
};
struct ProjectListArgs {
    state::CliScopeArgs scope;
};

struct ProjectSelectArgs {
    state::CliScopeArgs scope;
    std::string selected_project;
};

}  // namespace brindlemoor::cli::commands::project
