/*
 * Defines the command-line grammar as a tree of CommandNode values and parses argv against it.
 * Builder functions give each leaf its ArgumentDef list and a build callback that turns the
 * collected ParsedValues into a Commands record. build_table joins these under a root group, and
 * command_table builds that root once and keeps it. parse_command_line walks group words down to a
 * leaf, then parse_leaf reads options and positionals and checks each value with check_value. It
 * then either calls the leaf's build or returns a ParseExit carrying help, version or a usage
 * error with its exit status. The help and usage renderers read the same tree, so the printed text
 * matches what the parser accepts.
 */
#include "cli/frontend/command_line.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <unistd.h>

namespace brindlemoor::cli::frontend {

namespace {

using K = ValueKind;

// Builds a switch option with no value name, no default, not required and no help, so option_label
// prints only --name and parse_leaf records an empty string each time it appears.
ArgumentDef flag(std::string field, std::string name) {
    return ArgumentDef{std::move(field), std::move(name), K::Flag, "", std::nullopt, false, ""};
}

// ASCII-only upper-casing: bytes outside a–z, including '_' and UTF-8 sequences, pass through
// unchanged, so "public_key" becomes "PUBLIC_KEY".
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The help placeholder comes from the field name, not the long name, so valued("project",
// "project-id", ...) shows as --project-id <PROJECT>. default_text is what ParsedValues::text
// returns when the option is absent, and help prints it as [default: ...].
ArgumentDef valued(std::string field, std::string name, K kind, std::optional<std::string> default_text = std::nullopt,
                   bool required = false) {
    std::string value_name = upper(field);
    return ArgumentDef{std::move(field),        std::move(name), kind, std::move(value_name),
                       std::move(default_text), required,        ""};
}

// A Text option with no default; when it is absent, parse_leaf lists it among the missing required
// arguments, e.g. --public-key <PUBLIC_KEY>.
ArgumentDef required_text(std::string field, std::string name) {
    return valued(std::move(field), std::move(name), K::Text, std::nullopt, true);
}

// Positionals have an empty long name and keep value_name as given, so help shows <PROJECT> when
// required and [PROJECT] otherwise.
ArgumentDef positional(std::string field, std::string value_name, K kind, bool required) {
    return ArgumentDef{std::move(field), "", kind, std::move(value_name), std::nullopt, required, ""};
}

// The shared scope set read back by ParsedValues::scope. Every leaf whose build calls scope() must
// define these five fields, or definition_of throws logic_error during parsing. Tenant, project
// and user fall back to their defaults, while coordinator stays unset when not given.
std::vector<ArgumentDef> scope_options() {
    return {
        valued("coordinator", "coordinator", K::OptionalText),
        valued("tenant", "tenant", K::Text, "tenant"),
        valued("project", "project-id", K::Text, "project"),
        valued("user", "user", K::Text, "user"),
        flag("json", "json"),
    };
}

// The scope options, then the command's own.
std::vector<ArgumentDef> scoped(std::vector<ArgumentDef> own) {
    auto args = scope_options();
    // The command's own options go after --json, so help lists them after the scope options.
    args.insert(args.end(), own.begin(), own.end());
    return args;
}

// The subcommand choice of a group, placed at the right spot of `Commands`.
template <typename Group, typename Args>
Commands in_group(Args args) {
    // Wraps the record in the group's own command type before Commands, so callers write
    // in_group<NodeCommands>(NodeListArgs{...}) instead of nesting both constructors.
    return Commands{Group{std::move(args)}};
}

// A leaf carries arguments and a build callback but no subcommands; the callback runs only after
// parse_leaf has checked every value and every required argument.
CommandNode leaf(std::string name, std::vector<ArgumentDef> args, std::function<Commands(const ParsedValues&)> build) {
    CommandNode node;
    node.name = std::move(name);
    node.args = std::move(args);
    node.build = std::move(build);
    return node;
}

// A group carries only subcommands; its args stay empty and build stays unset, so the word loop in
// parse_command_line handles it and it never reaches parse_leaf.
CommandNode group(std::string name, std::vector<CommandNode> subcommands) {
    CommandNode node;
    node.name = std::move(name);
    node.subcommands = std::move(subcommands);
    return node;
}

// Shared by inspect, build and bundle inspect. The disable-source-provider entry must stay at
// index 2 because args[2] is patched below; inserting an entry before it would rename a different
// option's placeholder. When with_output is set, --output sits just before --json.
std::vector<ArgumentDef> inspect_options(bool with_output) {
    std::vector<ArgumentDef> args{
        valued("project", "project", K::OptionalPath),
        valued("source_provider", "source-provider", K::OptionalText),
        valued("disabled_source_providers", "disable-source-provider", K::TextList),
    };
    if (with_output) args.push_back(valued("output", "output", K::OptionalPath));
    args.push_back(flag("json", "json"));
    // Help shows one value per occurrence.
    args[2].value_name = "DISABLED_SOURCE_PROVIDERS";
    return args;
}

// Reads only the fields of the inspect option set and never reads output, which is why
// build_command builds its own record instead of reusing this one.
BundleInspectArgs inspect_args(const ParsedValues& v) {
    return BundleInspectArgs{v.optional_path("project"), v.optional_text("source_provider"),
                             v.list("disabled_source_providers"), v.flag("json")};
}

// Puts --yes ahead of the scope options, unlike scoped(), so it is listed first in help; the
// logout and auth logout leaves share this set.
std::vector<ArgumentDef> logout_options() {
    std::vector<ArgumentDef> args{flag("yes", "yes")};
    auto scope = scope_options();
    args.insert(args.end(), scope.begin(), scope.end());
    return args;
}

// Shared by node revoke and admin revoke-node, so both accept the same options and build the same
// NodeRevokeArgs record.
std::vector<ArgumentDef> node_revoke_options() { return scoped({required_text("node", "node"), flag("yes", "yes")}); }
NodeRevokeArgs node_revoke_args(const ParsedValues& v) { return {v.scope(), v.text("node"), v.flag("yes")}; }

// Shared by process cancel and admin stop-process. --process defaults to the text vp-current,
// while --node and --task stay unset unless given.
std::vector<ArgumentDef> process_cancel_options() {
    return scoped({valued("process", "process", K::Text, "vp-current"), valued("node", "node", K::OptionalText),
                   valued("task", "task", K::OptionalText), flag("yes", "yes")});
}
ProcessCancelArgs process_cancel_args(const ParsedValues& v) {
    return {v.scope(), v.text("process"), v.optional_text("node"), v.optional_text("task"), v.flag("yes")};
}

// Printed at the end of the root help only, since build_table sets after_help on the root node
// alone.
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

// A leaf whose record holds the scope options alone.
template <typename Wrap>
std::function<Commands(const ParsedValues&)> scope_only(Wrap wrap) {
    // Captures wrap by copy so the returned callback outlives this call; the leaf's record is
    // built from ParsedValues::scope alone.
    return [wrap](const ParsedValues& v) { return wrap(v.scope()); };
}

CommandNode doctor_command() {
    return leaf("doctor", scope_options(),
                scope_only([](state::CliScopeArgs s) { return Commands{DoctorArgs{std::move(s)}}; }));
}

CommandNode login_command() {
    // Login does not use scope_options: it has no tenant or user options, and its coordinator
    // defaults to the hosted endpoint instead of staying unset. Its callback therefore reads each
    // field by name rather than calling scope().
    return leaf(
        "login",
        {flag("_browser", "browser"), flag("non_interactive", "non-interactive"), flag("plan", "plan"),
         flag("json", "json"), valued("coordinator", "coordinator", K::Text, std::string(state::kHostedCoordinatorEndpoint)),
         valued("project", "project-id", K::Text, "project")},
        [](const ParsedValues& v) {
            return Commands{LoginArgs{v.flag("_browser"), v.flag("non_interactive"), v.flag("plan"), v.flag("json"),
                                      v.text("coordinator"), v.text("project")}};
        });
}

CommandNode logout_command() {
    return leaf("logout", logout_options(), [](const ParsedValues& v) {
        return Commands{AuthLogoutArgs{v.flag("yes"), v.scope()}};
    });
}

// connect-self-hosted marks its flag as required, so parse_leaf rejects the command unless
// --session-secret-stdin appears. status and logout reuse the shared scope and logout option sets.
CommandNode auth_group() {
    return group(
        "auth",
        {leaf("status", scope_options(),
              scope_only([](state::CliScopeArgs s) { return in_group<AuthCommands>(AuthStatusArgs{std::move(s)}); })),
         leaf(
             "connect-self-hosted",
             scoped({ArgumentDef{"session_secret_stdin", "session-secret-stdin", K::Flag, "", std::nullopt, true, ""}}),
             [](const ParsedValues& v) {
                 return in_group<AuthCommands>(ConnectSelfHostedArgs{v.scope(), v.flag("session_secret_stdin")});
             }),
         leaf("logout", logout_options(), [](const ParsedValues& v) {
             return in_group<AuthCommands>(AuthLogoutArgs{v.flag("yes"), v.scope()});
         })});
}

CommandNode agent_group() {
    return group(
        "agent",
        {leaf("enroll", {flag("json", "json"), required_text("public_key", "public-key")}, [](const ParsedValues& v) {
            // Agent enroll takes no scope options, so it reads its two fields directly;
            // --public-key must be given.
            return in_group<AgentCommands>(AgentEnrollArgs{v.flag("json"), v.text("public_key")});
        })});
}

// add and revoke default --agent to the text agent, so leaving it out still yields that value
// rather than an empty string.
CommandNode key_group() {
    return group(
        "key",
        {leaf("add", scoped({valued("agent", "agent", K::Text, "agent"), required_text("public_key", "public-key")}),
              [](const ParsedValues& v) {
                  return in_group<KeyCommands>(KeyAddArgs{v.scope(), v.text("agent"), v.text("public_key")});
              }),
         leaf("list", scope_options(),
              scope_only([](state::CliScopeArgs s) { return in_group<KeyCommands>(KeyListArgs{std::move(s)}); })),
         leaf("revoke", scoped({valued("agent", "agent", K::Text, "agent"), flag("yes", "yes")}),
              [](const ParsedValues& v) {
                  return in_group<KeyCommands>(KeyRevokeArgs{v.scope(), v.text("agent"), v.flag("yes")});
              })});
}

// select takes its project as a required positional, so `project select demo` sets
// selected_project to demo. init's --new-project defaults to project and --name to Brindlemoor
// Project.
CommandNode project_group() {
    return group(
        "project",
        {leaf("init",
              scoped({valued("new_project", "new-project", K::Text, "project"),
                      valued("name", "name", K::Text, "Brindlemoor Project"), flag("yes", "yes")}),
              [](const ParsedValues& v) {
                  return in_group<ProjectCommands>(
                      ProjectInitArgs{v.scope(), v.text("new_project"), v.text("name"), v.flag("yes")});
              }),
         leaf("status", scope_options(),
              scope_only([](state::CliScopeArgs s) { return in_group<ProjectCommands>(ProjectStatusArgs{std::move(s)}); })),
         leaf("list", scope_options(),
              scope_only([](state::CliScopeArgs s) { return in_group<ProjectCommands>(ProjectListArgs{std::move(s)}); })),
         leaf("select", scoped({positional("selected_project", "PROJECT", K::Text, true)}), [](const ParsedValues& v) {
             return in_group<ProjectCommands>(ProjectSelectArgs{v.scope(), v.text("selected_project")});
         })});
}

CommandNode inspect_command() {
    return leaf("inspect", inspect_options(false), [](const ParsedValues& v) { return Commands{inspect_args(v)}; });
}

CommandNode build_command() {
    // Same options as inspect plus --output, read into BuildArgs in the order they are defined.
    return leaf("build", inspect_options(true), [](const ParsedValues& v) {
        return Commands{BuildArgs{v.optional_path("project"), v.optional_text("source_provider"),
                                  v.list("disabled_source_providers"), v.optional_path("output"), v.flag("json")}};
    });
}

CommandNode bundle_group() {
    // Shares inspect's option set and record builder and differs only in wrapping the record as
    // BundleCommands.
    return group("bundle", {leaf("inspect", inspect_options(false),
                                 [](const ParsedValues& v) { return in_group<BundleCommands>(inspect_args(v)); })});
}

CommandNode run_command() {
    // ENTRY is an optional positional, so `run` alone leaves entry unset and `run main --local`
    // sets both; parse_leaf lets options come before or after it.
    return leaf("run",
                {positional("entry", "ENTRY", K::OptionalText, false), valued("project", "project", K::OptionalPath),
                 valued("coordinator", "coordinator", K::OptionalText), flag("local", "local"),
                 flag("non_interactive", "non-interactive"), flag("json", "json")},
                [](const ParsedValues& v) {
                    return Commands{RunArgs{v.optional_text("entry"), v.optional_path("project"),
                                            v.optional_text("coordinator"), v.flag("local"), v.flag("non_interactive"),
                                            v.flag("json")}};
                });
}

CommandNode node_group() {
    return group(
        "node",
        {leaf("attach",
              {valued("coordinator", "coordinator", K::OptionalText), valued("tenant", "tenant", K::Text, "tenant"),
               valued("project", "project-id", K::Text, "project"), valued("node", "node", K::OptionalText),
               valued("caps", "cap", K::TextList), valued("enrollment_grant", "enrollment-grant", K::OptionalText),
               valued("public_key", "public-key", K::OptionalText), flag("json", "json")},
              [](const ParsedValues& v) {
                  return in_group<NodeCommands>(AttachArgs{v.optional_text("coordinator"), v.text("tenant"),
                                                           v.text("project"), v.optional_text("node"), v.list("caps"),
                                                           v.optional_text("enrollment_grant"),
                                                           v.optional_text("public_key"), v.flag("json")});
              }),
         leaf("enroll", scoped({valued("ttl_seconds", "ttl-seconds", K::Unsigned, "900")}),
              [](const ParsedValues& v) {
                  // number() parses the default text 900 through the same parse_unsigned_decimal
                  // path as a typed value.
                  return in_group<NodeCommands>(NodeEnrollArgs{v.scope(), v.number("ttl_seconds")});
              }),
         leaf("list", scope_options(),
              scope_only([](state::CliScopeArgs s) { return in_group<NodeCommands>(NodeListArgs{std::move(s)}); })),
         leaf("status", scoped({valued("node", "node", K::OptionalText)}),
              [](const ParsedValues& v) {
                  return in_group<NodeCommands>(NodeStatusArgs{v.scope(), v.optional_text("node")});
              }),
         leaf("revoke", node_revoke_options(),
              [](const ParsedValues& v) { return in_group<NodeCommands>(node_revoke_args(v)); })});
}

CommandNode process_group() {
    // Every subcommand except list defaults --process to vp-current; restart and abort take
    // identical options and differ only in the record they build.
    return group(
        "process",
        {leaf("list", scope_options(),
              scope_only([](state::CliScopeArgs s) { return in_group<ProcessCommands>(ProcessListArgs{std::move(s)}); })),
         leaf("status", scoped({valued("process", "process", K::Text, "vp-current")}),
              [](const ParsedValues& v) {
                  return in_group<ProcessCommands>(ProcessStatusArgs{v.scope(), v.text("process")});
              }),
         leaf("restart", scoped({valued("process", "process", K::Text, "vp-current"), flag("yes", "yes")}),
              [](const ParsedValues& v) {
                  return in_group<ProcessCommands>(ProcessRestartArgs{v.scope(), v.text("process"), v.flag("yes")});
              }),
         leaf("cancel", process_cancel_options(),
              [](const ParsedValues& v) { return in_group<ProcessCommands>(process_cancel_args(v)); }),
         leaf("abort", scoped({valued("process", "process", K::Text, "vp-current"), flag("yes", "yes")}),
              [](const ParsedValues& v) {
                  return in_group<ProcessCommands>(ProcessAbortArgs{v.scope(), v.text("process"), v.flag("yes")});
              })});
}

CommandNode task_group() {
    return group("task", {leaf("list", scoped({valued("process", "process", K::OptionalText)}),
                               [](const ParsedValues& v) {
                                   return in_group<TaskCommands>(TaskListArgs{v.scope(), v.optional_text("process")});
                               }),
                          leaf("restart",
                               scoped({positional("task", "TASK", K::Text, true),
                                       valued("process", "process", K::Text, "vp-current"), flag("yes", "yes")}),
                               [](const ParsedValues& v) {
                                   return in_group<TaskCommands>(
                                       TaskRestartArgs{v.scope(), v.text("task"), v.text("process"), v.flag("yes")});
                               })});
}

CommandNode logs_command() {
    return leaf("logs",
                scoped({valued("process", "process", K::OptionalText), valued("task", "task", K::OptionalText)}),
                [](const ParsedValues& v) {
                    // Process and task stay unset unless given, so the record can tell "not given"
                    // apart from a value.
                    return Commands{LogsArgs{v.scope(), v.optional_text("process"), v.optional_text("task")}};
                });
}

CommandNode artifact_group() {
    // This --to carries help text and is copied into download's list. export defines its own --to
    // as a required Path with no help text; check_value rejects an empty value for both.
    ArgumentDef to = valued("to", "to", K::OptionalPath);
    to.help = "Write the verified artifact bytes to this local path";
    return group("artifact",
                 {leaf("list", scoped({valued("process", "process", K::OptionalText)}),
                       [](const ParsedValues& v) {
                           return in_group<ArtifactCommands>(ArtifactListArgs{v.scope(), v.optional_text("process")});
                       }),
                  leaf("download",
                       scoped({positional("artifact", "ARTIFACT", K::Text, true), to,
                               valued("max_bytes", "max-bytes", K::Unsigned, "67108864")}),
                       [](const ParsedValues& v) {
                           // number() reads either the checked typed value or the default text,
                           // parsed the same way.
                           return in_group<ArtifactCommands>(ArtifactDownloadArgs{
                               v.scope(), v.text("artifact"), v.optional_path("to"), v.number("max_bytes")});
                       }),
                  leaf("export",
                       scoped({positional("artifact", "ARTIFACT", K::Text, true),
                               valued("to", "to", K::Path, std::nullopt, true),
                               valued("receiver_node", "receiver-node", K::Text, "node-local")}),
                       [](const ParsedValues& v) {
                           return in_group<ArtifactCommands>(ArtifactExportArgs{v.scope(), v.text("artifact"),
                                                                                v.path("to"), v.text("receiver_node")});
                       })});
}

CommandNode dap_command() {
    // ARGS is a Trailing positional that collects only words after --, in order, so `dap --plan --
    // --port 5` yields args [--port, 5]. A bare word before -- is rejected with a hint to use --.
    return leaf("dap", {flag("plan", "plan"), flag("json", "json"), positional("args", "ARGS", K::Trailing, false)},
                [](const ParsedValues& v) {
                    return Commands{DapArgs{v.flag("plan"), v.flag("json"), v.list("args")}};
                });
}

CommandNode debug_group() {
    return group("debug", {leaf("attach", scoped({valued("process", "process", K::Text, "vp-current")}),
                                [](const ParsedValues& v) {
                                    return in_group<DebugCommands>(DebugAttachArgs{v.scope(), v.text("process")});
                                })});
}

CommandNode quota_group() {
    return group("quota", {leaf("status", scope_options(), scope_only([](state::CliScopeArgs s) {
                                    return in_group<QuotaCommands>(QuotaStatusArgs{std::move(s)});
                                }))});
}

// revoke-node and stop-process reuse the node revoke and process cancel option sets and record
// builders, wrapped as AdminCommands. --admin-token stays unset unless given.
CommandNode admin_group() {
    return group(
        "admin",
        {leaf("status", scoped({valued("admin_token", "admin-token", K::OptionalText)}),
              [](const ParsedValues& v) {
                  return in_group<AdminCommands>(AdminStatusArgs{v.scope(), v.optional_text("admin_token")});
              }),
         leaf("bootstrap", scoped({valued("name", "name", K::Text, "Brindlemoor Project"), flag("yes", "yes")}),
              [](const ParsedValues& v) {
                  return in_group<AdminCommands>(AdminBootstrapArgs{v.scope(), v.text("name"), v.flag("yes")});
              }),
         leaf("revoke-node", node_revoke_options(),
              [](const ParsedValues& v) { return in_group<AdminCommands>(node_revoke_args(v)); }),
         leaf("stop-process", process_cancel_options(),
              [](const ParsedValues& v) { return in_group<AdminCommands>(process_cancel_args(v)); }),
         leaf("suspend-tenant",
              scoped({valued("target_tenant", "target-tenant", K::OptionalText),
                      valued("admin_token", "admin-token", K::OptionalText), flag("yes", "yes")}),
              [](const ParsedValues& v) {
                  return in_group<AdminCommands>(AdminSuspendTenantArgs{v.scope(), v.optional_text("target_tenant"),
                                                                        v.optional_text("admin_token"), v.flag("yes")});
              })});
}

// One builder per command and group, in the order of the root's help listing.
CommandNode build_table() {
    // The root is a group named kProgramName. find_sub returns the first subcommand whose name
    // matches, so names must stay unique within a group for every entry to be reachable; this
    // list's order is the help order.
    CommandNode root = group(std::string(kProgramName),
                             {doctor_command(), login_command(), logout_command(),  auth_group(),    agent_group(),
                              key_group(),      project_group(), inspect_command(), build_command(), bundle_group(),
                              run_command(),    node_group(),    process_group(),   task_group(),    logs_command(),
                              artifact_group(), dap_command(),   debug_group(),     quota_group(),   admin_group()});
    // about and after_help are set on the root alone, so only the root help shows them.
    root.about = std::string(kAbout);
    root.after_help = kAfterHelp;
    return root;
}

// ---- help and usage ----

bool takes_value(const ArgumentDef& a) { return a.kind != K::Flag && a.kind != K::Trailing; }

// Gives --ttl-seconds <TTL_SECONDS> for a valued option and just --yes for a flag or a trailing
// kind.
std::string option_label(const ArgumentDef& a) {
    std::string label = "--" + a.long_name;
    if (takes_value(a)) label += " <" + a.value_name + ">";
    return label;
}

std::string positional_label(const ArgumentDef& a) {
    // A trailing positional shows as [-- <ARGS>...], which tells the user its words come after --.
    if (a.kind == K::Trailing) return "[-- <" + a.value_name + ">...]";
    return a.required ? "<" + a.value_name + ">" : "[" + a.value_name + "]";
}

// Joins node names with single spaces from the root to the current node, e.g. the root name
// followed by node enroll.
std::string command_words(const std::vector<const CommandNode*>& chain) {
    std::string words;
    for (const auto* node : chain) {
        if (!words.empty()) words += ' ';
        words += node->name;
    }
    return words;
}

// Groups end in <COMMAND>. For leaves, all optional options collapse into one [OPTIONS], required
// options are written out, and positionals follow in definition order, e.g. <root> node revoke
// [OPTIONS] --node <NODE>.
std::string usage_of(const std::vector<const CommandNode*>& chain) {
    const CommandNode& node = *chain.back();
    std::string line = command_words(chain);
    if (!node.leaf()) return line + " <COMMAND>";
    bool has_optional = false;
    std::string required;
    for (const auto& a : node.args) {
        if (a.positional()) continue;
        if (a.required)
            required += " " + option_label(a);
        else
            has_optional = true;
    }
    if (has_optional) line += " [OPTIONS]";
    line += required;
    for (const auto& a : node.args)
        if (a.positional()) line += " " + positional_label(a);
    return line;
}

// Pads the left column to the widest label plus two spaces: with labels a and abc, a gets four
// spaces and abc two before its text. Rows with empty text get no padding, which is how subcommand
// names print bare.
void push_table(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
    size_t width = 0;
    for (const auto& [left, right] : rows) width = std::max(width, left.size());
    for (const auto& [left, right] : rows) {
        std::string line = "  " + left;
        if (!right.empty()) line += std::string(width - left.size() + 2, ' ') + right;
        out += line + "\n";
    }
}

// Sections print in a fixed order: about, usage, commands for groups, arguments, options, then
// after_help. Option labels are indented four spaces so long-only options line up under the --help
// column of "-h, --help". The -V row appears only at the root, matching where parse_command_line
// accepts it.
std::string help_of(const std::vector<const CommandNode*>& chain) {
    const CommandNode& node = *chain.back();
    const bool root = chain.size() == 1;
    std::string out;
    if (!node.about.empty()) out += node.about + "\n\n";
    out += "Usage: " + usage_of(chain) + "\n";
    if (!node.leaf()) {
        out += "\nCommands:\n";
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& sub : node.subcommands) rows.emplace_back(sub.name, "");
        rows.emplace_back("help", "Print this help or the help of the given subcommand(s)");
        push_table(out, rows);
    }
    std::vector<std::pair<std::string, std::string>> positionals;
    for (const auto& a : node.args)
        if (a.positional()) positionals.emplace_back(positional_label(a), a.help);
    if (!positionals.empty()) {
        out += "\nArguments:\n";
        push_table(out, positionals);
    }
    std::vector<std::pair<std::string, std::string>> options;
    for (const auto& a : node.args) {
        if (a.positional()) continue;
        std::string right = a.help;
        // A default and the repeatable tag are appended after any help text, each separated by one
        // space.
        if (a.default_text) right += (right.empty() ? "" : " ") + ("[default: " + *a.default_text + "]");
        if (a.kind == K::TextList) right += (right.empty() ? "" : " ") + std::string("[repeatable]");
        options.emplace_back("    " + option_label(a), right);
    }
    options.emplace_back("-h, --help", "Print help");
    if (root) options.emplace_back("-V, --version", "Print version");
    out += "\nOptions:\n";
    push_table(out, options);
    if (!node.after_help.empty()) out += "\n" + node.after_help + "\n";
    return out;
}

// Status 2 on stderr. The usage line is for the deepest node reached, so an error inside a leaf
// shows that leaf's usage.
ParseExit usage_error(const std::vector<const CommandNode*>& chain, const std::string& message) {
    std::string text =
        "error: " + message + "\n\nUsage: " + usage_of(chain) + "\n\nFor more information, try '--help'.\n";
    return ParseExit{2, false, std::move(text)};
}

// Valid UTF-8 is quoted as given; any other bytes are replaced by a fixed phrase.
std::string shown_arg(std::string_view arg) {
    // Shown back to the user; bytes that are not UTF-8 must not garble the terminal.
    if (core::valid_utf8(arg)) return "'" + std::string(arg) + "'";
    return "(an argument that is not valid UTF-8)";
}

// Linear scan for an exact name; returns null when nothing matches, and callers turn that into an
// error.
const CommandNode* find_sub(const CommandNode& node, std::string_view name) {
    for (const auto& sub : node.subcommands)
        if (sub.name == name) return &sub;
    return nullptr;
}

// A lone - counts as a value, not an option, so it can be passed as a positional or as the
// next-word value of an option.
bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// Checks one value against its kind; an error text or nothing.
std::optional<std::string> check_value(const ArgumentDef& a, const std::string& value) {
    // Names the argument in error text: <NAME> for positionals and the full option label
    // otherwise.
    const std::string what = a.positional() ? "<" + a.value_name + ">" : option_label(a);
    switch (a.kind) {
        case K::Text:
        case K::OptionalText:
        case K::TextList:
        case K::Trailing:
            if (!core::valid_utf8(value)) return "invalid value for " + what + ": the value is not valid UTF-8";
            return std::nullopt;
        case K::Path:
        case K::OptionalPath:
            // Paths are checked only for being non-empty, not for UTF-8, so --project= is rejected
            // while any non-empty bytes pass.
            if (value.empty()) return "invalid value '' for " + what + ": a path must not be empty";
            return std::nullopt;
        case K::Unsigned:
            // A negative number cannot arrive as a separate word because it looks like an option;
            // attached as --max-bytes=-1 it fails the digit check.
            if (!parse_unsigned_decimal(value))
                return "invalid value " + shown_arg(value) + " for " + what +
                       ": expected a decimal number from 0 to 18446744073709551615";
            return std::nullopt;
        case K::Flag:
            return std::nullopt;
    }
    // Reached only if kind holds a value outside the listed enumerators.
    return std::nullopt;
}

// Options and positionals may interleave until --, and after it every word, even one starting with
// -, is positional. Positionals fill in definition order, and a trailing positional takes only
// words after --. The first failing word returns at once; required arguments are checked last, and
// all missing ones are reported together.
ParseOutcome parse_leaf(std::vector<const CommandNode*> chain, const std::vector<std::string>& args, size_t i) {
    const CommandNode& node = *chain.back();
    ParsedValues values(node);
    std::vector<const ArgumentDef*> positionals;
    const ArgumentDef* trailing = nullptr;
    for (const auto& a : node.args) {
        if (!a.positional()) continue;
        if (a.kind == K::Trailing)
            trailing = &a;
        else
            positionals.push_back(&a);
    }
    size_t next_positional = 0;
    bool options_ended = false;

    // Routes a word to the trailing list after --, otherwise to the next free positional. A word
    // with no slot left is an error, and its message mentions -- only when the leaf has a trailing
    // positional.
    auto take_positional = [&](const std::string& arg) -> std::optional<ParseExit> {
        if (trailing && options_ended) {
            if (auto problem = check_value(*trailing, arg)) return usage_error(chain, *problem);
            values.add(trailing->field, arg);
            return std::nullopt;
        }
        if (next_positional >= positionals.size()) {
            if (trailing)
                return usage_error(chain,
                                   "unexpected argument " + shown_arg(arg) + "; adapter arguments go after '--'");
            return usage_error(chain, "unexpected argument " + shown_arg(arg));
        }
        const ArgumentDef& p = *positionals[next_positional++];
        if (auto problem = check_value(p, arg)) return usage_error(chain, *problem);
        values.add(p.field, arg);
        return std::nullopt;
    };

    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Any word after --, or any word that does not look like an option, is positional; this
        // also makes a second -- positional.
        if (options_ended || !looks_like_option(arg)) {
            if (auto exit = take_positional(arg)) return *exit;
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // Help returns as soon as it is seen, so `node enroll --help` prints help even when
        // required arguments are absent; an error in an earlier word still returns first.
        if (arg == "-h" || arg == "--help") return ParseExit{0, true, help_of(chain)};
        // No short forms other than -h exist, so -x is rejected.
        if (!arg.starts_with("--")) return usage_error(chain, "unexpected argument " + shown_arg(arg));
        const auto eq = arg.find('=');
        // Takes the text between -- and the first =, so --tenant=acme gives tenant and --=x gives
        // an empty name that matches no option.
        const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const ArgumentDef* option = nullptr;
        for (const auto& a : node.args)
            if (!a.positional() && a.long_name == name) option = &a;
        if (!option) {
            // The error shows only the name part, so a value attached with = is not echoed back.
            std::string shown = eq == std::string::npos ? arg : arg.substr(0, eq);
            return usage_error(chain, "unexpected argument " + shown_arg(shown));
        }
        // A repeated option is an error unless it is a list; list occurrences are appended in
        // order.
        if (values.given(option->field) && option->kind != K::TextList)
            return usage_error(chain, "the option " + option_label(*option) + " was given more than once");
        if (option->kind == K::Flag) {
            if (eq != std::string::npos)
                return usage_error(chain, "the flag --" + option->long_name + " takes no value");
            values.add(option->field, "");
            continue;
        }
        // The value is the text after = (which may be empty or begin with -), or else the next
        // word if it is not option-like. So --node -x fails with a hint to write --node=-x.
        std::string value;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
            value = args[++i];
        } else if (i + 1 < args.size()) {
            return usage_error(chain, "a value is required for " + option_label(*option) +
                                          "; a value that begins with '-' must be attached with '='");
        } else {
            return usage_error(chain, "a value is required for " + option_label(*option) + " but none was given");
        }
        if (auto problem = check_value(*option, value)) return usage_error(chain, *problem);
        values.add(option->field, std::move(value));
    }

