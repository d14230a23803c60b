#pragma once
// The options records of `task list|restart`.

#include <optional>
#include <string>

#include "cli/state/scope.hpp"

namespace brindlemoor::cli::commands::task {

struct TaskListArgs {
    state::CliScopeArgs scope;
    std::optional<std::string> process;
};

struct TaskRestartArgs {
    state::CliScopeArgs scope;
    std::string task;
    std::string process;
    bool yes = false;
};

}  // namespace brindlemoor::cli::commands::task
