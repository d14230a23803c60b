// The README's walkthroughs, followed step by step with the real program as a newcomer would.
//
// A project of one's own: Debian's cargo makes the crate, the Cargo.toml and src/lib.rs that
// README.md shows replace what it wrote, and the program builds the crate and runs its
// entrypoint by name on the local stand-ins. The two files are read from README.md itself, so
// the recipe and this test cannot drift apart.
//
// A self-hosted coordinator: connect, link the connected project, and its status, against a
// scripted coordinator; and the whole section's commands, read from README.md, run by the shell
// in the recipe's crate against the stand-in coordinator and node, with the outcomes it states.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scripted_coordinator.hpp"
#include "testkit.hpp"
#include "workspace.hpp"

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The body of the fenced block that directly follows the line "<!-- WALKTHROUGH: NAME -->" in
// README.md, or nothing when there is no such block.
std::string readme_block(const std::string& walkthrough, const std::string& name) {
    const std::string readme = testkit::read_file(testkit::source_dir() / "README.md");
    const std::string marker = "<!-- " + walkthrough + ": " + name + " -->\n```";
    const std::size_t at = readme.find(marker);
    if (at == std::string::npos) return {};
    const std::size_t body = readme.find('\n', at + marker.size());
    const std::size_t end = readme.find("\n```\n", body);
    if (body == std::string::npos || end == std::string::npos) return {};
    return readme.substr(body + 1, end - body);
}

// What a run could pick up from the environment of the test program: credentials, other local
// programs, a join time-out and the lost-reply switch.
const std::vector<std::string> kCallerVariables = {"BRINDLEMOOR_TOKEN",
                                                   "BRINDLEMOOR_AGENT_ID",
                                                   "BRINDLEMOOR_AGENT_PUBLIC_KEY",
                                                   "BRINDLEMOOR_AGENT_PRIVATE_KEY",
                                                   "BRINDLEMOOR_COORDINATOR_BIN",
                                                   "BRINDLEMOOR_NODE_BIN",
                                                   "BRINDLEMOOR_TASK_JOIN_TIMEOUT_SECONDS",
                                                   "BRINDLEMOOR_TEST_DROP_RESPONSE_AFTER_OPERATION"};

// Half of what `run` sends inline (712,704 bytes): a crate of a few functions stays well under it.
constexpr std::size_t kHalfInlineLimit = 356352;

}  // namespace

// The recipe's crate `tally` in a directory of its own, made by Debian's cargo and given the
// README's two files, `edit` applied to its Cargo.toml first.
struct RecipeCrate {
    testkit::TempDir tmp;
    testkit::CliOptions options;

    void make(const std::function<void(std::string&)>& edit = {}) {
        const std::string manifest = readme_block("own project", "Cargo.toml");
        const std::string lib_rs = readme_block("own project", "src/lib.rs");
        ASSERT_NE(manifest, "") << "README.md shows no Cargo.toml for a project of one's own";
        ASSERT_NE(lib_rs, "") << "README.md shows no src/lib.rs for a project of one's own";
        const std::string placeholder = "/path/to/this/checkout";
        ASSERT_NE(manifest.find(placeholder), std::string::npos) << manifest;

        // As the recipe says: Debian's toolchain first on the PATH the user has, offline; a
        // cargo home of its own keeps the user's out of it.
        options.cwd = tmp.path();
        const char* path = std::getenv("PATH");
        options.env["PATH"] = std::string("/usr/bin") + (path ? std::string(":") + path : std::string());
        options.env["CARGO_NET_OFFLINE"] = "true";
        options.env["CARGO_HOME"] = (tmp / "cargo-home").string();
        options.env_unset = kCallerVariables;

        const auto made = testkit::run_program({"/usr/bin/cargo", "new", "--lib", "tally"}, options);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        std::string ours = manifest;
        ours.replace(ours.find(placeholder), placeholder.size(), testkit::source_dir().string());
        if (edit) edit(ours);
        testkit::write_file(tmp / "tally/Cargo.toml", ours);
        testkit::write_file(tmp / "tally/src/lib.rs", lib_rs);
    }
};

