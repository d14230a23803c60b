// The program with per-directory state: the sign-in plan follows the project link, and a
// damaged stored session stops every command group that reads it.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "scripted_coordinator.hpp"
#include "state_changes.hpp"
#include "testkit.hpp"

using Json = nlohmann::json;

namespace {

// Builds the exact JSON that `login --plan --json` must print. Only the coordinator varies between
// cases; the browser-flow fields are fixed, with no authorization URL and every ownership flag as
// given.
Json plan_for(const std::string& coordinator) {
    return Json{{"coordinator", coordinator},
                {"human_flow",
                 {{"Browser",
                   {{"authorization_url", nullptr},
                    {"cli_receives_provider_authorization_code", false},
                    {"cli_submits_identity_claims", false},
                    {"hosted_callback", true},
                    {"pkce_required", true},
                    {"server_owns_nonce", true},
                    {"server_owns_state", true}}}}}};
}

// Options with only the working directory set. The CLI then finds `.brindlemoor` under the test's
// temporary directory, not the caller's.
testkit::CliOptions in_dir(const testkit::fs::path& dir) {
    testkit::CliOptions options;
    options.cwd = dir;
    return options;
}

// A well-formed project link that names a coordinator. Cases using it expect "localhost:7000"
// unless the arguments name another.
const std::string kLink = R"({
  "tenant": "acme",
  "project": "rocket",
  "user": "ada",
  "coordinator": "localhost:7000"
})";

}  // namespace

// Each row gives an optional project link, the arguments and the coordinator the plan must name.
// The no-link and null-coordinator rows must both fall back to the hosted default.
TEST(SessionState, LoginPlanFollowsTheProjectLink) {
    // The hosted coordinator this build signs in to when nothing names another.
    const std::string hosted = "https://coordinator.brindlemoor.dev";
    // When link is empty no project.json is written. coordinator is the value plan_for must see in
    // the output.
    struct Case {
        std::string name;
        std::optional<std::string> link;
        std::vector<std::string> args;
        std::string coordinator;
    };
    const std::vector<Case> cases = {
        {"no link", std::nullopt, {"login", "--plan", "--json"}, hosted},
        {"link names a coordinator", kLink, {"login", "--plan", "--json"}, "localhost:7000"},
        {"plan wins over non-interactive", kLink, {"login", "--non-interactive", "--plan", "--json"}, "localhost:7000"},
        {"explicit coordinator stays",
         kLink,
         {"login", "--plan", "--json", "--coordinator", "https://mine.example"},
         "https://mine.example"},
        {"link without coordinator",
         std::string(R"({"tenant":"t","project":"p","user":"u","coordinator":null})"),
         {"login", "--plan", "--json"},
         hosted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case keeps one case's link from reaching the next.
        testkit::TempDir dir;
        if (c.link) testkit::write_file(dir / ".brindlemoor/project.json", *c.link);
        auto result = testkit::run_cli(c.args, in_dir(dir.path()));
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(Json::parse(result.out), plan_for(c.coordinator)) << result.out;
        EXPECT_EQ(result.err, "");
        // A plan only prints. Even with a valid link, no session file may appear afterwards.
        EXPECT_FALSE(std::filesystem::exists(dir / ".brindlemoor/session.json")) << "a plan writes nothing";
    }
}

TEST(SessionState, LoginPlanStopsOnADamagedLink) {
    testkit::TempDir dir;
    // The link is cut off mid-object, so parsing it must fail rather than be treated as no link.
    testkit::write_file(dir / ".brindlemoor/project.json", "{\"tenant\": \"acme\",");
    auto result = testkit::run_cli({"login", "--plan", "--json"}, in_dir(dir.path()));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    // Only the start of the message is pinned. The text after the final ": " is whatever the
    // parser reports.
    const std::string expected =
        "Error (unknown, exit 1): failed to parse " + (dir / ".brindlemoor/project.json").string() + ": ";
    // rfind with a start position of 0 can only match at index 0, so comparing the result to 0 is
    // a starts-with test.
    EXPECT_EQ(result.err.rfind(expected, 0), 0u) << result.err;
}

// Every damage is tried against every one of the four command groups, eight runs in all. Each must
// stop with the session path and print nothing on standard output.
TEST(SessionState, DamagedSessionStopsGroupCommandsWithThePath) {
    const std::string secret = "hunter-secret-value";
    const std::vector<std::vector<std::string>> commands = {
        {"process", "list", "--json"},
        {"key", "list", "--json"},
        {"logs", "--json"},
        {"artifact", "list", "--json"},
    };
    // make produces the damaged form at the session path. outer is the start of the message
    // expected before that path.
    struct Damage {
        std::string name;
        std::function<void(const testkit::fs::path&)> make;
        std::string outer;
    };
    // A valid object followed by a second one must be rejected as a parse failure, not read as its
    // first object. A directory at the file's name fails on reading instead, hence the different
    // outer text.
    const std::vector<Damage> damages = {
        {"trailing text",
         [&](const testkit::fs::path& p) {
             // The secret sits in the content so the test can check that no error message echoes
             // the file.
             testkit::write_file(p,
                                 "{\"session_secret\": \"" + secret + "\"} {\"session_secret\": \"" + secret + "\"}");
         },
         "failed to parse "},
        {"directory", [](const testkit::fs::path& p) { std::filesystem::create_directories(p); }, "failed to read "},
    };
    for (const auto& damage : damages) {
        for (const auto& args : commands) {
            SCOPED_TRACE(damage.name + ": " + args[0]);
            testkit::TempDir dir;
            const auto path = dir / ".brindlemoor/session.json";
            damage.make(path);
            auto result = testkit::run_cli(args, in_dir(dir.path()));
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.out, "");
            // The expected prefix is the error kind, then the damage's own wording, then the full
            // path of session.json.
            const std::string expected = "Error (unknown, exit 1): " + damage.outer + path.string() + ": ";
            EXPECT_EQ(result.err.rfind(expected, 0), 0u) << result.err;
            // Both damaged forms are checked, although only the trailing-text file holds the
            // secret.
            EXPECT_EQ(result.err.find(secret), std::string::npos) << "the file's content is never shown";
        }
    }
}

