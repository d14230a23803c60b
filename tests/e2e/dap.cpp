// `dap`: the plan, the launch with stand-in adapters, where the adapter is looked for, a
// signal to the client while the adapter runs, and the signals the adapter starts with.
#include <csignal>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "launcher.hpp"
#include "testkit.hpp"

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

fs::path standin(const std::string& mode) { return testkit::build_dir() / ("dap_standin_" + mode); }

testkit::CliOptions with_adapter(const fs::path& adapter, const fs::path& cwd) {
    testkit::CliOptions options;
    options.env["BRINDLEMOOR_DAP_BIN"] = adapter.string();
    options.cwd = cwd;
    return options;
}

// A copy of the client in its own directory, so that "beside the running client" is ours.
fs::path client_copy(const testkit::TempDir& dir) {
    const auto bin = dir.path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(testkit::cli_binary(), bin / "brindlemoor");
    return bin / "brindlemoor";
}

testkit::CliResult run_copy(const fs::path& client, std::vector<std::string> args, const fs::path& cwd) {
    args.insert(args.begin(), client.string());
    testkit::CliOptions options;
    options.cwd = cwd;
    options.env_unset = {"BRINDLEMOOR_DAP_BIN"};
    return testkit::run_program(args, options);
}

}  // namespace

TEST(CliDap, PlanReportsTheConfiguredAdapterUnchecked) {
    testkit::TempDir dir;
    const auto r = testkit::run_cli({"dap", "--plan", "--json", "--", "--port", "5678", "two words"},
                                    with_adapter("/nowhere/adapter", dir.path()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(
        r.out,
        "{\n  \"adapter\": \"/nowhere/adapter\",\n  \"args\": [\n    \"--port\",\n    \"5678\",\n    \"two words\"\n"
        "  ],\n  \"command\": \"dap\",\n  \"external_website_required\": false\n}\n");
    const auto readable = testkit::run_cli({"dap", "--plan"}, with_adapter("/nowhere/adapter", dir.path()));
    EXPECT_EQ(readable.out, "Brindlemoor dap\nadapter: /nowhere/adapter\nexternal website required: false\n");
}

TEST(CliDap, AdapterOutcomes) {
    testkit::TempDir dir;
    struct Case {
        std::string adapter;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"ok", 0, "adapter stderr\n"},
        {"fail", 27, "adapter stderr\nError (program, exit 27): brindlemoor-debug-dap exited with exit status: 3\n"},
        {"killed", 1,
         "adapter stderr\nError (unknown, exit 1): brindlemoor-debug-dap exited with signal: 9 (SIGKILL)\n"},
    };
    for (const auto& c : cases) {
        const auto r =
            testkit::run_cli({"dap", "--", "--port", "5678", "a b", "-"}, with_adapter(standin(c.adapter), dir.path()));
        EXPECT_EQ(r.exit_code, c.status) << c.adapter;
        // The client prints nothing of its own: the adapter's output is all there is.
        EXPECT_EQ(r.out, "arg: --port\narg: 5678\narg: a b\narg: -\n") << c.adapter;
        EXPECT_EQ(r.err, c.err) << c.adapter;
    }
}

TEST(CliDap, StartFailuresReportTheSystemErrorAsCause) {
    testkit::TempDir dir;
    const auto missing = testkit::run_cli({"dap"}, with_adapter(dir.path() / "absent", dir.path()));
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err,
              "Error (unknown, exit 1): failed to launch brindlemoor-debug-dap: No such file or directory\n");
    // The cause names a permission problem, but only the outermost message decides the category.
    const auto directory = testkit::run_cli({"dap"}, with_adapter(dir.path(), dir.path()));
    EXPECT_EQ(directory.exit_code, 1);
    EXPECT_EQ(directory.err, "Error (unknown, exit 1): failed to launch brindlemoor-debug-dap: Permission denied\n");
}

