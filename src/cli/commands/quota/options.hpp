#pragma once
// The options record of `quota status`.

#include "cli/state/scope.hpp"

namespace brindlemoor::cli::commands::quota {

struct QuotaStatusArgs {
    state::CliScopeArgs scope;
};

}  // namespace brindlemoor::cli::commands::quota