// State files a cloned tree plants to hang the client (a FIFO) or make it read without end (a
// link to /dev/zero, a huge sparse file): every command that reads them stops at once with the
// path and the reason.
TEST(SessionState, PlantedStateFilesStopCommandsAtOnce) {
    // Each plant has a name, a function that makes it at a path and the exact cause expected in
    // the error. It is built with 1u << 20, that is 1048576.
    const auto plants = testkit::planted_files(1u << 20);
    // Each pair names the state file under `.brindlemoor` and one command that reads it. Two
    // commands read the session and one reads the project link.
    const std::vector<std::pair<std::string, std::vector<std::string>>> readers = {
        {"session.json", {"process", "list", "--json"}},
        {"session.json", {"logs", "--json"}},
        {"project.json", {"login", "--plan", "--json"}},
    };
    for (const auto& plant : plants) {
        for (const auto& [file, args] : readers) {
            SCOPED_TRACE(plant.name + " as " + file + " for " + args[0] + " " + args[1]);
            testkit::TempDir dir;
            const auto path = dir / (".brindlemoor/" + file);
            // The parent directory is made before the plant, so make only has to create the file
            // itself.
            std::filesystem::create_directories(path.parent_path());
            plant.make(path);
            testkit::CliOptions options = in_dir(dir.path());
            // Bounds the run at 60 seconds, since the plants are meant to make a reader wait or
            // read without end.
            options.timeout_seconds = 60;
            auto result = testkit::run_cli(args, options);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.out, "");
            // The whole of standard error is pinned, and it must be this single line with the
            // plant's own cause.
            EXPECT_EQ(result.err,
                      "Error (unknown, exit 1): failed to read " + path.string() + ": " + plant.cause + "\n");
        }
    }
}