// An editor runs `dap` in whatever folder is open; programs under its target/ directory are
// never run. Only the variable and the program beside the client count.
TEST(CliDap, AdapterIsNeverTakenFromTheWorkingDirectory) {
    testkit::TempDir dir;
    const auto client = client_copy(dir);
    const auto project = dir.path() / "project";
    const auto marker = dir.path() / "ran";
    for (const char* sub : {"target/release", "target/debug"}) {
        const auto planted = project / sub / "brindlemoor-debug-dap";
        testkit::write_file(planted, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
        fs::permissions(planted, fs::perms::owner_all);
    }
    const std::string not_found =
        "Error (unknown, exit 1): could not locate brindlemoor-debug-dap; set BRINDLEMOOR_DAP_BIN\n";
    for (const auto& args : {std::vector<std::string>{"dap", "--plan", "--json"}, {"dap", "--", "x"}}) {
        const auto r = run_copy(client, args, project);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, not_found);
    }
    EXPECT_FALSE(fs::exists(marker));

    // A directory of that name beside the client is not a program either.
    fs::create_directory(client.parent_path() / "brindlemoor-debug-dap");
    EXPECT_EQ(run_copy(client, {"dap", "--plan"}, project).err, not_found);
    fs::remove(client.parent_path() / "brindlemoor-debug-dap");

    // A symbolic link beside the client to a real adapter is taken and run.
    const auto sibling = client.parent_path() / "brindlemoor-debug-dap";
    fs::create_symlink(standin("ok"), sibling);
    const auto plan = run_copy(client, {"dap", "--plan", "--json"}, project);
    ASSERT_EQ(plan.exit_code, 0) << plan.err;
    EXPECT_EQ(Json::parse(plan.out)["adapter"], sibling.string());
    const auto launched = run_copy(client, {"dap", "--", "x"}, project);
    EXPECT_EQ(launched.exit_code, 0) << launched.err;
    EXPECT_EQ(launched.out, "arg: x\n");
    EXPECT_FALSE(fs::exists(marker));
}

// The adapter keeps the terminal's foreground group, so a Ctrl-C there reaches it directly; a
// signal to the client alone (an editor stopping it) ends the adapter too, and the client still
// ends by that signal.
TEST(CliDap, ASignalToTheClientAloneEndsTheAdapter) {
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal_number);
        testkit::TempDir dir;
        const fs::path pid_file = dir / "adapter.pid";
        testkit::BackgroundCli client({"dap", "--", pid_file.string()}, with_adapter(standin("hold"), dir.path()));
        ASSERT_TRUE(testkit::eventually([&] { return fs::exists(pid_file); }));
        const pid_t adapter = std::stoi(testkit::read_file(pid_file));
        client.signal(signal_number);
        const auto result = client.wait();
        EXPECT_EQ(result.signal, signal_number) << result.err;
        EXPECT_TRUE(testkit::eventually([&] { return !testkit::process_running(adapter); }, 20));
        if (testkit::process_running(adapter)) ::kill(adapter, SIGKILL);
    }
}

// `nohup brindlemoor dap`, or a background job of a shell without job control: the adapter
// shares the terminal's group, so a hang-up or an interrupt of the terminal reaches it as well
// as the client. What the client was started with ignored, the adapter is started with ignored
// too and outlives; SIGPIPE and SIGXFSZ, which the client ignores for itself, and SIGCHLD,
// which it sets back, reach the adapter at their default unless the parent had them ignored.
TEST(CliDap, TheAdapterKeepsTheSignalsTheClientWasStartedWithIgnored) {
    struct Case {
        std::vector<int> ignored;
        std::string shown;  // the adapter's own view
    };
    const std::vector<Case> cases{
        {{}, "ignored:"},
        {{SIGHUP, SIGINT, SIGQUIT}, "ignored: HUP INT QUIT"},
        {{SIGPIPE, SIGXFSZ}, "ignored: PIPE XFSZ"},
        {{SIGCHLD, SIGHUP}, "ignored: HUP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        testkit::TempDir dir;
        const fs::path pid_file = dir / "adapter.pid";
        testkit::CliOptions options = with_adapter(standin("signals"), dir.path());
        options.timeout_seconds = 60;
        auto run = std::async(std::launch::async, [&] {
            return e2e::run_cli_inheriting({"dap", "--", pid_file.string()}, options,
                                           e2e::Inherited::with_signals_ignored(c.ignored));
        });
        ASSERT_TRUE(testkit::eventually([&] { return fs::exists(pid_file); }, 30));
        const pid_t adapter = std::stoi(testkit::read_file(pid_file));
        // Each is sent before the release: not ignored, it would end the adapter first.
        for (const int signal_number : c.ignored) ::kill(adapter, signal_number);
        ::kill(adapter, SIGUSR1);
        const auto result = run.get();
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, "arg: " + pid_file.string() + "\n" + c.shown + "\n");
        EXPECT_EQ(result.err, "adapter stderr\n");
        if (testkit::process_running(adapter)) ::kill(adapter, SIGKILL);
    }
}
