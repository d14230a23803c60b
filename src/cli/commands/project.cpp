/*
 * Holds the project subcommands' report functions, each of which calls cli::not_built with its
 * command's name, and dispatch_project, which visits the ProjectCommands variant, runs the
 * matching report against the current working directory and emits it.
 */
#include "cli/commands/project.hpp"

#include <variant>

#include "cli/command_support.hpp"

namespace brindlemoor::cli::commands {

cli::CommandReport project_init_report(const cli::ProjectInitArgs&, const std::filesystem::path&) {
    cli::not_built("project init");
}

cli::CommandReport project_status_report(const cli::CliScopeArgs&, const std::filesystem::path&) {
    cli::not_built("project status");
}

cli::CommandReport project_list_report(const cli::CliScopeArgs&, const std::filesystem::path&) {
    cli::not_built("project list");
}

cli::CommandReport project_select_report(const cli::ProjectSelectArgs&, const std::filesystem::path&) {
    cli::not_built("project select");
}

void dispatch_project(const cli::ProjectCommands& command) {
    // One lambda per alternative of the variant; each picks the json flag from its own record's
    // scope.
    std::visit(cli::overloaded{
                   [](const cli::ProjectInitArgs& a) {
                       // Init and select receive their whole record, while status and list receive
                       // only its scope.
                       cli::emit_report(project_init_report(a, cli::working_directory()), a.scope.json);
                   },
                   [](const cli::ProjectStatusArgs& a) {
                       cli::emit_report(project_status_report(a.scope, cli::working_directory()), a.scope.json);
                   },
                   [](const cli::ProjectListArgs& a) {
                       cli::emit_report(project_list_report(a.scope, cli::working_directory()), a.scope.json);
                   },
                   [](const cli::ProjectSelectArgs& a) {
                       cli::emit_report(project_select_report(a, cli::working_directory()), a.scope.json);
                   },
               },
               command);
}

}  // namespace brindlemoor::cli::commands
