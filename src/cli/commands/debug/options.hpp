#pragma once
// The options records of `dap` and `debug attach`.

#include <string>
#include <vector>

#include "cli/state/scope.hpp"

namespace brindlemoor::cli::commands::debug {

struct DapArgs {
    bool plan = false;
    bool json = false;
    std::vector<std::string> args;  // everything after `--`, for the adapter
};

struct DebugAttachArgs {
    state::CliScopeArgs scope;
    std::string process;
};

}  // namespace brindlemoor::cli::commands::debug
