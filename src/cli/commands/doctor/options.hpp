#pragma once
// The options record of `doctor`.

#include "cli/state/scope.hpp"

namespace brindlemoor::cli::commands::doctor {

struct DoctorArgs {
    state::CliScopeArgs scope;
};

}  // namespace brindlemoor::cli::commands::doctor