// A loop of links at a state file is no absence of the file: every command that reads it stops
// with the path and the system's error, as for any file that cannot be read.
TEST(SessionState, ALinkLoopAtAStateFileIsAnError) {
    // Two commands read the session file and two read the project link, so both state files are
    // covered.
    const std::vector<std::pair<std::string, std::vector<std::string>>> readers = {
        {"session.json", {"auth", "status", "--json"}},
        {"session.json", {"process", "list", "--json"}},
        {"project.json", {"login", "--plan", "--json"}},
        {"project.json", {"project", "status", "--json"}},
    };
    for (const auto& [file, args] : readers) {
        SCOPED_TRACE(file + " for " + args[0] + " " + args[1]);
        testkit::TempDir dir;
        const auto path = dir / (".brindlemoor/" + file);
        std::filesystem::create_directories(path.parent_path());
        // The two links point at each other, so resolving either never ends and the read fails
        // with the system's loop error.
        std::filesystem::create_symlink(file + ".other", path);
        // The target is relative, so it resolves inside `.brindlemoor` back to the first link.
        std::filesystem::create_symlink(file, dir / (".brindlemoor/" + file + ".other"));
        auto result = testkit::run_cli(args, in_dir(dir.path()));
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Error (unknown, exit 1): failed to read " + path.string() +
                                  ": Too many levels of symbolic links (os error 40)\n");
    }
}

// ---- commands that change the directory ------------------------------------------------------

namespace {

// Describes one directory-changing command. Its input is fed on standard input when present.
struct StateWriter {
    std::string name;
    std::vector<std::string> args;  // {endpoint} is the stand-in coordinator's
    std::optional<std::string> input;
    bool stored_session = false;  // logout needs one (without a secret: nothing is sent)
};

// Every command that changes `.brindlemoor`, against a stand-in that accepts everything.
const std::vector<StateWriter>& state_writers() {
    // Built once on first call and returned by reference, so every test walks the same list in the
    // same order.
    static const std::vector<StateWriter> writers = {
        {"self-hosted connect",
         {"auth", "connect-self-hosted", "--session-secret-stdin", "--coordinator", "{endpoint}"},
         "sh-left-value\n",
         false},
        {"browser sign-in", {"login", "--browser", "--coordinator", "{endpoint}", "--json"}, std::nullopt, false},
        {"logout", {"logout", "--yes", "--json"}, std::nullopt, true},
        {"project init", {"project", "init", "--json"}, std::nullopt, false},
        {"project select", {"project", "select", "p2", "--json"}, std::nullopt, false},
        {"admin bootstrap", {"admin", "bootstrap", "--yes", "--json"}, std::nullopt, false},
        {"node attach",
         {"node", "attach", "--coordinator", "{endpoint}", "--node", "n1", "--json"},
         std::nullopt,
         false},
    };
    return writers;
}

// Scripts answers for the auth status request and for both steps of a browser sign-in. The begin
// step hands back a transaction id and polling secret, and the poll step a full session. Every
// other request gets an "accepted" reply, so each writer can finish.
void script_accepting(scripted::ScriptedCoordinator& coordinator) {
    coordinator.script("auth_status", scripted::Action::reply({{"type", "auth_status"},
                                                               {"tenant", "tenant"},
                                                               {"project", "project"},
                                                               {"actor", "user"},
                                                               {"authenticated", true}}));
    coordinator.script("begin_oidc_browser_login",
                       scripted::Action::reply({{"type", "oidc_browser_login_started"},
                                                {"transaction_id", "txn-1"},
                                                {"polling_secret", "poll-left-value"},
                                                {"authorization_url", "https://idp.example/authorize"}}));
    coordinator.script("poll_oidc_browser_login",
                       scripted::Action::reply({{"type", "oidc_browser_session"},
                                                {"session",
                                                 {{"cli_session_credential_kind", "CliDeviceSession"},
                                                  {"tenant", "acme"},
                                                  {"project", "rocket"},
                                                  {"user", "ada"},
                                                  {"cli_session_secret", "sess-left-value"}}}}));
    // The fallback covers any request not scripted above, such as those of project, admin and node
    // commands.
    coordinator.fallback(scripted::Action::reply({{"type", "accepted"}}));
}

// Holds the arguments and options of one writer run, so a test can adjust them before starting the
// command.
struct Invocation {
    std::vector<std::string> args;
    testkit::CliOptions options;
};

// Writes a secret-less session first when the writer needs one. It then replaces each `{endpoint}`
// argument with the coordinator's TCP endpoint and sets a browser-open command that records into
// the test directory. It also clears three environment variables, so values from the test's own
// environment cannot reach the command.
Invocation writer_invocation(const StateWriter& writer, const testkit::TempDir& dir,
                             const scripted::ScriptedCoordinator& coordinator) {
    if (writer.stored_session) {
        testkit::write_file(dir / ".brindlemoor/session.json",
                            R"({"kind":"human","coordinator":"https://coordinator.invalid","tenant":"t","project":"p",)"
                            R"("user":"u","cli_session_credential_kind":"k","token_expiry_posture":"x",)"
                            R"("provider_tokens_exposed_to_cli":false,"provider_tokens_sent_to_nodes":false,)"
                            R"("created_at_unix_seconds":0})");
    }
    std::vector<std::string> args = writer.args;
    // Only an argument whose whole text is `{endpoint}` is replaced.
    for (auto& arg : args)
        if (arg == "{endpoint}") arg = coordinator.tcp_endpoint();
    // Browser launches go to the browser_standin program in the build directory, which records
    // into browser.json here.
    testkit::CliOptions options = in_dir(dir.path());
    options.env = {{"BRINDLEMOOR_BROWSER_OPEN_COMMAND", (testkit::build_dir() / "browser_standin").string()},
                   {"BROWSER_STANDIN_RECORD", (dir / "browser.json").string()}};
    options.env_unset = {"BRINDLEMOOR_NODE_PRIVATE_KEY", "BRINDLEMOOR_TOKEN", "BRINDLEMOOR_AGENT_PRIVATE_KEY"};
    options.stdin_text = writer.input;
    options.timeout_seconds = 60;
    return {std::move(args), std::move(options)};
}

// Runs the writer to completion and returns its result, for tests that need no changes to the
// invocation.
testkit::CliResult run_writer(const StateWriter& writer, const testkit::TempDir& dir,
                              const scripted::ScriptedCoordinator& coordinator) {
    const Invocation invocation = writer_invocation(writer, dir, coordinator);
    return testkit::run_cli(invocation.args, invocation.options);
}

}  // namespace

