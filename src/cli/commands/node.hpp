#pragma once
// `node attach|enroll|list|status|revoke`: the worker nodes of a coordinator project.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/config.hpp"
#include "cli/output.hpp"

namespace brindlemoor::cli::commands {

// Without --coordinator: the plan, nothing contacted.
cli::CommandReport attach_plan(const cli::AttachArgs& args);
// With --coordinator (even empty): the attach itself.
cli::CommandReport execute_node_attach(const cli::AttachArgs& args);
cli::CommandReport node_enroll_report(const cli::NodeEnrollArgs& args, const std::filesystem::path& working_directory);
// `command` ("node list" or "node status") becomes the report's command member.
cli::CommandReport node_descriptors_report(std::string_view command, const cli::CliScopeArgs& scope,
                                           const std::optional<std::string>& node,
                                           const std::filesystem::path& working_directory);
// Also the handler of `admin revoke-node`.
cli::CommandReport node_revoke_report(const cli::NodeRevokeArgs& args, const std::filesystem::path& working_directory);

// Runs the chosen subcommand and prints its report.
void dispatch_node(const cli::NodeCommands& command);

}  // namespace brindlemoor::cli::commands
