/*
 * Routes `logs` to its report function and prints the result with the scope's json flag. That
 * report function passes only its command's name to cli::not_built.
 */
#include "cli/commands/logs.hpp"

#include <variant>

#include "cli/command_support.hpp"

namespace brindlemoor::cli::commands {

cli::CommandReport logs_report_with_session(const cli::LogsArgs&, const std::optional<cli::StoredCliSession>&) {
    cli::not_built("logs");
}

void dispatch_logs(const cli::LogsArgs& args, const std::optional<cli::StoredCliSession>& session) {
    cli::emit_report(logs_report_with_session(args, session), args.scope.json);
}

}  // namespace brindlemoor::cli::commands