TEST(OwnProjectRecipe, ACrateMadeByCargoNewBuildsSmallAndRunsByItsEntryName) {
    RecipeCrate crate;
    ASSERT_NO_FATAL_FAILURE(crate.make());
    const testkit::TempDir& tmp = crate.tmp;
    const testkit::CliOptions& options = crate.options;

    const auto built = testkit::run_cli({"build", "--project", "tally", "--json"}, options);
    ASSERT_EQ(built.exit_code, 0) << built.err;
    const Json report = Json::parse(built.out);
    ASSERT_EQ(report["status"], "built");
    const Json& artifact = report["bundle_artifact"];
    EXPECT_EQ(artifact["task_descriptor_count"], 2);
    EXPECT_EQ(artifact["entrypoint_count"], 1);
    const fs::path module = tmp / artifact["directory"].get<std::string>() / "module.wasm";
    EXPECT_LT(fs::file_size(module), kHalfInlineLimit) << "the recipe's release profile keeps the module small";
    const auto readable = testkit::run_cli({"build", "--project", "tally"}, options);
    ASSERT_EQ(readable.exit_code, 0) << readable.err;
    EXPECT_EQ(readable.out.find("module size:"), std::string::npos) << readable.out;
    const Json entrypoints = Json::parse(testkit::read_file(module.parent_path() / "entrypoints.json"));
    ASSERT_EQ(entrypoints.size(), 1u);
    EXPECT_EQ(entrypoints[0]["name"], "stats");
    EXPECT_EQ(entrypoints[0]["export"], "stats_main");

    // The entry by its name: `stats_main` is `stats`.
    const auto ran = testkit::run_cli({"run", "--local", "--project", "tally", "stats", "--json"}, options);
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    const Json run = Json::parse(ran.out);
    EXPECT_EQ(run["plan"]["entry"], "stats");
    EXPECT_EQ(run["node_report"]["node_status"], "completed");
    EXPECT_EQ(run["node_report"]["run"]["entry_export"], "stats_main");
    EXPECT_EQ(run["node_report"]["run"]["bundle_digest"], artifact["bundle_digest"]) << "run built the same module";

    // Without ENTRY, `run` asks for `build`, which this crate does not have.
    const auto unnamed = testkit::run_cli({"run", "--local", "--project", "tally"}, options);
    EXPECT_EQ(unnamed.exit_code, 1);
    EXPECT_NE(unnamed.err.find("bundle has no Brindlemoor entrypoint `build`; available entrypoints: [\"stats\"]"),
              std::string::npos)
        << unnamed.err;
    // An entry name is the user's word: one that spells a failure kind decides no status.
    for (const std::string entry : {"timeout", "quota", "denied"}) {
        const auto named = testkit::run_cli({"run", "--local", "--project", "tally", entry}, options);
        EXPECT_EQ(named.exit_code, 1) << named.err;
        EXPECT_NE(named.err.find("Error (unknown, exit 1): bundle has no Brindlemoor entrypoint `" + entry + "`"),
                  std::string::npos)
            << named.err;
    }
}

// Without `strip = "debuginfo"` the same crate builds to about 750 KB, more than `run` sends
// inline. The build still succeeds with the same report, and its readable text says so with
// the size, the limit and the line to add; `run` then fails before anything is sent.
TEST(OwnProjectRecipe, WithoutStripTheBuildSaysTheModuleIsTooLargeForRun) {
    RecipeCrate crate;
    const std::string strip = "strip = \"debuginfo\"\n";
    ASSERT_NO_FATAL_FAILURE(crate.make([&](std::string& manifest) {
        ASSERT_NE(manifest.find(strip), std::string::npos) << manifest;
        manifest.erase(manifest.find(strip), strip.size());
    }));

    const auto built = testkit::run_cli({"build", "--project", "tally", "--json"}, crate.options);
    ASSERT_EQ(built.exit_code, 0) << built.err;
    const Json report = Json::parse(built.out);
    ASSERT_EQ(report["status"], "built");
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"bundle", "bundle_artifact", "command", "contains_full_repository_upload",
                                              "content_addressed", "debug_metadata_available", "diagnostics",
                                              "scheduled_work", "status"}));
    const std::uint64_t size = report["bundle_artifact"]["module_size_bytes"];
    EXPECT_GT(size, 712704u);

    const auto readable = testkit::run_cli({"build", "--project", "tally"}, crate.options);
    ASSERT_EQ(readable.exit_code, 0) << readable.err;
    EXPECT_EQ(readable.err, "");
    const std::string digest = report["bundle_artifact"]["bundle_digest"];
    EXPECT_TRUE(readable.out.ends_with("\nbundle digest: " + digest + "\nmodule size: " + std::to_string(size) +
                                       " bytes, over the 712704 bytes run sends inline; add strip = \"debuginfo\" to "
                                       "[profile.release] in Cargo.toml\n"))
        << readable.out;

    const auto ran = testkit::run_cli({"run", "--local", "--project", "tally", "stats"}, crate.options);
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_NE(ran.err.find("built Wasm module is " + std::to_string(size) + " bytes"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("supports at most about 696 KiB (712704 raw bytes)"), std::string::npos) << ran.err;
}