    // Missing required arguments are collected in definition order; a flag marked required counts
    // as given only when it appears.
    std::vector<std::string> missing;
    for (const auto& a : node.args)
        if (a.required && !values.given(a.field))
            missing.push_back(a.positional() ? "<" + a.value_name + ">" : option_label(a));
    if (!missing.empty()) {
        std::string message = "the following required arguments were not provided:";
        for (const auto& m : missing) message += "\n  " + m;
        return usage_error(chain, message);
    }
    // build runs only after every typed value has passed check_value, so accessors such as
    // number() see only checked values or default text.
    return Cli{node.build(values)};
}

// `help` followed by command words, starting from a root or group.
ParseOutcome parse_help_word(std::vector<const CommandNode*> chain, const std::vector<std::string>& args, size_t i) {
    // Each word must name a subcommand of the current node, so a word after a leaf fails because
    // leaves have no subcommands. `help process cancel` prints cancel's help with status 0, and a
    // bare `help` prints the current group's help.
    for (; i < args.size(); ++i) {
        const CommandNode& current = *chain.back();
        const CommandNode* sub = current.leaf() ? nullptr : find_sub(current, args[i]);
        if (!sub) return usage_error(chain, "unrecognized subcommand " + shown_arg(args[i]));
        chain.push_back(sub);
    }
    return ParseExit{0, true, help_of(chain)};
}

// Resolves command words from the root for help_text and usage_line. An empty path gives the root,
// and an unknown word throws invalid_argument instead of returning a ParseExit.
std::vector<const CommandNode*> chain_of(const std::vector<std::string>& path) {
    std::vector<const CommandNode*> chain{&command_table()};
    for (const auto& word : path) {
        const CommandNode* sub = find_sub(*chain.back(), word);
        if (!sub) throw std::invalid_argument("no command " + word);
        chain.push_back(sub);
    }
    return chain;
}

}  // namespace

