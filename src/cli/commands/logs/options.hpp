#pragma once
// The options record of `logs`.

#include <optional>
#include <string>

#include "cli/state/scope.hpp"

namespace brindlemoor::cli::commands::logs {

struct LogsArgs {
    state::CliScopeArgs scope;
    std::optional<std::string> process;
    std::optional<std::string> task;
};

}  // namespace brindlemoor::cli::commands::logs