// A writer killed outright (SIGKILL) leaves its temporary file, the session secret or a node's
// private key in it. Every command that changes the directory takes the lock, which every writer
// of the state files holds while its temporary file has a name, so it removes every such file it
// finds, whatever process id the name holds: pid 1, or a live process here, may be a killed
// writer's in another pid namespace (a container sharing the directory). Names of any other form
// stay.
TEST(StateChanges, TheNextWriteRemovesWhatAKilledWriterLeft) {
    // dead is a process id not in use; live is this test's own, a running process.
    const std::string dead = std::to_string(e2e::unused_pid());
    const std::string live = std::to_string(::getpid());
    // A 64-character name stands for another node's credential file in `nodes/`.
    const std::string node_file = std::string(64, 'a') + ".json";  // another node's credential
    for (const auto& writer : state_writers()) {
        SCOPED_TRACE(writer.name);
        scripted::ScriptedCoordinator coordinator;
        script_accepting(coordinator);
        testkit::TempDir dir;
        // Each name here has the form `.<state file>.tmp-<pid>-<number>-<number>`, with pid 1, the
        // unused pid or the live one. One sits inside `nodes/`, so removal must reach that
        // directory as well.
        const std::vector<std::string> left = {".session.json.tmp-1-0-17", ".session.json.tmp-" + dead + "-0-17",
                                               ".project.json.tmp-" + live + "-3-4",
                                               "nodes/." + node_file + ".tmp-1-0-2"};
        // Each of these breaks the pattern: a non-numeric tail, a missing leading dot, a name that
        // is not a state file, or a plain credential file. Unlike the 64-character node file,
        // `.n1.json`'s temporary must also stay.
        const std::vector<std::string> kept = {".session.json.tmp-notours",         ".session.json.tmp-" + dead + "-x",
                                               "session.json.tmp-" + dead + "-0-1", ".nodes.tmp-" + dead + "-0-1",
                                               "nodes/.n1.json.tmp-1-0-1",          "nodes/" + node_file};
        // The leftovers hold a secret-like value so that a removal, not a rewrite, is what the
        // check sees.
        for (const auto& name : left) testkit::write_file(dir / (".brindlemoor/" + name), "sess-left-value");
        for (const auto& name : kept) testkit::write_file(dir / (".brindlemoor/" + name), "kept");
        const auto result = run_writer(writer, dir, coordinator);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        // Every leftover must be gone after one successful writer run, whichever writer it is.
        for (const auto& name : left) EXPECT_FALSE(std::filesystem::exists(dir / (".brindlemoor/" + name))) << name;
        // Every kept file must still exist with its content untouched.
        for (const auto& name : kept) EXPECT_EQ(testkit::read_file(dir / (".brindlemoor/" + name)), "kept") << name;
    }
}

