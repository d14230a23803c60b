#pragma once
// The options record of `quota status`.

#include <variant>

#include "cli/state/scope.hpp"

namespace brindlemoor::cli::commands::quota {

struct QuotaStatusArgs { state::CliScopeArgs scope; };

using QuotaCommands = std::variant<QuotaStatusArgs>;

}  // namespace brindlemoor::cli::commands::quota
