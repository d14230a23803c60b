/*
 * Runs `doctor` against the current working directory and prints its report as JSON or text,
 * following the scope's json flag.
 */
#include "cli/commands/doctor.hpp"

#include <variant>

#include "cli/command_support.hpp"

namespace brindlemoor::cli::commands {

cli::CommandReport doctor_report(const cli::CliScopeArgs&, const std::filesystem::path&) { cli::not_built("doctor"); }

void dispatch_doctor(const cli::DoctorArgs& args) {
    cli::emit_report(doctor_report(args.scope, cli::working_directory()), args.scope.json);
}

}  // namespace brindlemoor::cli::commands
