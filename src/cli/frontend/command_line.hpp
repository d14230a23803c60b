#pragma once
// The command line of `brindlemoor`: the options record of every command, and the one
// declarative table of commands, options, kinds, defaults and value names that drives the
// parse, the help pages and the usage lines alike.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/state/scope.hpp"

namespace brindlemoor::cli::frontend {

namespace fs = std::filesystem;

inline constexpr std::string_view kProgramName = "brindlemoor";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kAbout = "Brindlemoor distributed Wasm runtime CLI.";
// The overload set a dispatch visits its commands with.
template <typename... F>
struct overloaded : F... {
    using F::operator()...;
};
template <typename... F>
overloaded(F...) -> overloaded<F...>;

struct DoctorArgs { state::CliScopeArgs scope; };
struct AuthStatusArgs { state::CliScopeArgs scope; };
struct KeyListArgs { state::CliScopeArgs scope; };
struct ProjectStatusArgs { state::CliScopeArgs scope; };
struct ProjectListArgs { state::CliScopeArgs scope; };
struct NodeListArgs { state::CliScopeArgs scope; };
struct ProcessListArgs { state::CliScopeArgs scope; };
struct QuotaStatusArgs { state::CliScopeArgs scope; };

struct LoginArgs {
    bool _browser = false;  // accepted; nothing reads it
    bool non_interactive = false;
    bool plan = false;
    bool json = false;
    std::string coordinator;
    std::string project;
};

struct AuthLogoutArgs {
    bool yes = false;
    state::CliScopeArgs scope;
};

struct ConnectSelfHostedArgs {
    state::CliScopeArgs scope;
    bool session_secret_stdin = false;
};

struct AgentEnrollArgs {
    bool json = false;
    std::string public_key;
};

struct KeyAddArgs {
    state::CliScopeArgs scope;
    std::string agent;
    std::string public_key;
};

struct KeyRevokeArgs {
    state::CliScopeArgs scope;
    std::string agent;
    bool yes = false;
};

struct ProjectInitArgs {
    state::CliScopeArgs scope;
    std::string new_project;
    std::string name;
    bool yes = false;
};

struct ProjectSelectArgs {
    state::CliScopeArgs scope;
    std::string selected_project;
};

struct BundleInspectArgs {
    std::optional<fs::path> project;
    std::optional<std::string> source_provider;
    std::vector<std::string> disabled_source_providers;
    bool json = false;
};

struct BuildArgs {
    std::optional<fs::path> project;
    std::optional<std::string> source_provider;
    std::vector<std::string> disabled_source_providers;
    std::optional<fs::path> output;
    bool json = false;
};

struct RunArgs {
    std::optional<std::string> entry;
    std::optional<fs::path> project;
    std::optional<std::string> coordinator;
    bool local = false;
    bool non_interactive = false;
    bool json = false;
};

struct AttachArgs {
    std::optional<std::string> coordinator;
    std::string tenant;
    std::string project;
    std::optional<std::string> node;
    std::vector<std::string> caps;
    std::optional<std::string> enrollment_grant;
    std::optional<std::string> public_key;
    bool json = false;
};

struct NodeEnrollArgs {
    state::CliScopeArgs scope;
    std::uint64_t ttl_seconds = 0;
};

struct NodeStatusArgs {
    state::CliScopeArgs scope;
    std::optional<std::string> node;
};

struct NodeRevokeArgs {
    state::CliScopeArgs scope;
    std::string node;
    bool yes = false;
};

struct ProcessStatusArgs {
    state::CliScopeArgs scope;
    std::string process;
};

struct ProcessRestartArgs {
    state::CliScopeArgs scope;
    std::string process;
    bool yes = false;
};

struct ProcessCancelArgs {
    state::CliScopeArgs scope;
    std::string process;
    std::optional<std::string> node;
    std::optional<std::string> task;
    bool yes = false;
};

struct ProcessAbortArgs {
    state::CliScopeArgs scope;
    std::string process;
    bool yes = false;
};

struct TaskListArgs {
    state::CliScopeArgs scope;
    std::optional<std::string> process;
};

struct TaskRestartArgs {
    state::CliScopeArgs scope;
    std::string task;
    std::string process;
    bool yes = false;
};

struct LogsArgs {
    state::CliScopeArgs scope;
    std::optional<std::string> process;
    std::optional<std::string> task;
};

struct ArtifactListArgs {
    state::CliScopeArgs scope;
    std::optional<std::string> process;
};

struct ArtifactDownloadArgs {
    state::CliScopeArgs scope;
    std::string artifact;
    std::optional<fs::path> to;
    std::uint64_t max_bytes = 0;
};

struct ArtifactExportArgs {
    state::CliScopeArgs scope;
    std::string artifact;
    fs::path to;
    std::string receiver_node;
};

struct DapArgs {
    bool plan = false;
    bool json = false;
    std::vector<std::string> args;
};

struct DebugAttachArgs {
    state::CliScopeArgs scope;
    std::string process;
};

struct AdminStatusArgs {
    state::CliScopeArgs scope;
    std::optional<std::string> admin_token;
};

struct AdminBootstrapArgs {
    state::CliScopeArgs scope;
    std::string name;
    bool yes = false;
};

struct AdminSuspendTenantArgs {
    state::CliScopeArgs scope;
    std::optional<std::string> target_tenant;
    std::optional<std::string> admin_token;
    bool yes = false;
};

// Subcommand choices of the groups, in the order of their help listings.
using AuthCommands = std::variant<AuthStatusArgs, ConnectSelfHostedArgs, AuthLogoutArgs>;
using AgentCommands = std::variant<AgentEnrollArgs>;
using KeyCommands = std::variant<KeyAddArgs, KeyListArgs, KeyRevokeArgs>;
using ProjectCommands = std::variant<ProjectInitArgs, ProjectStatusArgs, ProjectListArgs, ProjectSelectArgs>;
using BundleCommands = std::variant<BundleInspectArgs>;
using NodeCommands = std::variant<AttachArgs, NodeEnrollArgs, NodeListArgs, NodeStatusArgs, NodeRevokeArgs>;
using ProcessCommands =
    std::variant<ProcessListArgs, ProcessStatusArgs, ProcessRestartArgs, ProcessCancelArgs, ProcessAbortArgs>;
using TaskCommands = std::variant<TaskListArgs, TaskRestartArgs>;
using ArtifactCommands = std::variant<ArtifactListArgs, ArtifactDownloadArgs, ArtifactExportArgs>;
using DebugCommands = std::variant<DebugAttachArgs>;
using QuotaCommands = std::variant<QuotaStatusArgs>;
using AdminCommands =
    std::variant<AdminStatusArgs, AdminBootstrapArgs, NodeRevokeArgs, ProcessCancelArgs, AdminSuspendTenantArgs>;

// One alternative per command, in the order of the root's help listing.
using Commands = std::variant<DoctorArgs, LoginArgs, AuthLogoutArgs, AuthCommands, AgentCommands, KeyCommands,
                              ProjectCommands, BundleInspectArgs, BuildArgs, BundleCommands, RunArgs, NodeCommands,
                              ProcessCommands, TaskCommands, LogsArgs, ArtifactCommands, DapArgs, DebugCommands,
                              QuotaCommands, AdminCommands>;

struct Cli {
    Commands command;
};

// ---- The grammar table ----

enum class ValueKind {
    Flag,          // no value; false unless given
    Text,          // UTF-8, the empty text included
    OptionalText,  // absent unless given
    Path,          // any non-empty argument
    OptionalPath,
    Unsigned,      // plain decimal, 0 to 2^64-1
    TextList,      // one element per occurrence (repeatable)
    Trailing,      // every argument after `--`
};

struct ArgumentDef {
    std::string field;                        // the record field it fills
    std::string long_name;                    // without the two hyphens; empty for a positional
    ValueKind kind = ValueKind::Flag;
    std::string value_name;                   // shown in help and usage
    std::optional<std::string> default_text;  // shown in help as "[default: ...]"
    bool required = false;
    std::string help;
    bool positional() const { return long_name.empty(); }
};

class ParsedValues;

struct CommandNode {
    std::string name;
    std::string about;
    std::string after_help;
    std::vector<ArgumentDef> args;               // leaves only: options and positionals in field order
    std::vector<CommandNode> subcommands;    // groups and the root only
    std::function<Commands(const ParsedValues&)> build;  // leaves only
    bool leaf() const { return subcommands.empty(); }
};

// The values a parse collected for one leaf, read by field name with the table's defaults.
class ParsedValues {
public:
    explicit ParsedValues(const CommandNode& node) : node_(&node) {}
    bool flag(const std::string& field) const;
    std::string text(const std::string& field) const;
    std::optional<std::string> optional_text(const std::string& field) const;
    fs::path path(const std::string& field) const;
    std::optional<fs::path> optional_path(const std::string& field) const;
    std::uint64_t number(const std::string& field) const;
    std::vector<std::string> list(const std::string& field) const;
    state::CliScopeArgs scope() const;

    void add(const std::string& field, std::string value) { given_[field].push_back(std::move(value)); }
    bool given(const std::string& field) const { return given_.count(field) != 0; }

private:
    const ArgumentDef& definition_of(const std::string& field) const;
    const CommandNode* node_;
    std::map<std::string, std::vector<std::string>> given_;
};

// The root of the grammar, built once per process.
const CommandNode& command_table();

// What the parse ends with when it does not produce a command: help, version or a usage error.
struct ParseExit {
    int status = 0;         // 0 for help and version, 2 for usage errors and bare groups
    bool to_stdout = true;  // else standard error
    std::string text;       // ends with a line feed
};

using ParseOutcome = std::variant<Cli, ParseExit>;

// Parses the arguments after the program path.
ParseOutcome parse_command_line(const std::vector<std::string>& args);

// Prints help, version or a usage error where it belongs and returns its exit status.
int print_parse_exit(const ParseExit& exit);

// Help page and usage line of the command named by `path` (words below the root).
std::string help_text(const std::vector<std::string>& path);
std::string usage_line(const std::vector<std::string>& path);

// Plain decimal with an optional leading '+'; none on anything else or on overflow.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace brindlemoor::cli::frontend