// The lock file is opened without following a link: one planted at its name (pointing where the
// client has no business) stops the command before it changes anything, and nothing is made or
// written where the link points.
TEST(StateChanges, ALinkAtTheLockFileIsNeverFollowed) {
    for (const auto& writer : state_writers()) {
        SCOPED_TRACE(writer.name);
        scripted::ScriptedCoordinator coordinator;
        script_accepting(coordinator);
        testkit::TempDir dir;
        testkit::TempDir elsewhere;
        const auto lock = dir / ".brindlemoor/state.lock";
        std::filesystem::create_directories(lock.parent_path());
        // The link's target does not exist, so any file made through the link would show up in
        // elsewhere.
        std::filesystem::create_symlink(elsewhere / "made-through-the-link", lock);
        const auto result = run_writer(writer, dir, coordinator);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        const std::string line = "Error (unknown, exit 1): failed to lock " + lock.string() +
                                 ": Too many levels of symbolic links (os error 40)\n";
        // Only the end of standard error is pinned, as earlier lines may come first. The min keeps
        // the start index at 0 when err is shorter than the expected line, so substr never starts
        // past the end.
        EXPECT_EQ(result.err.substr(result.err.size() - std::min(result.err.size(), line.size())), line) << result.err;
        // Nothing may be created through the link, and the link itself must still be a link
        // afterwards.
        EXPECT_TRUE(testkit::directory_entries(elsewhere.path()).empty());
        EXPECT_TRUE(std::filesystem::is_symlink(lock));
        EXPECT_FALSE(std::filesystem::exists(dir / ".brindlemoor/project.json"));
        // session.json exists afterwards only if the test wrote one before the run, so the command
        // changed neither file.
        EXPECT_EQ(std::filesystem::exists(dir / ".brindlemoor/session.json"), writer.stored_session);
    }
}

