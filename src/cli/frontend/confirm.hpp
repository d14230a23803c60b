#pragma once
// The report a destructive command returns instead of acting when --yes is missing.

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace brindlemoor::cli::frontend {

using ConfirmationRequiredReport = core::Json;

// command: "process abort"; operation: "abort_virtual_process"; target: shown unchanged;
// rerun: the command line to run with --yes. Carries a policy machine_error (exit 23).
ConfirmationRequiredReport confirmation_required_report(std::string_view command, std::string_view operation,
                                                        core::Json target, std::string rerun);

}  // namespace brindlemoor::cli::frontend