// With strip already there a module can still be too large: here for a table of its own. The
// line names what is left, and each step it names is followed as a user would: strip =
// "symbols" makes the module smaller, the profile settings `build` sets itself change nothing,
// and a smaller table brings it under the limit.
TEST(OwnProjectRecipe, WithStripTheLineNamesTheLeversThatAreLeft) {
    RecipeCrate crate;
    ASSERT_NO_FATAL_FAILURE(crate.make());
    const fs::path tally = crate.tmp / "tally";
    const auto table_of = [&](std::size_t bytes) {
        std::string table(bytes, '\0');
        for (std::size_t i = 0; i < bytes; ++i) table[i] = static_cast<char>((i * 2654435761u) >> 13);
        testkit::write_file(tally / "src/table.bin", table);
    };
    table_of(760000);
    testkit::write_file(tally / "src/lib.rs", testkit::read_file(tally / "src/lib.rs") +
                                                  "\nstatic TABLE: &[u8] = include_bytes!(\"table.bin\");\n\n"
                                                  "#[brindlemoor::task]\npub fn table_sum() -> i32 {\n"
                                                  "    TABLE.iter().map(|b| *b as i32).sum()\n}\n");
    const auto edit_profile = [&](const std::string& from, const std::string& to) {
        std::string manifest = testkit::read_file(tally / "Cargo.toml");
        ASSERT_NE(manifest.find(from), std::string::npos) << manifest;
        manifest.replace(manifest.find(from), from.size(), to);
        testkit::write_file(tally / "Cargo.toml", manifest);
    };
    // The size of the module built, and the readable text's line on it ("" when none).
    const auto build = [&](std::uint64_t& size, std::string& line) {
        const auto built = testkit::run_cli({"build", "--project", "tally", "--json"}, crate.options);
        ASSERT_EQ(built.exit_code, 0) << built.err;
        size = Json::parse(built.out)["bundle_artifact"]["module_size_bytes"];
        const auto readable = testkit::run_cli({"build", "--project", "tally"}, crate.options);
        ASSERT_EQ(readable.exit_code, 0) << readable.err;
        const std::size_t at = readable.out.find("\nmodule size: ");
        line = at == std::string::npos ? "" : readable.out.substr(at + 1);
    };
    const std::string own = "; build already uses opt-level \"z\", thin LTO and one codegen unit\n";
    const auto over = [](std::uint64_t size) {
        return "module size: " + std::to_string(size) + " bytes, over the 712704 bytes run sends inline; ";
    };

    std::uint64_t debuginfo = 0;
    std::string line;
    ASSERT_NO_FATAL_FAILURE(build(debuginfo, line));
    EXPECT_EQ(line, over(debuginfo) +
                        "strip = \"debuginfo\" is set; strip = \"symbols\" drops the function names too, and past that "
                        "only less code or data helps (fewer dependencies, smaller constant tables)" +
                        own);

    ASSERT_NO_FATAL_FAILURE(edit_profile("strip = \"debuginfo\"", "strip = \"symbols\""));
    std::uint64_t symbols = 0;
    ASSERT_NO_FATAL_FAILURE(build(symbols, line));
    EXPECT_LT(symbols, debuginfo);
    const std::string left =
        "strip = \"symbols\" is set; only less code or data helps (fewer dependencies, smaller constant tables)" + own;
    EXPECT_EQ(line, over(symbols) + left);

    ASSERT_NO_FATAL_FAILURE(
        edit_profile("strip = \"symbols\"", "strip = \"symbols\"\nopt-level = \"s\"\nlto = true\ncodegen-units = 16"));
    std::uint64_t profiled = 0;
    ASSERT_NO_FATAL_FAILURE(build(profiled, line));
    EXPECT_EQ(profiled, symbols) << "the build's own settings win over the profile's";
    EXPECT_EQ(line, over(profiled) + left);

    table_of(600000);
    std::uint64_t smaller = 0;
    ASSERT_NO_FATAL_FAILURE(build(smaller, line));
    EXPECT_LE(smaller, 712704u);
    EXPECT_EQ(line, "");
}