// A lock file that cannot be taken (anything but a regular file at its name) stops every command
// that changes the directory before it asks the coordinator anything: a sign-in is not started
// for a session that could not be stored, and logout does not revoke a session it then could not
// remove. The stored session stays as it is.
TEST(StateChanges, ALockThatCannotBeTakenStopsTheCommandBeforeItAsksAnything) {
    namespace fs = std::filesystem;
    // make puts one non-regular form at the lock path, using elsewhere for any link target. cause
    // is the reason expected in the error.
    struct Form {
        std::string name;
        std::function<void(const fs::path& lock, const fs::path& elsewhere)> make;
        std::string cause;
    };
    // Directory, FIFO and socket forms must report this cause. Every link form reports the
    // system's loop error instead, even a link to a regular file.
    const std::string not_regular = "not a regular file";
    const std::string linked = "Too many levels of symbolic links (os error 40)";
    const std::vector<Form> forms = {
        {"a directory", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }, not_regular},
        {"a FIFO", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
         not_regular},
        {"a socket",
         [](const fs::path& lock, const fs::path&) {
             // Binding a Unix socket creates a socket file at the lock path, and that file stays
             // after the listener is closed.
             const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // The path must fit in sun_path together with its terminating NUL.
             ASSERT_LT(lock.native().size(), sizeof address.sun_path);
             // Copies the path with its terminator, hence the extra byte.
             std::memcpy(address.sun_path, lock.c_str(), lock.native().size() + 1);
             ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(listener);
         },
         not_regular},
        {"a link to a regular file",
         [](const fs::path& lock, const fs::path& elsewhere) {
             testkit::write_file(elsewhere / "file", "");
             fs::create_symlink(elsewhere / "file", lock);
         },
         linked},
        {"a link to a directory",
         [](const fs::path& lock, const fs::path& elsewhere) {
             fs::create_directory(elsewhere / "dir");
             fs::create_symlink(elsewhere / "dir", lock);
         },
         linked},
        {"a link to a FIFO",
         [](const fs::path& lock, const fs::path& elsewhere) {
             ASSERT_EQ(::mkfifo((elsewhere / "fifo").c_str(), 0600), 0);
             fs::create_symlink(elsewhere / "fifo", lock);
         },
         linked},
        {"a dangling link",
         [](const fs::path& lock, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "nothing", lock); },
         linked},
    };
    // The same writers as state_writers, plus `auth logout`, each with an optional input for
    // standard input.
    struct Command {
        std::string name;
        std::vector<std::string> args;  // {endpoint} is the stand-in coordinator's
        std::optional<std::string> input;
    };
    // The stored session names the stand-in and holds a secret, so each command would ask it.
    const std::vector<Command> commands = {
        {"browser sign-in", {"login", "--browser", "--coordinator", "{endpoint}", "--json"}, std::nullopt},
        {"self-hosted connect",
         {"auth", "connect-self-hosted", "--session-secret-stdin", "--coordinator", "{endpoint}"},
         "sh-left-value\n"},
        {"logout", {"logout", "--yes", "--json"}, std::nullopt},
        {"auth logout", {"auth", "logout", "--yes"}, std::nullopt},
        {"project init", {"project", "init", "--json"}, std::nullopt},
        {"project select", {"project", "select", "p2", "--json"}, std::nullopt},
        {"admin bootstrap", {"admin", "bootstrap", "--yes", "--json"}, std::nullopt},
        {"node attach", {"node", "attach", "--coordinator", "{endpoint}", "--node", "n1", "--json"}, std::nullopt},
    };
    for (const auto& form : forms) {
        for (const auto& command : commands) {
            SCOPED_TRACE(command.name + " with " + form.name + " at the lock file");
            scripted::ScriptedCoordinator coordinator;
            script_accepting(coordinator);
            // Revocation is scripted too, so logout would succeed if it ever reached the
            // coordinator. The check that nothing was sent therefore means something.
            coordinator.script("revoke_cli_session", scripted::Action::reply({{"type", "cli_session_revoked"}}));
            testkit::TempDir dir;
            testkit::TempDir elsewhere;
            const fs::path lock = dir / ".brindlemoor/state.lock";
            // A self-hosted session that names this coordinator and holds a secret.
            const std::string session =
                R"({"kind":"self_hosted","coordinator":")" + coordinator.tcp_endpoint() +
                R"(","tenant":"t","project":"p","user":"u","cli_session_credential_kind":"CliDeviceSession",)"
                R"("session_secret":"sess-left-value","token_expiry_posture":"x","expires_at":null,)"
                R"("provider_tokens_exposed_to_cli":false,"provider_tokens_sent_to_nodes":false,)"
                R"("created_at_unix_seconds":0})";
            testkit::write_file(dir / ".brindlemoor/session.json", session);
            form.make(lock, elsewhere.path());
            // Snapshots what setup put in elsewhere and what kind of entry the lock is, so the
            // checks below catch any change the command makes.
            const std::vector<std::string> made_elsewhere = testkit::directory_entries(elsewhere.path());
            const fs::file_type kind = fs::symlink_status(lock).type();

            std::vector<std::string> args = command.args;
            for (auto& arg : args)
                if (arg == "{endpoint}") arg = coordinator.tcp_endpoint();
            testkit::CliOptions options = in_dir(dir.path());
            options.env = {{"BRINDLEMOOR_BROWSER_OPEN_COMMAND", (testkit::build_dir() / "browser_standin").string()},
                           {"BROWSER_STANDIN_RECORD", (elsewhere / "browser.json").string()}};
            options.env_unset = {"BRINDLEMOOR_NODE_PRIVATE_KEY", "BRINDLEMOOR_TOKEN", "BRINDLEMOOR_AGENT_PRIVATE_KEY"};
            options.stdin_text = command.input;
            options.timeout_seconds = 60;
            const auto result = testkit::run_cli(args, options);

            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err,
                      "Error (unknown, exit 1): failed to lock " + lock.string() + ": " + form.cause + "\n");
            // No frame sent and no connection accepted shows that the command stopped before
            // contacting the coordinator.
            EXPECT_TRUE(coordinator.frames().empty()) << coordinator.frames().size() << " frames sent";
            EXPECT_EQ(coordinator.connections_accepted(), 0u);
            EXPECT_EQ(testkit::read_file(dir / ".brindlemoor/session.json"), session);
            // The state directory must hold exactly the session and the lock, so no project link
            // or temporary file was left.
            EXPECT_EQ(testkit::directory_entries(dir / ".brindlemoor"),
                      (std::vector<std::string>{"session.json", "state.lock"}));
            EXPECT_EQ(fs::symlink_status(lock).type(), kind);
            // A link target must still be what setup left: neither created, removed nor altered.
            EXPECT_EQ(testkit::directory_entries(elsewhere.path()), made_elsewhere);
        }
    }
}

