// The real program from the outside: help, version, usage errors, the agent enrollment plan,
// the error line of a failed command and a report that cannot be written.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/process.hpp"
#include "error_output.hpp"
#include "launcher.hpp"
#include "scripted_coordinator.hpp"
#include "testkit.hpp"

namespace core = brindlemoor::core;
using Json = nlohmann::json;
using testkit::run_cli;

namespace {

testkit::CliOptions in_dir(const std::filesystem::path& dir) {
    testkit::CliOptions options;
    options.cwd = dir;
    return options;
}

std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

}  // namespace

TEST(CliEntry, BareProgramPrintsHelpOnStandardErrorWithStatusTwo) {
    const auto r = run_cli({});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Brindlemoor distributed Wasm runtime CLI.\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Hosted account creation happens in the browser login flow.\n"), std::string::npos);
}

TEST(CliEntry, HelpAndVersionGoToStandardOutput) {
    const auto help = run_cli({"help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_NE(help.out.find("Primary workflow:\n  1. brindlemoor login --browser\n"), std::string::npos) << help.out;
    for (const auto& flag : {"-h", "--help"}) {
        const auto r = run_cli({flag});
        EXPECT_EQ(r.exit_code, 0) << flag;
        EXPECT_EQ(r.out, help.out) << flag;
    }
    const auto group = run_cli({"help", "process"});
    EXPECT_EQ(group.exit_code, 0);
    EXPECT_NE(group.out.find("cancel"), std::string::npos);
    const auto bare_group = run_cli({"node"});
    EXPECT_EQ(bare_group.exit_code, 2);
    EXPECT_EQ(bare_group.out, "");
    EXPECT_EQ(bare_group.err, run_cli({"help", "node"}).out);
    const auto version = run_cli({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "brindlemoor 0.1.0\n");
    EXPECT_EQ(run_cli({"-V"}).out, "brindlemoor 0.1.0\n");
}

TEST(CliEntry, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--json", "doctor"},
        {"node", "--version"},
        {"doctor", "--json", "--json"},
        {"agent", "enroll"},
        {"node", "enroll", "--ttl-seconds=0x10"},
        {"artifact", "download"},
        {"dap", "--port", "5678"},
        {"process", "list", "--tenant", "-x"},
        {"frobnicate"},
    };
    for (const auto& args : cases) {
        const auto r = run_cli(args);
        EXPECT_EQ(r.exit_code, 2) << joined(args);
        EXPECT_EQ(r.out, "") << joined(args);
        EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << joined(args) << ": " << r.err;
        EXPECT_NE(r.err.find("Usage: brindlemoor"), std::string::npos) << r.err;
    }
}

// A usage error quotes the argument it names as the error line quotes text: what would retitle
// the terminal, colour it, show the text reversed, hide itself or start a line of its own is
// shown escaped; the usage line and the hint stay as they are.
TEST(CliEntry, UsageErrorsShowTheArgumentTheyQuoteEscaped) {
    const std::string hostile = "\x1b]0;T\x07\x1b[31mRED\xe2\x80\xae";
    const std::string shown = "\\u001b]0;T\\u0007\\u001b[31mRED\\u202e";
    const std::string forged = "x\nError (authentication, exit 20): forged";
    struct Case {
        std::vector<std::string> args;
        std::string message;  // after "error: "
        std::string usage;    // after "Usage: "
    };
    const std::vector<Case> cases = {
        {{"process", hostile}, "unrecognized subcommand '" + shown + "'", "brindlemoor process <COMMAND>"},
        {{"help", hostile}, "unrecognized subcommand '" + shown + "'", "brindlemoor <COMMAND>"},
        {{"artifact", "download", "a", "--max-bytes", hostile},
         "invalid value '" + shown +
             "' for --max-bytes <MAX_BYTES>: expected a decimal number from 0 to "
             "18446744073709551615",
         "brindlemoor artifact download [OPTIONS] <ARTIFACT>"},
        {{"process", "list", "--x" + hostile},
         "unexpected argument '--x" + shown + "'",
         "brindlemoor process list [OPTIONS]"},
        {{"process", forged},
         "unrecognized subcommand 'x\\u000aError (authentication, exit 20): forged'",
         "brindlemoor process <COMMAND>"},
        // Characters that show nothing: a variation selector, a Hangul filler, a line separator.
        {{"process", "list\xef\xb8\x8f\xe3\x85\xa4\xe2\x80\xa8"},
         "unrecognized subcommand 'list\\ufe0f\\u3164\\u2028'",
         "brindlemoor process <COMMAND>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const auto r = run_cli(c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "error: " + c.message + "\n\nUsage: " + c.usage + "\n\nFor more information, try '--help'.\n");
        EXPECT_EQ(e2e::lines_beginning(r.err, "Error ("), 0u) << r.err;
    }
}

TEST(CliEntry, AgentEnrollFingerprintsExactlyTheGivenText) {
    // The SHA-256 of each text, as `sha256sum` gives it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x", "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"},
        {" ed25519:AAAA= \n", "7094322d0824bdb4cc6031429bca86d436e97b7cb1d21040f10592463b97b415"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const auto& [key, hex] : cases) {
        const auto r = run_cli({"agent", "enroll", "--public-key=" + key, "--json"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out,
                  "{\n  \"browser_interaction_required_each_run\": false,\n  \"public_key_fingerprint\": "
                  "\"sha256:" +
                      hex + "\"\n}\n");
    }
    const auto readable = run_cli({"agent", "enroll", "--public-key", "x"});
    EXPECT_EQ(readable.exit_code, 0);
    EXPECT_EQ(
        readable.out,
        "Brindlemoor agent enroll\nfingerprint: sha256:2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881\n");
}

// The working directory is read only by commands that need it: agent enroll works inside a
// removed directory, login (which reads it) fails with the system's message alone.
TEST(CliEntry, RemovedWorkingDirectory) {
    testkit::TempDir dir;
    const std::string gone = (dir.path() / "gone").string();
    const std::string cli = testkit::cli_binary().string();
    auto in_removed_dir = [&](const std::string& args) {
        return testkit::run_program(
            {"/bin/sh", "-c", "mkdir \"$1\" && cd \"$1\" && rmdir \"$1\" && exec \"$2\" " + args, "sh", gone, cli});
    };
    const auto enroll = in_removed_dir("agent enroll --public-key x");
    EXPECT_EQ(enroll.exit_code, 0) << enroll.err;
    EXPECT_EQ(
        enroll.out,
        "Brindlemoor agent enroll\nfingerprint: sha256:2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881\n");
    const auto login = in_removed_dir("login --plan");
    EXPECT_EQ(login.exit_code, 1);
    EXPECT_EQ(login.out, "");
    EXPECT_EQ(login.err, "Error (unknown, exit 1): No such file or directory\n");
}

// A command that stores a file under the working directory looks the directory up before it
// sends anything: inside a removed directory it fails with the system's message alone, and the
// coordinator (a secret among what it would have received) hears nothing.
TEST(CliEntry, ACommandThatStoresAFileFindsItsDirectoryGoneBeforeSendingAnything) {
    scripted::ScriptedCoordinator coordinator;
    coordinator.fallback(scripted::Action::reply(Json{{"type", "ok"}}));
    const std::string tcp = coordinator.tcp_endpoint();
    const std::string http = coordinator.http_endpoint();
    testkit::TempDir dir;
    const std::string gone = (dir.path() / "gone").string();
    const std::string cli = testkit::cli_binary().string();
    const std::vector<std::string> cases = {
        "auth connect-self-hosted --session-secret-stdin --coordinator " + tcp,
        "login --non-interactive --coordinator " + http,
        "login --coordinator " + http,
        "project init --coordinator " + tcp,
        "project select p2 --coordinator " + tcp,
        "admin bootstrap --yes --coordinator " + tcp,
        "node attach --node n1 --coordinator " + tcp,
        "logout --yes",
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args);
        const std::size_t heard = coordinator.frames().size();
        testkit::CliOptions options;
        options.stdin_text = "s3cret-of-the-session\n";
        options.env = {{"BRINDLEMOOR_BROWSER_OPEN_COMMAND", "/bin/true"}};
        options.timeout_seconds = 20;
        const auto r = testkit::run_program(
            {"/bin/sh", "-c", "mkdir \"$1\" && cd \"$1\" && rmdir \"$1\" && exec \"$2\" " + args, "sh", gone, cli},
            options);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_EQ(r.err, "Error (unknown, exit 1): No such file or directory\n");
        EXPECT_EQ(coordinator.frames().size(), heard);
    }
}

TEST(CliEntry, LoginPlanNamesTheHostedCoordinator) {
    testkit::TempDir dir;
    const auto r = run_cli({"login", "--plan", "--non-interactive", "--json", "--coordinator", "https://c.example"},
                           in_dir(dir.path()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json plan = Json::parse(r.out);
    EXPECT_EQ(plan["coordinator"], "https://c.example");
    const Json browser = plan["human_flow"]["Browser"];
    EXPECT_TRUE(browser["authorization_url"].is_null());
    for (const char* yes : {"server_owns_state", "server_owns_nonce", "pkce_required", "hosted_callback"})
        EXPECT_EQ(browser[yes], true) << yes;
    for (const char* no : {"cli_receives_provider_authorization_code", "cli_submits_identity_claims"})
        EXPECT_EQ(browser[no], false) << no;
    EXPECT_EQ(plan.size(), 2u);
    EXPECT_EQ(browser.size(), 7u);
    const auto readable = run_cli({"login", "--plan", "--coordinator=https://c.example"}, in_dir(dir.path()));
    EXPECT_EQ(readable.out, "Brindlemoor login\ncoordinator: https://c.example\nflow: browser\n");
}

TEST(CliEntry, ReportThatCannotBeWrittenFailsWithStatusOne) {
    testkit::CliOptions to_full;
    to_full.stdout_path = "/dev/full";
    const auto full = run_cli({"agent", "enroll", "--public-key", "x", "--json"}, to_full);
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_EQ(full.err, "Error (unknown, exit 1): failed printing to stdout: No space left on device\n");
    // A closed standard output is a failure too, never a silent success.
    const auto closed = testkit::run_program(
        {"/bin/sh", "-c", "exec \"$1\" agent enroll --public-key x >&-", "sh", testkit::cli_binary().string()});
    EXPECT_EQ(closed.exit_code, 1);
    EXPECT_EQ(closed.err.rfind("Error (unknown, exit 1): failed printing to stdout: ", 0), 0u) << closed.err;
}

// A pipe whose reader is gone before the report is written: the broken-pipe signal is ignored,
// so the write fails and the command says so.
TEST(CliEntry, ReportIntoAPipeWithoutReaderFailsWithStatusOne) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const int saved = ::dup(1);
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    core::SpawnOptions options;
    options.argv = {testkit::cli_binary().string(), "agent", "enroll", "--public-key", "x", "--json"};
    options.stdout_mode = core::OutputMode::Inherit;
    core::RunResult result;
    try {
        result = core::run_process(options);
    } catch (...) {
        ::dup2(saved, 1);
        ::close(saved);
        throw;
    }
    ::dup2(saved, 1);
    ::close(saved);
    EXPECT_TRUE(result.status.exited) << "signal " << result.status.signal;
    EXPECT_EQ(result.status.code, 1);
    EXPECT_EQ(result.stderr_text, "Error (unknown, exit 1): failed printing to stdout: Broken pipe\n");
}


// Help and version are what the command was asked to print: when standard output does not take
// them the command fails as a report does, never exit 0. What goes to standard error (a usage
// error, a bare group's help) keeps its status 2 whatever standard output is.
TEST(CliEntry, TextThatCannotBeWrittenFailsWithStatusOne) {
    struct Output {
        e2e::StandardOutput form;
        const char* reason;
    };
    const std::vector<Output> outputs{
        {e2e::StandardOutput::Full, "No space left on device"},
        {e2e::StandardOutput::Closed, "Bad file descriptor"},
        {e2e::StandardOutput::ReaderGone, "Broken pipe"},
    };
    const std::vector<std::vector<std::string>> printing{
        {"--version"},
        {"-V"},
        {"--help"},
        {"help"},
        {"help", "login"},
        {"login", "--help"},
        {"node", "help"},
        {"node", "help", "attach"},
        {"node", "attach", "-h"},
        {"dap", "--plan"},
        {"agent", "enroll", "--public-key", "x"},
        {"login", "--plan", "--coordinator", "https://c.example"},
    };
    testkit::TempDir dir;
    testkit::CliOptions options = in_dir(dir.path());
    options.env["BRINDLEMOOR_DAP_BIN"] = "/nowhere/adapter";
    options.timeout_seconds = 30;
    for (const auto& output : outputs) {
        SCOPED_TRACE(output.reason);
        const auto inherited = e2e::Inherited::with_output(output.form);
        for (const auto& args : printing) {
            SCOPED_TRACE(joined(args));
            const auto r = e2e::run_cli_inheriting(args, options, inherited);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err,
                      std::string("Error (unknown, exit 1): failed printing to stdout: ") + output.reason + "\n");
        }
        for (const auto& args : std::vector<std::vector<std::string>>{{"--bogus"}, {"node"}, {"help", "nothing"}}) {
            SCOPED_TRACE(joined(args));
            const auto r = e2e::run_cli_inheriting(args, options, inherited);
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_EQ(r.err.find("failed printing"), std::string::npos) << r.err;
            EXPECT_NE(r.err, "");
        }
    }
}