namespace {

using scripted::Action;

// A self-hosted coordinator that confirms ada's session in acme/rocket and answers the requests
// of the project commands.
struct SelfHosted {
    scripted::ScriptedCoordinator coordinator;
    SelfHosted() {
        coordinator.script("auth_status", Action::reply({{"type", "auth_status"},
                                                         {"tenant", "acme"},
                                                         {"project", "rocket"},
                                                         {"actor", "ada"},
                                                         {"authenticated", true}}));
        coordinator.script("create_project", Action::reply({{"type", "project_created"}}));
        coordinator.script("select_project", Action::reply({{"type", "project_selected"}}));
        coordinator.script("list_processes", Action::reply({{"type", "processes"}, {"processes", Json::array()}}));
        coordinator.script("list_task_events", Action::reply({{"type", "task_events"}, {"events", Json::array()}}));
        coordinator.script("list_node_descriptors",
                           Action::reply({{"type", "node_descriptors"}, {"descriptors", Json::array()}}));
    }
    testkit::CliResult connect(const e2e::Workspace& ws) const {
        testkit::CliOptions options = ws.options();
        options.stdin_text = "sh-secret-value\n";
        return testkit::run_cli(
            {"auth", "connect-self-hosted", "--session-secret-stdin", "--coordinator", coordinator.tcp_endpoint(),
             "--tenant", "acme", "--project-id", "rocket", "--user", "ada"},
            options);
    }
};

}  // namespace

TEST(SelfHostedWalkthrough, TheConnectedProjectIsLinkedByItsIdAndItsStatusServed) {
    const std::vector<std::vector<std::string>> link_steps = {
        {"project", "select", "rocket"},
        {"project", "init", "--new-project", "rocket"},
    };
    for (const auto& step : link_steps) {
        SCOPED_TRACE(step[1]);
        SelfHosted self_hosted;
        e2e::Workspace ws;
        const auto connected = self_hosted.connect(ws);
        ASSERT_EQ(connected.exit_code, 0) << connected.err;
        const auto linked = ws.run(step);
        ASSERT_EQ(linked.exit_code, 0) << linked.err;
        EXPECT_EQ(Json::parse(ws.link_file()),
                  Json::parse(e2e::link_text("acme", "rocket", "ada", self_hosted.coordinator.tcp_endpoint())));
        const Json status = ws.report({"project", "status", "--json"});
        EXPECT_EQ(status["project_config"]["project"], "rocket");
    }
}

TEST(SelfHostedWalkthrough, APlainInitLinksTheDefaultProjectAndSelectMendsIt) {
    SelfHosted self_hosted;
    e2e::Workspace ws;
    ASSERT_EQ(self_hosted.connect(ws).exit_code, 0);
    // init takes its project from --new-project alone, "project" by default.
    const auto init = ws.run({"project", "init"});
    ASSERT_EQ(init.exit_code, 0) << init.err;
    EXPECT_EQ(Json::parse(ws.link_file())["project"], "project");
    const auto refused = ws.run({"project", "status"});
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_NE(refused.err.find("stored CLI session is for acme/rocket/ada but this workspace is configured for "
                               "acme/project/ada; run `brindlemoor login --browser` from this workspace"),
              std::string::npos)
        << refused.err;

    const auto selected = ws.run({"project", "select", "rocket"});
    ASSERT_EQ(selected.exit_code, 0) << selected.err;
    const Json status = ws.report({"project", "status", "--json"});
    EXPECT_EQ(status["project_config"]["project"], "rocket");
}

