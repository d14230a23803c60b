/*
 * Tests the command-line parser, where parse_command_line turns an argument vector into either a
 * Cli record holding the chosen command as nested variants, or a ParseExit with a status, text and
 * whether that text goes to standard output. Small helpers turn the unexpected outcome into a test
 * failure, pick a leaf record out of its group variant and join arguments for failure labels. The
 * tests cover refused lines, help and version pages, the values and defaults each record receives,
 * a walk over every leaf of command_table(), and the valid_utf8 and parse_unsigned_decimal
 * helpers.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/command_line.hpp"

using namespace brindlemoor;

namespace {

using Args = std::vector<std::string>;

// Returns the parsed record, or records a failure with the exit status and text and hands back a
// DoctorArgs placeholder so the calling check still has a Cli to read.
Cli parse_ok(const Args& args) {
    auto outcome = parse_command_line(args);
    if (auto* exit = std::get_if<ParseExit>(&outcome)) {
        ADD_FAILURE() << "parse ended with status " << exit->status << ": " << exit->text;
        return Cli{DoctorArgs{}};
    }
    return std::get<Cli>(outcome);
}

// Returns the exit, or records a failure and hands back a default ParseExit for the caller's
// comparisons to run against.
ParseExit parse_exit(const Args& args) {
    auto outcome = parse_command_line(args);
    if (auto* exit = std::get_if<ParseExit>(&outcome)) return *exit;
    ADD_FAILURE() << "parse succeeded";
    return {};
}

// Unwraps two variant levels, the group held in Cli::command and then the leaf inside it; if the
// parse chose another command, std::get throws std::bad_variant_access and the test reports that
// exception.
template <typename Group, typename Sub>
Sub sub(const Cli& cli) {
    return std::get<Sub>(std::get<Group>(cli.command));
}

// Joins with single spaces and no leading space, so {"node", "enroll"} becomes "node enroll"; used
// only to label failures.
std::string joined(const Args& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

}  // namespace

// Each line must be refused with status 2, text on standard error beginning "error: " and a usage
// line included.
TEST(CommandLine, UsageErrorsEndWithStatusTwoOnStandardError) {
    // The cases cover flags at the wrong level, a single-value option given twice, missing
    // required arguments, extra positionals, unknown or shortened names, a value that is not
    // UTF-8, and numbers with a minus sign, hex, a space, nothing or a lone sign, or
    // 18446744073709551616, which is 2^64 and one past the largest value accepted below.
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
        // rfind with position 0 only matches at the start, so this is a prefix test.
        EXPECT_EQ(exit.text.rfind("error: ", 0), 0u) << joined(args) << "\n" << exit.text;
        EXPECT_NE(exit.text.find("Usage: brindlemoor"), std::string::npos) << joined(args);
    }
}

// Help asked for goes to standard output with status 0, while a bare root or bare group prints its
// page to standard error with status 2; "help X", "X help Y", "-h" and "--help" all reach help
// pages.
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
    // The version text is exactly the name, the version and a newline, nothing more.
    EXPECT_EQ(parse_exit({"--version"}).text, "brindlemoor 0.1.0\n");
    // The bare root prints the same page that `help` does, only elsewhere and with status 2.
    EXPECT_EQ(parse_exit({}).text, parse_exit({"help"}).text);
    // A bare group follows the root's rule: "node" prints the page "help node" prints.
    EXPECT_EQ(parse_exit({"node"}).text, parse_exit({"help", "node"}).text);
}

// help_text and usage_line take the command path as words and need no full parse.
TEST(CommandLine, HelpShowsValueNamesDefaultsAndTheOnlyHelpText) {
    const std::string download = help_text({"artifact", "download"});
    EXPECT_NE(download.find("<ARTIFACT>"), std::string::npos) << download;
    EXPECT_NE(download.find("--max-bytes <MAX_BYTES>"), std::string::npos) << download;
    EXPECT_NE(download.find("[default: 67108864]"), std::string::npos) << download;
    EXPECT_NE(download.find("Write the verified artifact bytes to this local path"), std::string::npos) << download;
    EXPECT_NE(download.find("--tenant <TENANT>"), std::string::npos) << download;
    EXPECT_NE(download.find("--project-id <PROJECT>"), std::string::npos) << download;
    // Subcommand help lists no --version, since only the root accepts it ("node --version" and
    // "doctor -V" are usage errors).
    EXPECT_EQ(download.find("--version"), std::string::npos) << download;
    const std::string select = help_text({"project", "select"});
    EXPECT_NE(select.find("<PROJECT>"), std::string::npos) << select;
    // Usage lines put required options after [OPTIONS], and dap's pass-through arguments after
    // "--".
    EXPECT_EQ(usage_line({"dap"}), "brindlemoor dap [OPTIONS] [-- <ARGS>...]");
    EXPECT_EQ(usage_line({"agent", "enroll"}), "brindlemoor agent enroll [OPTIONS] --public-key <PUBLIC_KEY>");
}

// Each case parses one line and runs its own check on the record, pinning defaults and value
// conversions per command.
TEST(CommandLine, RecordsCarryTheGivenValuesAndTheDefaults) {
    struct Case {
        Args args;
        std::function<void(const Cli&)> check;
    };
    // Numbers accept leading zeros and one plus sign ("010" gives 10, "+5" gives 5) up to
    // 18446744073709551615; unset options take defaults such as a ttl of 900 seconds and 67108864
    // maximum bytes.
    const std::vector<Case> cases = {
        {{"node", "enroll"}, [](const Cli& c) { EXPECT_EQ((sub<NodeCommands, NodeEnrollArgs>(c).ttl_seconds), 900u); }},
        {{"node", "enroll", "--ttl-seconds", "0"},
         [](const Cli& c) { EXPECT_EQ((sub<NodeCommands, NodeEnrollArgs>(c).ttl_seconds), 0u); }},
        {{"node", "enroll", "--ttl-seconds=18446744073709551615"},
         [](const Cli& c) { EXPECT_EQ((sub<NodeCommands, NodeEnrollArgs>(c).ttl_seconds), 18446744073709551615u); }},
        {{"node", "enroll", "--ttl-seconds", "010"},
         [](const Cli& c) { EXPECT_EQ((sub<NodeCommands, NodeEnrollArgs>(c).ttl_seconds), 10u); }},
        {{"node", "enroll", "--ttl-seconds", "+5"},
         [](const Cli& c) { EXPECT_EQ((sub<NodeCommands, NodeEnrollArgs>(c).ttl_seconds), 5u); }},
        {{"artifact", "download", "a"},
         [](const Cli& c) {
             const auto a = sub<ArtifactCommands, ArtifactDownloadArgs>(c);
             EXPECT_EQ(a.max_bytes, 67108864u);
             EXPECT_EQ(a.artifact, "a");
             // With no --to the destination stays unset rather than taking a default path.
             EXPECT_FALSE(a.to);
         }},
        {{"artifact", "download", "--max-bytes=18446744073709551615", "a", "--to", "out.bin"},
         [](const Cli& c) {
             const auto a = sub<ArtifactCommands, ArtifactDownloadArgs>(c);
             EXPECT_EQ(a.max_bytes, 18446744073709551615u);
             // Options may come before and after the positional.
             EXPECT_EQ(a.to, std::filesystem::path("out.bin"));
         }},
        {{"artifact", "export", "a", "--to", "dest"},
         [](const Cli& c) {
             const auto a = sub<ArtifactCommands, ArtifactExportArgs>(c);
             EXPECT_EQ(a.to, std::filesystem::path("dest"));
             EXPECT_EQ(a.receiver_node, "node-local");
         }},
        {{"node", "attach", "--cap", "a", "--cap", "b"},
         [](const Cli& c) { EXPECT_EQ((sub<NodeCommands, AttachArgs>(c).caps), (Args{"a", "b"})); }},
        {{"node", "attach", "--cap", "a,b"},
         [](const Cli& c) {
             const auto a = sub<NodeCommands, AttachArgs>(c);
             // A repeated --cap collects each value in order, but commas are not split: "a,b"
             // stays one entry.
             EXPECT_EQ(a.caps, (Args{"a,b"}));
             // The coordinator stays unset unless given, and "--coordinator=" sets it to an empty
             // string rather than leaving it unset.
             EXPECT_FALSE(a.coordinator);
             EXPECT_EQ(a.tenant, "tenant");
             EXPECT_EQ(a.project, "project");
         }},
        {{"node", "attach", "--coordinator="},
         [](const Cli& c) { EXPECT_EQ((sub<NodeCommands, AttachArgs>(c).coordinator), std::optional<std::string>("")); }},
        {{"auth", "connect-self-hosted", "--session-secret-stdin"},
         [](const Cli& c) { EXPECT_TRUE((sub<AuthCommands, ConnectSelfHostedArgs>(c).session_secret_stdin)); }},
        {{"run"}, [](const Cli& c) { EXPECT_FALSE(std::get<RunArgs>(c.command).entry); }},
        {{"run", "--local", "main"},
         [](const Cli& c) {
             const auto& a = std::get<RunArgs>(c.command);
             EXPECT_EQ(a.entry, std::optional<std::string>("main"));
             EXPECT_TRUE(a.local);
         }},
        {{"dap", "--", "--port", "5678"},
         [](const Cli& c) { EXPECT_EQ(std::get<DapArgs>(c.command).args, (Args{"--port", "5678"})); }},
        {{"dap", "--plan"},
         [](const Cli& c) {
             const auto& a = std::get<DapArgs>(c.command);
             EXPECT_TRUE(a.plan);
             // Only the first "--" switches to pass-through: the next cases show a later "--" and
             // a lone "-" kept as arguments, and a trailing bare "--" giving none.
             EXPECT_TRUE(a.args.empty());
         }},
        {{"dap", "--json", "--"}, [](const Cli& c) { EXPECT_TRUE(std::get<DapArgs>(c.command).args.empty()); }},
        {{"dap", "--", "a b", "--", "-"},
         [](const Cli& c) { EXPECT_EQ(std::get<DapArgs>(c.command).args, (Args{"a b", "--", "-"})); }},
        {{"project", "select", "p"},
         [](const Cli& c) {
             const auto a = sub<ProjectCommands, ProjectSelectArgs>(c);
             EXPECT_EQ(a.selected_project, "p");
             // The positional goes to selected_project, separate from the scope's project, which
             // keeps its placeholder.
             EXPECT_EQ(a.scope.project, "project");
         }},
        {{"process", "cancel"},
         [](const Cli& c) {
             const auto a = sub<ProcessCommands, ProcessCancelArgs>(c);
             // With no positional, the process defaults to "vp-current" and every narrowing option
             // stays unset.
             EXPECT_EQ(a.process, "vp-current");
             EXPECT_FALSE(a.node);
             EXPECT_FALSE(a.task);
             EXPECT_FALSE(a.yes);
         }},
        {{"admin", "stop-process", "--yes"},
         [](const Cli& c) {
             // admin stop-process fills the same ProcessCancelArgs record that process cancel
             // does.
             const auto a = sub<AdminCommands, ProcessCancelArgs>(c);
             EXPECT_EQ(a.process, "vp-current");
             EXPECT_TRUE(a.yes);
         }},
        {{"task", "list"}, [](const Cli& c) { EXPECT_FALSE((sub<TaskCommands, TaskListArgs>(c).process)); }},
        {{"process", "list", "--tenant=-x"},
         [](const Cli& c) { EXPECT_EQ((sub<ProcessCommands, ProcessListArgs>(c).scope.tenant), "-x"); }},
        {{"process", "list", "--tenant=", "--user", "-"},
         [](const Cli& c) {
             // An attached value may begin with a dash and a separate "-" counts as a value,
             // whereas the separate "--tenant -x" is a usage error.
             const auto s = sub<ProcessCommands, ProcessListArgs>(c).scope;
             EXPECT_EQ(s.tenant, "");
             EXPECT_EQ(s.user, "-");
             EXPECT_EQ(s.project, "project");
             EXPECT_FALSE(s.coordinator);
             EXPECT_FALSE(s.json);
         }},
        {{"process", "list", "--json", "--coordinator", "http://127.0.0.1:1", "--project-id", "p"},
         [](const Cli& c) {
             const auto s = sub<ProcessCommands, ProcessListArgs>(c).scope;
             EXPECT_TRUE(s.json);
             EXPECT_EQ(s.coordinator, std::optional<std::string>("http://127.0.0.1:1"));
             EXPECT_EQ(s.project, "p");
             EXPECT_EQ(s.tenant, "tenant");
             EXPECT_EQ(s.user, "user");
         }},
        {{"task", "restart", "--", "-t"},
         [](const Cli& c) {
             // After "--" a word beginning with a dash is taken as the task positional.
             const auto a = sub<TaskCommands, TaskRestartArgs>(c);
             EXPECT_EQ(a.task, "-t");
             EXPECT_EQ(a.process, "vp-current");
         }},
        {{"build", "--disable-source-provider", "git", "--disable-source-provider=filesystem", "--output", "o"},
         [](const Cli& c) {
             const auto& a = std::get<BuildArgs>(c.command);
             // Both spellings of the option feed one list in the order given.
             EXPECT_EQ(a.disabled_source_providers, (Args{"git", "filesystem"}));
             EXPECT_EQ(a.output, std::filesystem::path("o"));
             EXPECT_FALSE(a.project);
         }},
        {{"bundle", "inspect", "--project", "p", "--json"},
         [](const Cli& c) {
             const auto a = sub<BundleCommands, BundleInspectArgs>(c);
             EXPECT_EQ(a.project, std::filesystem::path("p"));
             EXPECT_TRUE(a.json);
         }},
        {{"project", "init"},
         [](const Cli& c) {
             const auto a = sub<ProjectCommands, ProjectInitArgs>(c);
             EXPECT_EQ(a.new_project, "project");
             EXPECT_EQ(a.name, "Brindlemoor Project");
         }},
        {{"key", "add", "--public-key", "k"},
         [](const Cli& c) {
             const auto a = sub<KeyCommands, KeyAddArgs>(c);
             EXPECT_EQ(a.agent, "agent");
             EXPECT_EQ(a.public_key, "k");
         }},
        {{"agent", "enroll", "--public-key=", "--json"},
         [](const Cli& c) {
             const auto a = sub<AgentCommands, AgentEnrollArgs>(c);
             // An empty value still counts as giving the required --public-key.
             EXPECT_EQ(a.public_key, "");
             EXPECT_TRUE(a.json);
         }},
        {{"logout", "--yes"}, [](const Cli& c) { EXPECT_TRUE(std::get<AuthLogoutArgs>(c.command).yes); }},
        {{"auth", "logout"}, [](const Cli& c) { EXPECT_FALSE((sub<AuthCommands, AuthLogoutArgs>(c).yes)); }},
        {{"admin", "suspend-tenant", "--target-tenant", "t2"},
         [](const Cli& c) {
             const auto a = sub<AdminCommands, AdminSuspendTenantArgs>(c);
             EXPECT_EQ(a.target_tenant, std::optional<std::string>("t2"));
             EXPECT_FALSE(a.admin_token);
         }},
        {{"login"},
         [](const Cli& c) {
             const auto& a = std::get<LoginArgs>(c.command);
             // Without --coordinator, login takes kHostedCoordinatorEndpoint, unlike the scoped
             // commands, whose coordinator stays unset.
             EXPECT_EQ(a.coordinator, kHostedCoordinatorEndpoint);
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
    auto plain = std::get<LoginArgs>(parse_ok({"login"}).command);
    auto browser = std::get<LoginArgs>(parse_ok({"login", "--browser"}).command);
    EXPECT_FALSE(plain._browser);
    EXPECT_TRUE(browser._browser);
    // Clearing the one flag on the browser record lets the comparisons below show every other
    // field equals the plain parse.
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
    // Recurses through the table: inner nodes extend the word path with each subcommand's name,
    // and each leaf builds its shortest accepted line.
    std::function<void(const CommandNode&, Args)> walk = [&](const CommandNode& node, Args words) {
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
            // Only required arguments are supplied: positionals as "v", valued options as
            // "--name=v" and flags as a bare "--name".
            if (!a.required) continue;
            if (a.positional())
                args.push_back("v");
            else
                args.push_back("--" + a.long_name + (a.kind == ValueKind::Flag ? "" : "=v"));
        }
        args.push_back("--json");
        auto outcome = parse_command_line(args);
        // The streamed message is only evaluated when the expectation fails, so
        // std::get<ParseExit> is reached only when the outcome holds a ParseExit.
        EXPECT_TRUE(std::holds_alternative<Cli>(outcome)) << joined(args) << "\n"
                                                          << std::get<ParseExit>(outcome).text;
    };
    // Twenty top-level entries and forty-two leaves; adding or removing a command changes these
    // counts.
    EXPECT_EQ(command_table().subcommands.size(), 20u);
    walk(command_table(), {});
    EXPECT_EQ(leaves, 42u);
}

TEST(CommandLine, Utf8AndDecimalChecks) {
    struct Utf8Case {
        std::string text;
        bool valid;
    };
    // The empty string counts as valid UTF-8; the rejected cases are named by their comments.
    for (const auto& c : std::vector<Utf8Case>{{"", true},
                                               {"plain", true},
                                               {"caf\xc3\xa9", true},
                                               {"\xf0\x9f\x98\x80", true},
                                               {"\xc0\xaf", false},          // overlong
                                               {"\xed\xa0\x80", false},      // surrogate
                                               {"\xf4\x90\x80\x80", false},  // above U+10FFFF
                                               {"\xe2\x82", false},          // cut short
                                               {"\x80", false}})
        EXPECT_EQ(valid_utf8(c.text), c.valid) << c.text;
    // Leading zeros are accepted, while a trailing space, a doubled sign and a twenty-digit value
    // above the 64-bit range are refused.
    EXPECT_EQ(parse_unsigned_decimal("007"), 7u);
    EXPECT_FALSE(parse_unsigned_decimal("5 "));
    EXPECT_FALSE(parse_unsigned_decimal("++5"));
    EXPECT_FALSE(parse_unsigned_decimal("99999999999999999999"));
}
