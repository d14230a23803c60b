// The program's command table: each group's leaves build their records from the given values
// and the table's defaults, every leaf parses with its required arguments alone, a row binds
// only a handler of its own record, and the commands of the stored session read it first.

#include <any>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/command_table.hpp"
#include "cli/commands/admin/options.hpp"
#include "cli/commands/agent/options.hpp"
#include "cli/commands/artifact/options.hpp"
#include "cli/commands/auth/options.hpp"
#include "cli/commands/bundle/options.hpp"
#include "cli/commands/debug/options.hpp"
#include "cli/commands/key/key.hpp"
#include "cli/commands/node/options.hpp"
#include "cli/commands/process/process.hpp"
#include "cli/commands/project/options.hpp"
#include "cli/commands/run/options.hpp"
#include "cli/commands/task/options.hpp"
#include "cli/frontend/parser.hpp"
#include "cli/state/context.hpp"
#include "cli/state/scope.hpp"
#include "core/error.hpp"
#include "testkit.hpp"

using namespace brindlemoor;

namespace {

using Args = std::vector<std::string>;

// Parses argv against the full command table; help or a usage error (a ParseExit) is recorded as a
// non-fatal failure with its status and text, and the empty result lets the caller skip its checks
// while the remaining cases still run.
std::optional<cli::frontend::ParsedCommand> parse_ok(const Args& args) {
    auto outcome = cli::frontend::parse_command_line(cli::command_table(), args);
    if (auto* exit = std::get_if<cli::frontend::ParseExit>(&outcome)) {
        ADD_FAILURE() << "parse ended with status " << exit->status << ": " << exit->text;
        return std::nullopt;
    }
    // Only a ParsedCommand can remain here because the ParseExit branch returned above, so this
    // std::get cannot throw.
    return std::get<cli::frontend::ParsedCommand>(std::move(outcome));
}

// The record the chosen leaf's group builds; a record of another type fails the test.
template <typename Record>
Record record(const cli::frontend::ParsedCommand& parsed) {
    // std::any_cast by value throws std::bad_any_cast on a type mismatch; the exception escapes
    // the check lambda, so it ends the whole test and later cases in the table are not reached.
    return std::any_cast<Record>(parsed.record());
}

// Joins the words with single spaces for trace and failure messages only, so {"dap", "--", "a b"}
// prints as dap -- a b and the boundary inside "a b" is not visible.
std::string joined(const Args& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

// The shape of a table row's builder: a plain function from the parsed values to one record type,
// so Builds<KeyAddArgs> is the type any builder of key add records has.
template <typename Record>
using Builds = Record (*)(const cli::frontend::ParsedValues&);

// Satisfied only when leaf_action accepts this handler together with this builder; the
// requires-expression is unevaluated, so nothing is called and a rejected pairing just makes the
// concept false.
template <typename Handler, typename Build>
concept Binds = requires(Handler handler, Build build) {
    cli::frontend::leaf_action(handler, build);
};

// The same check for scope_leaf_action, where the record is named as a template argument and no
// builder is passed, so the handler alone is tested against the named record.
template <typename Record, typename Handler>
concept BindsScope = requires(Handler handler) {
    cli::frontend::scope_leaf_action<Record>(handler);
};

namespace key = cli::commands::key;
namespace process = cli::commands::process;

// A row binds its builder only to a handler of exactly the record it builds; the records two
// commands share bind on both sides.
static_assert(Binds<decltype(&key::key_add_report_with_session), Builds<key::KeyAddArgs>>);
// A handler of key add records must refuse the builder of another key command's record, even
// within the same group.
static_assert(!Binds<decltype(&key::key_add_report_with_session), Builds<key::KeyRevokeArgs>>);
// A record from a different command group is refused as well.
static_assert(!Binds<decltype(&key::key_add_report_with_session), Builds<process::ProcessCancelArgs>>);
// process cancel binds its own record, the one admin stop-process also builds in the case table
// below.
static_assert(Binds<decltype(&process::process_cancel_report_with_session), Builds<process::ProcessCancelArgs>>);
static_assert(
    !Binds<decltype(&process::process_cancel_report_with_session), Builds<cli::commands::admin::AdminStatusArgs>>);
// The key list handler accepts KeyListArgs through the scope form, while the key add handler is
// refused for that same record.
static_assert(BindsScope<key::KeyListArgs, decltype(&key::key_list_report_with_session)>);
static_assert(!BindsScope<key::KeyListArgs, decltype(&key::key_add_report_with_session)>);

}  // namespace

// Each case parses one argv and checks fields of the record its leaf builds, covering both given
// values and table defaults.
TEST(CommandLine, RecordsCarryTheGivenValuesAndTheDefaults) {
    // check receives the parsed command and pulls the expected record type out of it.
    struct Case {
        Args args;
        std::function<void(const cli::frontend::ParsedCommand&)> check;
    };
    const std::vector<Case> cases = {
        {{"node", "enroll"},
         [](const cli::frontend::ParsedCommand& c) {
             // With no --ttl-seconds the record carries the table default of 900.
             EXPECT_EQ((record<cli::commands::node::NodeEnrollArgs>(c).ttl_seconds), 900u);
         }},
        {{"node", "enroll", "--ttl-seconds", "0"},
         [](const cli::frontend::ParsedCommand& c) {
             // An explicit 0 is kept rather than replaced by the default.
             EXPECT_EQ((record<cli::commands::node::NodeEnrollArgs>(c).ttl_seconds), 0u);
         }},
        {{"node", "enroll", "--ttl-seconds=18446744073709551615"},
         [](const cli::frontend::ParsedCommand& c) {
             // 18446744073709551615 is the largest 64-bit unsigned value and is accepted in the
             // attached --name=value form without an overflow error.
             EXPECT_EQ((record<cli::commands::node::NodeEnrollArgs>(c).ttl_seconds), 18446744073709551615u);
         }},
        {{"node", "enroll", "--ttl-seconds", "010"},
         [](const cli::frontend::ParsedCommand& c) {
             // A leading zero still reads as decimal: 010 gives 10, not octal 8.
             EXPECT_EQ((record<cli::commands::node::NodeEnrollArgs>(c).ttl_seconds), 10u);
         }},
        {{"node", "enroll", "--ttl-seconds", "+5"},
         [](const cli::frontend::ParsedCommand& c) {
             // A leading plus sign is accepted, so +5 gives 5.
             EXPECT_EQ((record<cli::commands::node::NodeEnrollArgs>(c).ttl_seconds), 5u);
         }},
        {{"artifact", "download", "a"},
         [](const cli::frontend::ParsedCommand& c) {
             const auto a = record<cli::commands::artifact::ArtifactDownloadArgs>(c);
             // The default cap is 67108864 bytes, which is 64 * 1024 * 1024.
             EXPECT_EQ(a.max_bytes, 67108864u);
             EXPECT_EQ(a.artifact, "a");
             // The optional destination stays empty when --to is not given.
             EXPECT_FALSE(a.to);
         }},
        {{"artifact", "download", "--max-bytes=18446744073709551615", "a", "--to", "out.bin"},
         [](const cli::frontend::ParsedCommand& c) {
             const auto a = record<cli::commands::artifact::ArtifactDownloadArgs>(c);
             // Options may come both before and after the positional artifact name.
             EXPECT_EQ(a.max_bytes, 18446744073709551615u);
             EXPECT_EQ(a.to, std::filesystem::path("out.bin"));
         }},
        {{"artifact", "export", "a", "--to", "dest"},
         [](const cli::frontend::ParsedCommand& c) {
             const auto a = record<cli::commands::artifact::ArtifactExportArgs>(c);
             EXPECT_EQ(a.to, std::filesystem::path("dest"));
             // Without a receiver option the record uses node-local.
             EXPECT_EQ(a.receiver_node, "node-local");
         }},
        {{"node", "attach", "--cap", "a", "--cap", "b"},
         [](const cli::frontend::ParsedCommand& c) {
             // A repeated --cap appends each value in the order given.
             EXPECT_EQ((record<cli::commands::node::AttachArgs>(c).caps), (Args{"a", "b"}));
         }},
        {{"node", "attach", "--cap", "a,b"},
         [](const cli::frontend::ParsedCommand& c) {
             const auto a = record<cli::commands::node::AttachArgs>(c);
             // A comma is not a separator, so a,b stays one capability; tenant and project fall
             // back to their defaults.
             EXPECT_EQ(a.caps, (Args{"a,b"}));
             EXPECT_FALSE(a.coordinator);
             EXPECT_EQ(a.tenant, "tenant");
             EXPECT_EQ(a.project, "project");
         }},
        {{"node", "attach", "--coordinator="},
         [](const cli::frontend::ParsedCommand& c) {
             // An attached empty value gives a present but empty coordinator, which differs from
             // the absent one in the case above.
             EXPECT_EQ((record<cli::commands::node::AttachArgs>(c).coordinator), std::optional<std::string>(""));
         }},
        {{"auth", "connect-self-hosted", "--session-secret-stdin"},
         [](const cli::frontend::ParsedCommand& c) {
             // A bare flag sets its boolean without taking a value.
             EXPECT_TRUE((record<cli::commands::auth::ConnectSelfHostedArgs>(c).session_secret_stdin));
         }},
        {{"run"},
         [](const cli::frontend::ParsedCommand& c) { EXPECT_FALSE(record<cli::commands::run::RunArgs>(c).entry); }},
        {{"run", "--local", "main"},
         [](const cli::frontend::ParsedCommand& c) {
             // Binding a const reference to the returned record extends the temporary's lifetime
             // to the end of this lambda.
             const auto& a = record<cli::commands::run::RunArgs>(c);
             // The positional entry is still taken when it follows the --local flag.
             EXPECT_EQ(a.entry, std::optional<std::string>("main"));
             EXPECT_TRUE(a.local);
         }},
        {{"dap", "--", "--port", "5678"},
         [](const cli::frontend::ParsedCommand& c) {
             // Everything after -- goes into args verbatim, even words that look like options.
             EXPECT_EQ(record<cli::commands::debug::DapArgs>(c).args, (Args{"--port", "5678"}));
         }},
        {{"dap", "--plan"},
         [](const cli::frontend::ParsedCommand& c) {
             const auto& a = record<cli::commands::debug::DapArgs>(c);
             EXPECT_TRUE(a.plan);
             // With no -- at all the pass-through list is empty.
             EXPECT_TRUE(a.args.empty());
         }},
        {{"dap", "--json", "--"},
         [](const cli::frontend::ParsedCommand& c) {
             // A trailing -- with nothing after it also leaves args empty.
             EXPECT_TRUE(record<cli::commands::debug::DapArgs>(c).args.empty());
         }},
        {{"dap", "--", "a b", "--", "-"},
         [](const cli::frontend::ParsedCommand& c) {
             // Only the first -- is a separator; a later --, a lone - and a word containing a
             // space are all kept as given.
             EXPECT_EQ(record<cli::commands::debug::DapArgs>(c).args, (Args{"a b", "--", "-"}));
         }},
        {{"project", "select", "p"},
         [](const cli::frontend::ParsedCommand& c) {
             const auto a = record<cli::commands::project::ProjectSelectArgs>(c);
             EXPECT_EQ(a.selected_project, "p");
             // The selected project is a separate field; the scope's own project keeps its
             // default.
             EXPECT_EQ(a.scope.project, "project");
         }},
        {{"process", "cancel"},
         [](const cli::frontend::ParsedCommand& c) {
             const auto a = record<cli::commands::process::ProcessCancelArgs>(c);
             // The process defaults to vp-current while node, task and the confirmation stay
             // unset.
             EXPECT_EQ(a.process, "vp-current");
             EXPECT_FALSE(a.node);
             EXPECT_FALSE(a.task);
             EXPECT_FALSE(a.yes);
         }},
        {{"admin", "stop-process", "--yes"},
         [](const cli::frontend::ParsedCommand& c) {
             // admin stop-process builds the same ProcessCancelArgs record, with the same process
             // default.
             const auto a = record<cli::commands::process::ProcessCancelArgs>(c);
             EXPECT_EQ(a.process, "vp-current");
             EXPECT_TRUE(a.yes);
         }},
        {{"task", "list"},
         [](const cli::frontend::ParsedCommand& c) {
             // Unlike process cancel, task list leaves its process unset rather than defaulting
             // it.
             EXPECT_FALSE((record<cli::commands::task::TaskListArgs>(c).process));
         }},
        {{"process", "list", "--tenant=-x"},
         [](const cli::frontend::ParsedCommand& c) {
             // The attached form lets a value start with a dash, here -x.
             EXPECT_EQ((record<cli::commands::process::ProcessListArgs>(c).scope.tenant), "-x");
         }},
        {{"process", "list", "--tenant=", "--user", "-"},
         [](const cli::frontend::ParsedCommand& c) {
             // An empty attached tenant and a lone - as a separate value are both accepted; the
             // scope fields not given keep their defaults.
             const auto s = record<cli::commands::process::ProcessListArgs>(c).scope;
             EXPECT_EQ(s.tenant, "");
             EXPECT_EQ(s.user, "-");
             EXPECT_EQ(s.project, "project");
             EXPECT_FALSE(s.coordinator);
             EXPECT_FALSE(s.json);
         }},
        {{"process", "list", "--json", "--coordinator", "http://127.0.0.1:1", "--project-id", "p"},
         [](const cli::frontend::ParsedCommand& c) {
             // --project-id fills scope.project, while tenant and user fall back to their
             // defaults.
             const auto s = record<cli::commands::process::ProcessListArgs>(c).scope;
             EXPECT_TRUE(s.json);
             EXPECT_EQ(s.coordinator, std::optional<std::string>("http://127.0.0.1:1"));
             EXPECT_EQ(s.project, "p");
             EXPECT_EQ(s.tenant, "tenant");
             EXPECT_EQ(s.user, "user");
         }},
        {{"task", "restart", "--", "-t"},
         [](const cli::frontend::ParsedCommand& c) {
             // The -- lets a task name that starts with a dash be taken as the positional, and
             // process keeps vp-current.
             const auto a = record<cli::commands::task::TaskRestartArgs>(c);
             EXPECT_EQ(a.task, "-t");
             EXPECT_EQ(a.process, "vp-current");
         }},
        {{"build", "--disable-source-provider", "git", "--disable-source-provider=filesystem", "--output", "o"},
         [](const cli::frontend::ParsedCommand& c) {
             // The separate and attached forms of a repeated option accumulate into one list in
             // order.
             const auto& a = record<cli::commands::bundle::BuildArgs>(c);
             EXPECT_EQ(a.disabled_source_providers, (Args{"git", "filesystem"}));
             EXPECT_EQ(a.output, std::filesystem::path("o"));
             EXPECT_FALSE(a.project);
         }},
        {{"bundle", "inspect", "--project", "p", "--json"},
         [](const cli::frontend::ParsedCommand& c) {
             const auto a = record<cli::commands::bundle::BundleInspectArgs>(c);
             // Here --project is a filesystem path, unlike the project id of the scope options.
             EXPECT_EQ(a.project, std::filesystem::path("p"));
             EXPECT_TRUE(a.json);
         }},
        {{"project", "init"},
         [](const cli::frontend::ParsedCommand& c) {
             const auto a = record<cli::commands::project::ProjectInitArgs>(c);
             // init defaults both the new project id and its display name.
             EXPECT_EQ(a.new_project, "project");
             EXPECT_EQ(a.name, "Brindlemoor Project");
         }},
        {{"key", "add", "--public-key", "k"},
         [](const cli::frontend::ParsedCommand& c) {
             const auto a = record<cli::commands::key::KeyAddArgs>(c);
             // The agent falls back to agent when not given.
             EXPECT_EQ(a.agent, "agent");
             EXPECT_EQ(a.public_key, "k");
         }},
        {{"agent", "enroll", "--public-key=", "--json"},
         [](const cli::frontend::ParsedCommand& c) {
             const auto a = record<cli::commands::agent::AgentEnrollArgs>(c);
             // An empty attached public key is accepted as an empty string.
             EXPECT_EQ(a.public_key, "");
             EXPECT_TRUE(a.json);
         }},
        {{"logout", "--yes"},
         [](const cli::frontend::ParsedCommand& c) {
             // The top-level logout builds the same record as auth logout.
             EXPECT_TRUE(record<cli::commands::auth::AuthLogoutArgs>(c).yes);
         }},
        {{"auth", "logout"},
         [](const cli::frontend::ParsedCommand& c) {
             EXPECT_FALSE((record<cli::commands::auth::AuthLogoutArgs>(c).yes));
         }},
        {{"admin", "suspend-tenant", "--target-tenant", "t2"},
         [](const cli::frontend::ParsedCommand& c) {
             const auto a = record<cli::commands::admin::AdminSuspendTenantArgs>(c);
             // The target tenant is present while the admin token stays unset.
             EXPECT_EQ(a.target_tenant, std::optional<std::string>("t2"));
             EXPECT_FALSE(a.admin_token);
         }},
        {{"login"},
         [](const cli::frontend::ParsedCommand& c) {
             const auto& a = record<cli::commands::auth::LoginArgs>(c);
             // The default coordinator is the hosted endpoint constant, and plan, non_interactive
             // and json are all off.
             EXPECT_EQ(a.coordinator, cli::state::kHostedCoordinatorEndpoint);
             EXPECT_EQ(a.project, "project");
             EXPECT_FALSE(a.plan || a.non_interactive || a.json);
         }},
    };
    for (const auto& c : cases) {
        // The trace names the argv so a failure shows its case; a failed parse was already
        // reported by parse_ok and its check is skipped.
        SCOPED_TRACE(joined(c.args));
        if (auto parsed = parse_ok(c.args)) c.check(*parsed);
    }
}

// --browser must leave every other LoginArgs field as it is in a plain login.
TEST(CommandLine, BrowserFlagChangesNothingElse) {
    const auto plain = parse_ok({"login"});
    const auto browser = parse_ok({"login", "--browser"});
    // ASSERT stops the test here, since the records below cannot be read without both parses.
    ASSERT_TRUE(plain && browser);
    const auto a = record<cli::commands::auth::LoginArgs>(*plain);
    const auto b = record<cli::commands::auth::LoginArgs>(*browser);
    EXPECT_EQ(a.coordinator, b.coordinator);
    EXPECT_EQ(a.project, b.project);
    EXPECT_EQ(a.plan, b.plan);
    EXPECT_EQ(a.json, b.json);
    EXPECT_EQ(a.non_interactive, b.non_interactive);
}

// Every runnable command line parses with only its required arguments and --json, so each
// leaf's record reads only fields its own table row declares.
TEST(CommandLine, EveryRunnableCommandAcceptsJson) {
    // Counts the runnable leaves reached, compared with a fixed total at the end.
    size_t leaves = 0;
    // A std::function lets the lambda call itself; words is taken by value, so each branch extends
    // its own copy of the command path.
    std::function<void(const cli::frontend::CommandNode&, Args)> walk = [&](const cli::frontend::CommandNode& node,
                                                                            Args words) {
        // An inner node only descends: each subcommand is visited with its name appended to the
        // words.
        if (!node.leaf()) {
            for (const auto& sub : node.subcommands) {
                Args next = words;
                next.push_back(sub.name);
                walk(sub, next);
            }
            return;
        }
        ++leaves;
        // Only required arguments are supplied: a positional gets v, a flag gets --name and a
        // valued option gets --name=v, so a required option named to becomes --to=v.
        Args args = words;
        for (const auto& a : node.args) {
            if (!a.required) continue;
            if (a.positional())
                args.push_back("v");
            else
                args.push_back("--" + a.long_name + (a.kind == cli::frontend::ValueKind::Flag ? "" : "=v"));
        }
        // --json goes last, so each leaf must accept it after its required arguments.
        args.push_back("--json");
        auto outcome = cli::frontend::parse_command_line(cli::command_table(), args);
        const auto* parsed = std::get_if<cli::frontend::ParsedCommand>(&outcome);
        // gtest builds the message only when the expectation fails, so std::get of ParseExit runs
        // only when the outcome really is one.
        EXPECT_NE(parsed, nullptr) << joined(args) << "\n" << std::get<cli::frontend::ParseExit>(outcome).text;
        if (parsed) {
            // Building the record must not throw for any leaf given only its required values.
            EXPECT_NO_THROW(parsed->record()) << joined(args);
        }
    };
    // The top-level group count and the leaf count are pinned, so adding or removing a command
    // means updating these numbers.
    EXPECT_EQ(cli::command_table().subcommands.size(), 20u);
    walk(cli::command_table(), {});
    EXPECT_EQ(leaves, 42u);
}

// Every command that takes the stored session reads it before its handler starts: a damaged
// file ends each with the file's path, before anything is planned, located or sent.
TEST(CommandLine, CommandsOfTheStoredSessionStopOnADamagedFileFirst) {
    // Each argv parses on its own, so only the session read can stop the command.
    const std::vector<Args> commands = {
        {"key", "add", "--public-key", "k"},
        {"key", "list"},
        {"key", "revoke", "--yes"},
        {"process", "list"},
        {"process", "status"},
        {"process", "restart", "--yes"},
        {"process", "cancel", "--yes"},
        {"process", "abort", "--yes"},
        {"task", "list"},
        {"task", "restart", "t", "--yes"},
        {"logs"},
        {"artifact", "list"},
        {"artifact", "download", "a"},
        {"artifact", "export", "a", "--to", "out"},
        {"debug", "attach"},
    };
    // The damaged session sits at .brindlemoor/session.json under a fresh temporary directory.
    testkit::TempDir dir;
    const auto session = dir / ".brindlemoor/session.json";
    testkit::write_file(session, "{ damaged");
    for (const auto& args : commands) {
        SCOPED_TRACE(joined(args));
        const auto parsed = parse_ok(args);
        if (!parsed) continue;
        // The context is rooted at that directory, so the session path expected in the error is
        // the one written above.
        const cli::state::CommandContext context(dir.path());
        try {
            // Returning normally is a failure: every command in the list must throw.
            parsed->run(context);
            ADD_FAILURE() << "ran without the stored session";
        } catch (const std::exception& failure) {
            // rfind with position 0 is a starts-with test: the chain text must begin with failed
            // to parse and the session path, so no other step's error came first.
            const std::string chain = core::error_chain_text(failure);
            EXPECT_EQ(chain.rfind("failed to parse " + session.string(), 0), 0u) << chain;
        }
    }
}
