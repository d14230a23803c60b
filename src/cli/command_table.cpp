/*
 * Builds the root node of the command table once and hands it out by reference. build_table calls
 * each command group's command_rows, flattens their rows in a fixed group order into one
 * subcommand list, and wraps them with the program name, version, about text and the workflow text
 * given as after_help. Each group owns its own leaves and handlers, so this file only decides the
 * order of the groups.
 */
#include "cli/command_table.hpp"

#include <string>
#include <vector>

#include "cli/commands/admin/admin.hpp"
#include "cli/commands/agent/agent.hpp"
#include "cli/commands/artifact/artifact.hpp"
#include "cli/commands/auth/auth.hpp"
#include "cli/commands/bundle/bundle.hpp"
#include "cli/commands/debug/debug.hpp"
#include "cli/commands/doctor/doctor.hpp"
#include "cli/commands/key/key.hpp"
#include "cli/commands/logs/logs.hpp"
#include "cli/commands/node/node.hpp"
#include "cli/commands/process/process.hpp"
#include "cli/commands/project/project.hpp"
#include "cli/commands/quota/quota.hpp"
#include "cli/commands/run/run.hpp"
#include "cli/commands/task/task.hpp"

namespace brindlemoor::cli {

namespace {

constexpr const char* kProgramName = "brindlemoor";
// The version is stated once, in CMakeLists.txt's project(); the build hands it to this file alone.
constexpr const char* kVersion = BRINDLEMOOR_VERSION;
constexpr const char* kAbout = "Brindlemoor distributed Wasm runtime CLI.";

// Given to the root node as after_help; unlike the other constants it is a std::string, built once
// during static initialization.
const std::string kAfterHelp =
    "Primary workflow:\n"
    "  1. brindlemoor login --browser\n"
    "  2. brindlemoor project init\n"
    "  3. brindlemoor node enroll; brindlemoor node attach; brindlemoor-node --worker\n"
    "  4. brindlemoor run [entry] --project <path>\n"
    "  5. Debug with VS Code \"Brindlemoor: Launch Virtual Process\" or brindlemoor dap\n"
    "  6. Inspect with brindlemoor process list, brindlemoor process status, task list, logs, and artifact list\n"
    "  7. Request cooperative shutdown with process cancel; force termination with process abort\n"
    "\n"
    "Use --json on primary commands for scriptable output. Hosted account creation happens in the browser login "
    "flow.";

// Each group's command_rows is called exactly once per build, and the order of this list is the
// order of the help listing.
frontend::CommandNode build_table() {
    // The groups in the order of the help listing: doctor, login, logout, auth, agent, key,
    // project, inspect, build, bundle, run, node, process, task, logs, artifact, dap, debug,
    // quota, admin.
    const std::vector<std::vector<frontend::CommandNode>> groups{
        commands::doctor::command_rows(), commands::auth::command_rows(),    commands::agent::command_rows(),
        commands::key::command_rows(),    commands::project::command_rows(), commands::bundle::command_rows(),
        commands::run::command_rows(),    commands::node::command_rows(),    commands::process::command_rows(),
        commands::task::command_rows(),   commands::logs::command_rows(),    commands::artifact::command_rows(),
        commands::debug::command_rows(),  commands::quota::command_rows(),   commands::admin::command_rows(),
    };
    // Flattening keeps order: a group that returns several top-level rows contributes them
    // together, in its own order, after every row of the groups before it, so moving a group in
    // the list above moves its commands in the help listing.
    std::vector<frontend::CommandNode> subcommands;
    for (const auto& rows : groups) subcommands.insert(subcommands.end(), rows.begin(), rows.end());
    // Members not named in this initializer keep their default values.
    return frontend::CommandNode{
        .name = kProgramName,
        .version = kVersion,
        .about = kAbout,
        .after_help = kAfterHelp,
        .subcommands = std::move(subcommands),
    };
}

}  // namespace

// The function-local static is built on the first call only; C++ runs that initialization once
// even when first calls race, and retries it on the next call if build_table throws. The returned
// reference stays valid until the program ends.
const frontend::CommandNode& command_table() {
    static const frontend::CommandNode table = build_table();
    return table;
}

}  // namespace brindlemoor::cli