namespace {

// The section of README.md under `heading`, up to the next section.
std::string readme_section(const std::string& heading) {
    const std::string readme = testkit::read_file(testkit::source_dir() / "README.md");
    const std::size_t at = readme.find("\n" + heading + "\n");
    if (at == std::string::npos) return {};
    return readme.substr(at + 1, readme.find("\n## ", at + 1) - at);
}

// Runs of white space as one space, so that a phrase is found however the lines wrap it.
std::string flat(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n';
        if (!space || (!out.empty() && out.back() != ' ')) out += space ? ' ' : c;
    }
    return out;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// A block's first command, with the lines its trailing backslashes join to it.
std::string first_command(const std::string& block) {
    std::size_t end = block.find('\n');
    while (end != std::string::npos && end > 0 && block[end - 1] == '\\') end = block.find('\n', end + 1);
    return block.substr(0, end == std::string::npos ? block.size() : end + 1);
}

// A block whose last line ends with " &": the lines before it, and that line without the "&".
std::pair<std::string, std::string> split_background(const std::string& block) {
    const std::size_t last = block.rfind('\n', block.size() - 2);
    const std::size_t from = last == std::string::npos ? 0 : last + 1;
    std::string line = block.substr(from, block.size() - from - 1);
    if (!line.ends_with(" &")) return {block, ""};
    line.resize(line.size() - 2);
    return {block.substr(0, from), line};
}

constexpr const char* kReadmeAddress = "127.0.0.1:7000";

}  // namespace

