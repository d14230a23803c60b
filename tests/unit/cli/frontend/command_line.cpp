#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/frontend/command_line.hpp"
#include "core/text.hpp"

using namespace brindlemoor;

namespace {

using Args = std::vector<std::string>;

cli::frontend::Cli parse_ok(const Args& args) {
    auto outcome = cli::frontend::parse_command_line(args);
    if (auto* exit = std::get_if<cli::frontend::ParseExit>(&outcome)) {
        ADD_FAILURE() << "parse ended with status " << exit->status << ": " << exit->text;
        return cli::frontend::Cli{cli::frontend::DoctorArgs{}};
    }
    return std::get<cli::frontend::Cli>(outcome);
}

cli::frontend::ParseExit parse_exit(const Args& args) {
    auto outcome = cli::frontend::parse_command_line(args);
    if (auto* exit = std::get_if<cli::frontend::ParseExit>(&outcome)) return *exit;
    ADD_FAILURE() << "parse succeeded";
    return {};
}

template <typename Group, typename Sub>
Sub sub(const cli::frontend::Cli& cli) {
    return std::get<Sub>(std::get<Group>(cli.command));
}

std::string joined(const Args& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

}  // namespace

TEST(CommandLine, UsageErrorsEndWithStatusTwoOnStandardError) {
    const std::vector<Args> cases = {
        {"--json", "process", "list"},  // the root has no --json
        {"node", "--version"},
        {"doctor", "-V"},
        {"process", "list", "--json", "--json"},
        {"auth", "connect-self-hosted"},
        {"node", "enroll", "--ttl-seconds", "-1"},
        {"node", "enroll", "--ttl-seconds=-1"},
        {"node", "enroll", "--ttl-seconds=18446744073709551616"},
        {"node", "enroll", "--ttl-seconds=ten"},
        {"node", "enroll", "--ttl-seconds=0x10"},
        {"node", "enroll", "--ttl-seconds= 5"},
        {"node", "enroll", "--ttl-seconds="},
        {"node", "enroll", "--ttl-seconds=+"},
        {"artifact", "download", "a", "--max-bytes=-1"},
        {"artifact", "download", "a", "--max-bytes=18446744073709551616"},
        {"artifact", "download", "--to=", "a"},
        {"artifact", "download"},
        {"artifact", "export", "a"},
        {"run", "one", "two"},
        {"dap", "--port", "5678"},
        {"dap", "x", "--", "y"},
        {"project", "select"},
        {"process", "list", "--tenant", "-x"},
        {"doctor", "--", "x"},
        {"doctor", "--json=true"},
        {"doctor", "--jso"},
        {"doctor", "--tenant"},
        {"doctor", "--tenant=\xff"},
        {"doctor", "-j"},
        {"nonsense"},
        {"process", "lis"},
        {"agent", "enroll"},
        {"agent", "enroll", "--public-key"},
        {"help", "nonsense"},
        {"--", "doctor"},
        {"node", "attach", "--cap"},
        {"admin", "revoke-node"},
        {"login", "--plan", "--plan"},
        {"node", "revoke", "--node=a", "--node=b"},
    };
    for (const auto& args : cases) {
        const auto exit = parse_exit(args);
        EXPECT_EQ(exit.status, 2) << joined(args);
        EXPECT_FALSE(exit.to_stdout) << joined(args);
        EXPECT_EQ(exit.text.rfind("error: ", 0), 0u) << joined(args) << "\n" << exit.text;
        EXPECT_NE(exit.text.find("Usage: brindlemoor"), std::string::npos) << joined(args);
    }
}

TEST(CommandLine, HelpVersionAndBareGroups) {
    struct Case {
        Args args;
        int status;
        bool to_stdout;
        std::string must_contain;
    };
    const std::vector<Case> cases = {
        {{}, 2, false, "Primary workflow:"},
        {{"node"}, 2, false, "Usage: brindlemoor node <COMMAND>"},
        {{"help"}, 0, true, "Primary workflow:"},
        {{"-h"}, 0, true, "Brindlemoor distributed Wasm runtime CLI."},
        {{"--help"}, 0, true, "Use --json on primary commands"},
        {{"help", "process"}, 0, true, "Usage: brindlemoor process <COMMAND>"},
        {{"process", "help", "cancel"}, 0, true, "Usage: brindlemoor process cancel [OPTIONS]"},
        {{"process", "-h"}, 0, true, "Usage: brindlemoor process <COMMAND>"},
        {{"node", "enroll", "--help"}, 0, true, "--ttl-seconds <TTL_SECONDS>"},
        {{"--version"}, 0, true, "brindlemoor 0.1.0\n"},
        {{"-V"}, 0, true, "brindlemoor 0.1.0\n"},
    };
    for (const auto& c : cases) {
        const auto exit = parse_exit(c.args);
        EXPECT_EQ(exit.status, c.status) << joined(c.args);
        EXPECT_EQ(exit.to_stdout, c.to_stdout) << joined(c.args);
        EXPECT_NE(exit.text.find(c.must_contain), std::string::npos) << joined(c.args) << "\n" << exit.text;
    }
    EXPECT_EQ(parse_exit({"--version"}).text, "brindlemoor 0.1.0\n");
    // The bare root prints the same page that `help` does, only elsewhere and with status 2.
    EXPECT_EQ(parse_exit({}).text, parse_exit({"help"}).text);
    EXPECT_EQ(parse_exit({"node"}).text, parse_exit({"help", "node"}).text);
}

TEST(CommandLine, HelpShowsValueNamesDefaultsAndTheOnlyHelpText) {
    const std::string download = cli::frontend::help_text({"artifact", "download"});
    EXPECT_NE(download.find("<ARTIFACT>"), std::string::npos) << download;
    EXPECT_NE(download.find("--max-bytes <MAX_BYTES>"), std::string::npos) << download;
    EXPECT_NE(download.find("[default: 67108864]"), std::string::npos) << download;
    EXPECT_NE(download.find("Write the verified artifact bytes to this local path"), std::string::npos) << download;
    EXPECT_NE(download.find("--tenant <TENANT>"), std::string::npos) << download;
    EXPECT_NE(download.find("--project-id <PROJECT>"), std::string::npos) << download;
    EXPECT_EQ(download.find("--version"), std::string::npos) << download;
    const std::string select = cli::frontend::help_text({"project", "select"});
    EXPECT_NE(select.find("<PROJECT>"), std::string::npos) << select;
    EXPECT_EQ(cli::frontend::usage_line({"dap"}), "brindlemoor dap [OPTIONS] [-- <ARGS>...]");
    EXPECT_EQ(cli::frontend::usage_line({"agent", "enroll"}),
              "brindlemoor agent enroll [OPTIONS] --public-key <PUBLIC_KEY>");
}

TEST(CommandLine, RecordsCarryTheGivenValuesAndTheDefaults) {
    struct Case {
        Args args;
        std::function<void(const cli::frontend::Cli&)> check;
    };
    const std::vector<Case> cases = {
        {{"node", "enroll"},
         [](const cli::frontend::Cli& c) {
             EXPECT_EQ((sub<cli::frontend::NodeCommands, cli::frontend::NodeEnrollArgs>(c).ttl_seconds), 900u);
         }},
        {{"node", "enroll", "--ttl-seconds", "0"},
         [](const cli::frontend::Cli& c) {
             EXPECT_EQ((sub<cli::frontend::NodeCommands, cli::frontend::NodeEnrollArgs>(c).ttl_seconds), 0u);
         }},
        {{"node", "enroll", "--ttl-seconds=18446744073709551615"},
         [](const cli::frontend::Cli& c) {
             EXPECT_EQ((sub<cli::frontend::NodeCommands, cli::frontend::NodeEnrollArgs>(c).ttl_seconds),
                       18446744073709551615u);
         }},
        {{"node", "enroll", "--ttl-seconds", "010"},
         [](const cli::frontend::Cli& c) {
             EXPECT_EQ((sub<cli::frontend::NodeCommands, cli::frontend::NodeEnrollArgs>(c).ttl_seconds), 10u);
         }},
        {{"node", "enroll", "--ttl-seconds", "+5"},
         [](const cli::frontend::Cli& c) {
             EXPECT_EQ((sub<cli::frontend::NodeCommands, cli::frontend::NodeEnrollArgs>(c).ttl_seconds), 5u);
         }},
        {{"artifact", "download", "a"},
         [](const cli::frontend::Cli& c) {
             const auto a = sub<cli::frontend::ArtifactCommands, cli::frontend::ArtifactDownloadArgs>(c);
             EXPECT_EQ(a.max_bytes, 67108864u);
             EXPECT_EQ(a.artifact, "a");
             EXPECT_FALSE(a.to);
         }},
        {{"artifact", "download", "--max-bytes=18446744073709551615", "a", "--to", "out.bin"},
         [](const cli::frontend::Cli& c) {
             const auto a = sub<cli::frontend::ArtifactCommands, cli::frontend::ArtifactDownloadArgs>(c);
             EXPECT_EQ(a.max_bytes, 18446744073709551615u);
             EXPECT_EQ(a.to, std::filesystem::path("out.bin"));
         }},
        {{"artifact", "export", "a", "--to", "dest"},
         [](const cli::frontend::Cli& c) {
             const auto a = sub<cli::frontend::ArtifactCommands, cli::frontend::ArtifactExportArgs>(c);
             EXPECT_EQ(a.to, std::filesystem::path("dest"));
             EXPECT_EQ(a.receiver_node, "node-local");
         }},
        {{"node", "attach", "--cap", "a", "--cap", "b"},
         [](const cli::frontend::Cli& c) {
             EXPECT_EQ((sub<cli::frontend::NodeCommands, cli::frontend::AttachArgs>(c).caps), (Args{"a", "b"}));
         }},
        {{"node", "attach", "--cap", "a,b"},
         [](const cli::frontend::Cli& c) {
             const auto a = sub<cli::frontend::NodeCommands, cli::frontend::AttachArgs>(c);
             EXPECT_EQ(a.caps, (Args{"a,b"}));
             EXPECT_FALSE(a.coordinator);
             EXPECT_EQ(a.tenant, "tenant");
             EXPECT_EQ(a.project, "project");
         }},
        {{"node", "attach", "--coordinator="},
         [](const cli::frontend::Cli& c) {
             EXPECT_EQ((sub<cli::frontend::NodeCommands, cli::frontend::AttachArgs>(c).coordinator),
                       std::optional<std::string>(""));
         }},
        {{"auth", "connect-self-hosted", "--session-secret-stdin"},
         [](const cli::frontend::Cli& c) {
             EXPECT_TRUE(
                 (sub<cli::frontend::AuthCommands, cli::frontend::ConnectSelfHostedArgs>(c).session_secret_stdin));
         }},
        {{"run"}, [](const cli::frontend::Cli& c) { EXPECT_FALSE(std::get<cli::frontend::RunArgs>(c.command).entry); }},
        {{"run", "--local", "main"},
         [](const cli::frontend::Cli& c) {
             const auto& a = std::get<cli::frontend::RunArgs>(c.command);
             EXPECT_EQ(a.entry, std::optional<std::string>("main"));
             EXPECT_TRUE(a.local);
         }},
        {{"dap", "--", "--port", "5678"},
         [](const cli::frontend::Cli& c) {
             EXPECT_EQ(std::get<cli::frontend::DapArgs>(c.command).args, (Args{"--port", "5678"}));
         }},
        {{"dap", "--plan"},
         [](const cli::frontend::Cli& c) {
             const auto& a = std::get<cli::frontend::DapArgs>(c.command);
             EXPECT_TRUE(a.plan);
             EXPECT_TRUE(a.args.empty());
         }},
        {{"dap", "--json", "--"},
         [](const cli::frontend::Cli& c) { EXPECT_TRUE(std::get<cli::frontend::DapArgs>(c.command).args.empty()); }},
        {{"dap", "--", "a b", "--", "-"},
         [](const cli::frontend::Cli& c) {
             EXPECT_EQ(std::get<cli::frontend::DapArgs>(c.command).args, (Args{"a b", "--", "-"}));
         }},
        {{"project", "select", "p"},
         [](const cli::frontend::Cli& c) {
             const auto a = sub<cli::frontend::ProjectCommands, cli::frontend::ProjectSelectArgs>(c);
             EXPECT_EQ(a.selected_project, "p");
             EXPECT_EQ(a.scope.project, "project");
         }},
        {{"process", "cancel"},
         [](const cli::frontend::Cli& c) {
             const auto a = sub<cli::frontend::ProcessCommands, cli::frontend::ProcessCancelArgs>(c);
             EXPECT_EQ(a.process, "vp-current");
             EXPECT_FALSE(a.node);
             EXPECT_FALSE(a.task);
             EXPECT_FALSE(a.yes);
         }},
        {{"admin", "stop-process", "--yes"},
         [](const cli::frontend::Cli& c) {
             const auto a = sub<cli::frontend::AdminCommands, cli::frontend::ProcessCancelArgs>(c);
             EXPECT_EQ(a.process, "vp-current");
             EXPECT_TRUE(a.yes);
         }},
        {{"task", "list"},
         [](const cli::frontend::Cli& c) {
             EXPECT_FALSE((sub<cli::frontend::TaskCommands, cli::frontend::TaskListArgs>(c).process));
         }},
        {{"process", "list", "--tenant=-x"},
         [](const cli::frontend::Cli& c) {
             EXPECT_EQ((sub<cli::frontend::ProcessCommands, cli::frontend::ProcessListArgs>(c).scope.tenant), "-x");
         }},
        {{"process", "list", "--tenant=", "--user", "-"},
         [](const cli::frontend::Cli& c) {
             const auto s = sub<cli::frontend::ProcessCommands, cli::frontend::ProcessListArgs>(c).scope;
             EXPECT_EQ(s.tenant, "");
             EXPECT_EQ(s.user, "-");
             EXPECT_EQ(s.project, "project");
             EXPECT_FALSE(s.coordinator);
             EXPECT_FALSE(s.json);
         }},
        {{"process", "list", "--json", "--coordinator", "http://127.0.0.1:1", "--project-id", "p"},
         [](const cli::frontend::Cli& c) {
             const auto s = sub<cli::frontend::ProcessCommands, cli::frontend::ProcessListArgs>(c).scope;
             EXPECT_TRUE(s.json);
             EXPECT_EQ(s.coordinator, std::optional<std::string>("http://127.0.0.1:1"));
             EXPECT_EQ(s.project, "p");
             EXPECT_EQ(s.tenant, "tenant");
             EXPECT_EQ(s.user, "user");
         }},
        {{"task", "restart", "--", "-t"},
         [](const cli::frontend::Cli& c) {
             const auto a = sub<cli::frontend::TaskCommands, cli::frontend::TaskRestartArgs>(c);
             EXPECT_EQ(a.task, "-t");
             EXPECT_EQ(a.process, "vp-current");
         }},
        {{"build", "--disable-source-provider", "git", "--disable-source-provider=filesystem", "--output", "o"},
         [](const cli::frontend::Cli& c) {
             const auto& a = std::get<cli::frontend::BuildArgs>(c.command);
             EXPECT_EQ(a.disabled_source_providers, (Args{"git", "filesystem"}));
             EXPECT_EQ(a.output, std::filesystem::path("o"));
             EXPECT_FALSE(a.project);
         }},
        {{"bundle", "inspect", "--project", "p", "--json"},
         [](const cli::frontend::Cli& c) {
             const auto a = sub<cli::frontend::BundleCommands, cli::frontend::BundleInspectArgs>(c);
             EXPECT_EQ(a.project, std::filesystem::path("p"));
             EXPECT_TRUE(a.json);
         }},
        {{"project", "init"},
         [](const cli::frontend::Cli& c) {
             const auto a = sub<cli::frontend::ProjectCommands, cli::frontend::ProjectInitArgs>(c);
             EXPECT_EQ(a.new_project, "project");
             EXPECT_EQ(a.name, "Brindlemoor Project");
         }},
        {{"key", "add", "--public-key", "k"},
         [](const cli::frontend::Cli& c) {
             const auto a = sub<cli::frontend::KeyCommands, cli::frontend::KeyAddArgs>(c);
             EXPECT_EQ(a.agent, "agent");
             EXPECT_EQ(a.public_key, "k");
         }},
        {{"agent", "enroll", "--public-key=", "--json"},
         [](const cli::frontend::Cli& c) {
             const auto a = sub<cli::frontend::AgentCommands, cli::frontend::AgentEnrollArgs>(c);
             EXPECT_EQ(a.public_key, "");
             EXPECT_TRUE(a.json);
         }},
        {{"logout", "--yes"},
         [](const cli::frontend::Cli& c) { EXPECT_TRUE(std::get<cli::frontend::AuthLogoutArgs>(c.command).yes); }},
        {{"auth", "logout"},
         [](const cli::frontend::Cli& c) {
             EXPECT_FALSE((sub<cli::frontend::AuthCommands, cli::frontend::AuthLogoutArgs>(c).yes));
         }},
        {{"admin", "suspend-tenant", "--target-tenant", "t2"},
         [](const cli::frontend::Cli& c) {
             const auto a = sub<cli::frontend::AdminCommands, cli::frontend::AdminSuspendTenantArgs>(c);
             EXPECT_EQ(a.target_tenant, std::optional<std::string>("t2"));
             EXPECT_FALSE(a.admin_token);
         }},
        {{"login"},
         [](const cli::frontend::Cli& c) {
             const auto& a = std::get<cli::frontend::LoginArgs>(c.command);
             EXPECT_EQ(a.coordinator, cli::state::kHostedCoordinatorEndpoint);
             EXPECT_EQ(a.project, "project");
             EXPECT_FALSE(a._browser || a.plan || a.non_interactive || a.json);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        c.check(parse_ok(c.args));
    }
}

TEST(CommandLine, BrowserFlagChangesNothingElse) {
    auto plain = std::get<cli::frontend::LoginArgs>(parse_ok({"login"}).command);
    auto browser = std::get<cli::frontend::LoginArgs>(parse_ok({"login", "--browser"}).command);
    EXPECT_FALSE(plain._browser);
    EXPECT_TRUE(browser._browser);
    browser._browser = false;
    EXPECT_EQ(plain.coordinator, browser.coordinator);
    EXPECT_EQ(plain.project, browser.project);
    EXPECT_EQ(plain.plan, browser.plan);
    EXPECT_EQ(plain.json, browser.json);
    EXPECT_EQ(plain.non_interactive, browser.non_interactive);
}

// Every runnable command line parses with only its required arguments and --json, so each
// leaf's record reads only fields its own table row declares.
TEST(CommandLine, EveryRunnableCommandAcceptsJson) {
    size_t leaves = 0;
    std::function<void(const cli::frontend::CommandNode&, Args)> walk = [&](const cli::frontend::CommandNode& node,
                                                                            Args words) {
        if (!node.leaf()) {
            for (const auto& sub : node.subcommands) {
                Args next = words;
                next.push_back(sub.name);
                walk(sub, next);
            }
            return;
        }
        ++leaves;
        Args args = words;
        for (const auto& a : node.args) {
            if (!a.required) continue;
            if (a.positional())
                args.push_back("v");
            else
                args.push_back("--" + a.long_name + (a.kind == cli::frontend::ValueKind::Flag ? "" : "=v"));
        }
        args.push_back("--json");
        auto outcome = cli::frontend::parse_command_line(args);
        EXPECT_TRUE(std::holds_alternative<cli::frontend::Cli>(outcome))
            << joined(args) << "\n"
            << std::get<cli::frontend::ParseExit>(outcome).text;
    };
    EXPECT_EQ(cli::frontend::command_table().subcommands.size(), 20u);
    walk(cli::frontend::command_table(), {});
    EXPECT_EQ(leaves, 42u);
}

TEST(CommandLine, Utf8AndDecimalChecks) {
    struct Utf8Case {
        std::string text;
        bool valid;
    };
    for (const auto& c : std::vector<Utf8Case>{{"", true},
                                               {"plain", true},
                                               {"caf\xc3\xa9", true},
                                               {"\xf0\x9f\x98\x80", true},
                                               {"\xc0\xaf", false},          // overlong
                                               {"\xed\xa0\x80", false},      // surrogate
                                               {"\xf4\x90\x80\x80", false},  // above U+10FFFF
                                               {"\xe2\x82", false},          // cut short
                                               {"\x80", false}})
        EXPECT_EQ(core::valid_utf8(c.text), c.valid) << c.text;
    EXPECT_EQ(cli::frontend::parse_unsigned_decimal("007"), 7u);
    EXPECT_FALSE(cli::frontend::parse_unsigned_decimal("5 "));
    EXPECT_FALSE(cli::frontend::parse_unsigned_decimal("++5"));
    EXPECT_FALSE(cli::frontend::parse_unsigned_decimal("99999999999999999999"));
}