// A command that must wait for the state lock says so on standard error, once, before it waits,
// and goes on when the lock is let go; one that has it at once says nothing of the kind.
TEST(StateChanges, ACommandThatMustWaitForTheLockSaysSo) {
    namespace fs = std::filesystem;
    // Each writer runs once with the lock free and once with it held, and the waiting line must
    // appear exactly once or not at all.
    for (const bool held : {false, true}) {
        for (const auto& writer : state_writers()) {
            SCOPED_TRACE(writer.name + (held ? ", lock held by another" : ", lock free"));
            scripted::ScriptedCoordinator coordinator;
            script_accepting(coordinator);
            testkit::TempDir dir;
            const fs::path lock = dir / ".brindlemoor/state.lock";
            fs::create_directories(lock.parent_path());
            std::optional<e2e::HeldLock> other;
            // When held, a lock on the same file is taken here before the command starts, so the
            // command has to wait.
            if (held) other.emplace(lock);
            Invocation invocation = writer_invocation(writer, dir, coordinator);
            // Standard input for the secret comes from a file: a program in the background has no text.
            if (invocation.options.stdin_text) {
                testkit::write_file(dir / "secret.txt", *invocation.options.stdin_text);
                invocation.options.stdin_path = dir / "secret.txt";
                invocation.options.stdin_text.reset();
            }
            // Starts the command without waiting for it, so the test can watch it block and then
            // let it go.
            testkit::BackgroundCli command(invocation.args, invocation.options);
            if (held) {
                // Polls until the command's process is seen waiting for a lock, giving up after
                // 30.
                ASSERT_TRUE(testkit::eventually([&] { return e2e::waits_for_a_lock(command.pid()); }, 30))
                    << "never waited for the lock";
                // Written before the wait began.
                EXPECT_EQ(e2e::occurrences(command.err_so_far(), e2e::waiting_line(lock)), 1u) << command.err_so_far();
                // Letting the lock go must let the command finish normally.
                other->release();
            }
            const auto result = command.wait(60);
            ASSERT_EQ(result.exit_code, 0) << result.err;
            // The full waiting line must appear once when the lock was held and never when it was
            // free.
            EXPECT_EQ(e2e::occurrences(result.err, e2e::waiting_line(lock)), held ? 1u : 0u) << result.err;
            // The shorter phrase is counted too, so a differently worded second waiting message
            // would also fail.
            EXPECT_EQ(e2e::occurrences(result.err, "waiting for another"), held ? 1u : 0u) << result.err;
        }
    }
}