// Throws logic_error when a build callback asks for a field its leaf never defined, so a mismatch
// between arguments and record fails during parsing.
const ArgumentDef& ParsedValues::definition_of(const std::string& field) const {
    for (const auto& a : node_->args)
        if (a.field == field) return a;
    throw std::logic_error("command " + node_->name + " has no field " + field);
}

// Looks up the definition only for that check; the result is true when any occurrence was
// recorded.
bool ParsedValues::flag(const std::string& field) const {
    definition_of(field);
    return given(field);
}

// Returns the last given value, otherwise the default text, or an empty string for an option with
// neither.
std::string ParsedValues::text(const std::string& field) const {
    const ArgumentDef& a = definition_of(field);
    if (auto it = given_.find(field); it != given_.end()) return it->second.back();
    return a.default_text.value_or("");
}

// Ignores default_text, so an optional field that has a default still reads as unset when it is
// not given.
std::optional<std::string> ParsedValues::optional_text(const std::string& field) const {
    definition_of(field);
    if (auto it = given_.find(field); it != given_.end()) return it->second.back();
    return std::nullopt;
}

// An unset Path field with no default yields an empty path; export avoids this by making --to
// required.
fs::path ParsedValues::path(const std::string& field) const { return fs::path(text(field)); }

std::optional<fs::path> ParsedValues::optional_path(const std::string& field) const {
    auto value = optional_text(field);
    if (!value) return std::nullopt;
    return fs::path(*value);
}

