/*
 * Routes each `node` subcommand to its report function and prints the result with that
 * subcommand's json flag. Each report function passes only its command's name to cli::not_built.
 * attach takes one of two paths depending on --coordinator. list and status share
 * node_descriptors_report and differ only in command name and node filter. enroll, list, status
 * and revoke also receive the working directory.
 */
#include "cli/commands/node.hpp"

#include <variant>

#include "cli/command_support.hpp"

namespace brindlemoor::cli::commands {

cli::CommandReport attach_plan(const cli::AttachArgs&) { cli::not_built("node attach"); }

cli::CommandReport execute_node_attach(const cli::AttachArgs&) { cli::not_built("node attach"); }

cli::CommandReport node_enroll_report(const cli::NodeEnrollArgs&, const std::filesystem::path&) {
    cli::not_built("node enroll");
}

cli::CommandReport node_descriptors_report(std::string_view, const cli::CliScopeArgs&,
                                           const std::optional<std::string>&, const std::filesystem::path&) {
    cli::not_built("node list");
}

cli::CommandReport node_revoke_report(const cli::NodeRevokeArgs&, const std::filesystem::path&) {
    cli::not_built("node revoke");
}

void dispatch_node(const cli::NodeCommands& command) {
    std::visit(
        cli::overloaded{
            [](const cli::AttachArgs& a) {
                // An absent --coordinator gives the plan alone. Any given coordinator, even an
                // empty text, takes the attach path. AttachArgs keeps its json flag directly, not
                // under a scope.
                if (!a.coordinator) return cli::emit_report(attach_plan(a), a.json);
                cli::emit_report(execute_node_attach(a), a.json);
            },
            [](const cli::NodeEnrollArgs& a) {
                cli::emit_report(node_enroll_report(a, cli::working_directory()), a.scope.json);
            },
            [](const cli::NodeListArgs& a) {
                // nullopt means every node is described, where `status` below passes the one asked
                // for.
                cli::emit_report(node_descriptors_report("node list", a.scope, std::nullopt, cli::working_directory()),
                                 a.scope.json);
            },
            [](const cli::NodeStatusArgs& a) {
                cli::emit_report(node_descriptors_report("node status", a.scope, a.node, cli::working_directory()),
                                 a.scope.json);
            },
            [](const cli::NodeRevokeArgs& a) {
                cli::emit_report(node_revoke_report(a, cli::working_directory()), a.scope.json);
            },
        },
        command);
}

}  // namespace brindlemoor::cli::commands