// The section's blocks, in the recipe's crate as it says: the operator's secret and coordinator,
// connect and link, the session and the quota, a node and its worker, a run the worker takes,
// and the logout; then the link steps its text names, each outcome as the text states it.
TEST(SelfHostedWalkthrough, TheReadmesStepsRunAsWrittenAgainstTheStandIns) {
    const std::string section = readme_section("## A self-hosted coordinator");
    ASSERT_NE(section, "") << "README.md has no self-hosted section";
    const auto block = [](const std::string& name) {
        const std::string body = readme_block("self-hosted", name);
        EXPECT_NE(body, "") << "README.md shows no self-hosted block `" << name << "`";
        return body;
    };
    RecipeCrate crate;
    ASSERT_NO_FATAL_FAILURE(crate.make());
    const fs::path tally = crate.tmp / "tally";
    testkit::CliOptions options = crate.options;
    options.cwd = tally;
    options.env["BRINDLEMOOR_NODE_ID"] = "bench-1";
    options.env_unset.insert(options.env_unset.end(),
                             {"BRINDLEMOOR_NODE_PRIVATE_KEY", "BRINDLEMOOR_TOKEN_EXPIRES_AT", "BRINDLEMOOR_DAP_BIN"});
    options.timeout_seconds = 120;

    // The shell the README's blocks run in, this build's programs first on its PATH; the
    // address the README uses stands for the one the stand-in got.
    std::string path_line = block("path");
    const std::string placeholder = "/path/to/this/checkout/build";
    ASSERT_NE(path_line.find(placeholder), std::string::npos) << path_line;
    replace_all(path_line, placeholder, testkit::build_dir().string());
    std::string address = kReadmeAddress;
    const auto in_place = [&](std::string text) {
        replace_all(text, kReadmeAddress, address);
        return text;
    };
    const auto shell = [&](const std::string& script, const fs::path& dir) {
        testkit::CliOptions here = options;
        here.cwd = dir;
        // As a user would, stop at the first command that fails.
        return testkit::run_program({"/bin/sh", "-ec", path_line + in_place(script)}, here);
    };
    const auto background = [&](const std::string& line) {
        return std::make_unique<testkit::BackgroundProgram>(
            std::vector<std::string>{"/bin/sh", "-c", path_line + "exec " + in_place(line)}, options);
    };
    // What the section says a step shows, with this run's address and node.
    const std::string said = flat(section);
    const auto stated = [&](const std::string& phrase) {
        EXPECT_NE(said.find(flat(phrase)), std::string::npos) << "README.md no longer says: " << phrase;
        std::string shown = in_place(phrase);
        replace_all(shown, "NODE", "bench-1");
        return shown;
    };
    const auto expect_step = [&](const std::string& step, const testkit::CliResult& result, int exit_code,
                                 const std::vector<std::string>& phrases) {
        SCOPED_TRACE(step);
        EXPECT_EQ(result.exit_code, exit_code) << result.out << result.err;
        for (const std::string& phrase : phrases) {
            EXPECT_NE((result.out + result.err).find(stated(phrase)), std::string::npos) << phrase << "\n"
                                                                                         << result.out << result.err;
        }
    };

    // The operator: the secret, then the coordinator on a port of its own.
    const auto [secret_step, coordinator_line] = split_background(block("operator"));
    ASSERT_NE(coordinator_line, "") << "the coordinator is started in the background";
    expect_step("the secret", shell(secret_step, tally), 0, {});
    EXPECT_EQ(testkit::file_mode(tally / "secret.txt") & 0777, 0600u);
    std::string listen_anywhere = coordinator_line;
    replace_all(listen_anywhere, kReadmeAddress, "127.0.0.1:0");
    const testkit::BackgroundProgram coordinator({"/bin/sh", "-c", path_line + "exec " + listen_anywhere}, options);
    std::string ready;
    ASSERT_TRUE(testkit::eventually([&] {
        const std::string out = coordinator.out_so_far();
        ready = out.substr(0, out.find('\n'));
        return out.find('\n') != std::string::npos;
    })) << coordinator.err_so_far();
    address = Json::parse(ready).value("listen", "");
    ASSERT_EQ(ready, stated(R"({"listen":"127.0.0.1:7000"})"));

    const std::string connect = block("connect");
    expect_step("connect and link", shell(connect, tally), 0,
                {"status: connected", "project link written", "attached nodes: 0 (0 online)"});
    expect_step(
        "session and quota", shell(block("status"), tally), 0,
        {"account status: active", "stored session fits the project", "quota tier: local stand-in: fixed limits"});

    const auto [attach_step, worker_line] = split_background(block("node"));
    ASSERT_NE(worker_line, "") << "the worker is started in the background";
    expect_step("a node attached", shell(attach_step, tally), 0, {"heartbeat: heartbeat_accepted"});
    const auto worker = background(worker_line);
    const std::string working =
        stated("brindlemoor-node: node NODE works for acme/rocket at 127.0.0.1:7000; waiting for assignments");
    EXPECT_TRUE(testkit::eventually([&] { return worker->err_so_far().find(working) != std::string::npos; }))
        << worker->err_so_far();

    expect_step("a run", shell(block("run"), tally), 0, {"NODE: online", "status: main_launched"});
    const std::string reported = stated("brindlemoor-node: task \"ti:vp-current:main\" completed (no Wasm ran)");
    EXPECT_TRUE(testkit::eventually([&] { return worker->err_so_far().find(reported) != std::string::npos; }))
        << worker->err_so_far();
    expect_step("after the run", shell(block("after the run"), tally), 0,
                {"state: completed", "stand-in node checked `stats_main` and ran no Wasm"});

    // The link steps the text names, each in a directory of its own with the same session.
    const std::string mismatch =
        "stored CLI session is for acme/rocket/ada but this workspace is configured for acme/project/ada; run "
        "`brindlemoor login --browser` from this workspace";
    struct LinkStep {
        std::string command;
        int exit_code;
        std::vector<std::string> phrases;
    };
    const std::vector<std::vector<LinkStep>> link_walks = {
        {{"brindlemoor project init --new-project rocket", 0, {}}, {"brindlemoor project status", 0, {}}},
        {{"brindlemoor project init", 0, {}},
         {"brindlemoor project status", 1, {mismatch}},
         {"brindlemoor project select rocket", 0, {}},
         {"brindlemoor project status", 0, {}},
         {"brindlemoor project init --yes --new-project rocket", 0, {}},
         {"brindlemoor project status", 0, {}}},
    };
    for (std::size_t walk = 0; walk < link_walks.size(); ++walk) {
        const fs::path dir = crate.tmp / ("linked-" + std::to_string(walk));
        fs::create_directories(dir);
        fs::copy_file(tally / "secret.txt", dir / "secret.txt");
        expect_step("connect in " + dir.filename().string(), shell(first_command(connect), dir), 0, {});
        for (const LinkStep& step : link_walks[walk]) {
            stated(step.command.substr(step.command.find("project ")));
            expect_step(step.command + " in " + dir.filename().string(), shell(step.command + "\n", dir),
                        step.exit_code, step.phrases);
        }
    }

    expect_step("logout", shell(block("logout"), tally), 0, {"session revoked at 127.0.0.1:7000"});
    EXPECT_FALSE(fs::exists(tally / ".brindlemoor/session.json"));
    expect_step("the secret after the logout", shell(first_command(connect), tally), 20,
                {"not authenticated: this CLI session credential has been revoked"});
}