// Throws logic_error only if the text, whether given or default, fails to parse; given values of
// Unsigned fields have already passed check_value.
std::uint64_t ParsedValues::number(const std::string& field) const {
    auto value = parse_unsigned_decimal(text(field));
    if (!value) throw std::logic_error("unchecked number in field " + field);
    return *value;
}

// Returns all occurrences in command-line order, or an empty list when none were given; for a
// trailing field these are the words after --.
std::vector<std::string> ParsedValues::list(const std::string& field) const {
    definition_of(field);
    if (auto it = given_.find(field); it != given_.end()) return it->second;
    return {};
}

// Requires all five scope fields to be defined on the node; coordinator stays optional while
// tenant, project and user take their defaults.
state::CliScopeArgs ParsedValues::scope() const {
    return state::CliScopeArgs{optional_text("coordinator"), text("tenant"), text("project"), text("user"), flag("json")};
}

// A function-local static, built once on first call and kept for the life of the program, so the
// CommandNode pointers held in chains stay valid.
const CommandNode& command_table() {
    static const CommandNode table = build_table();
    return table;
}

// Walks group words from the root until it reaches a leaf, then hands the remaining words to
// parse_leaf. At a group, running out of words prints that group's help to stderr with status 2,
// while -h, --help and the help word print to stdout with status 0. -V and --version work only at
// the root, so `node -V` is an unexpected argument.
ParseOutcome parse_command_line(const std::vector<std::string>& args) {
    std::vector<const CommandNode*> chain{&command_table()};
    size_t i = 0;
    while (!chain.back()->leaf()) {
        const CommandNode& current = *chain.back();
        const bool root = chain.size() == 1;
        if (i >= args.size()) return ParseExit{2, false, help_of(chain)};
        const std::string& arg = args[i++];
        if (arg == "-h" || arg == "--help") return ParseExit{0, true, help_of(chain)};
        if (root && (arg == "-V" || arg == "--version"))
            return ParseExit{0, true, std::string(kProgramName) + " " + std::string(kVersion) + "\n"};
        if (arg == "help") return parse_help_word(chain, args, i);
        if (looks_like_option(arg)) return usage_error(chain, "unexpected argument " + shown_arg(arg));
        const CommandNode* sub = find_sub(current, arg);
        if (!sub) return usage_error(chain, "unrecognized subcommand " + shown_arg(arg));
        chain.push_back(sub);
    }
    return parse_leaf(chain, args, i);
}

// Writes to stdout or stderr according to to_stdout and returns the status for the caller to exit
// with.
int print_parse_exit(const ParseExit& exit) {
    // Best effort: the status stands either way.
    core::write_all(exit.to_stdout ? STDOUT_FILENO : STDERR_FILENO, exit.text);
    return exit.status;
}

// Both throw invalid_argument, via chain_of, when a command word is unknown.
std::string help_text(const std::vector<std::string>& path) { return help_of(chain_of(path)); }
std::string usage_line(const std::vector<std::string>& path) { return usage_of(chain_of(path)); }

// Accepts an optional leading + followed by at least one ASCII digit. Empty text, a lone +, a
// minus sign, spaces or any other byte give nullopt.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks for overflow before multiplying. With value 1844674407370955161, digit 5 passes
        // and yields 18446744073709551615, while digit 6 exceeds (UINT64_MAX - 6) / 10 =
        // 1844674407370955160 and is rejected.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace brindlemoor::cli::frontend
