/*
 * Plain records the command table fills from parsed options for each process subcommand, each
 * carrying the shared scope options and the process id, plus the yes flag that lets restart,
 * cancel and abort act instead of asking for confirmation.
 */
#pragma once
// The options records of `process list|status|restart|cancel|abort`.

#include <optional>
#include <string>

#include "cli/state/scope.hpp"

namespace brindlemoor::cli::commands::process {

struct ProcessListArgs {
    state::CliScopeArgs scope;
};

struct ProcessStatusArgs {
    state::CliScopeArgs scope;
    std::string process;
};

struct ProcessRestartArgs {
    state::CliScopeArgs scope;
    std::string process;
    bool yes = false;
};

// Also the record of `admin stop-process`.
struct ProcessCancelArgs {
    state::CliScopeArgs scope;
    std::string process;
    std::optional<std::string> node;
    std::optional<std::string> task;
    bool yes = false;
};

struct ProcessAbortArgs {
    state::CliScopeArgs scope;
    std::string process;
    bool yes = false;
};

}  // namespace brindlemoor::cli::commands::process
