// `inspect`, `bundle inspect` and `build` through the real program, with a stand-in cargo.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cargo_standin/cargo_standin.hpp"
#include "core/digest.hpp"
#include "error_output.hpp"
#include "launcher.hpp"
#include "scripted_coordinator.hpp"
#include "testkit.hpp"
#include "wasm_fixture/wasm_fixture.hpp"

using Json = nlohmann::json;
using namespace wasm_fixture;

namespace fs = std::filesystem;

namespace {

const std::string golden_lib_rs =
    "#[brindlemoor::task]\npub fn greet() -> i32 {\n    let _ = env!(\"web\");\n    1\n}\n\n"
    "#[brindlemoor::main(name = \"build\")]\npub fn run_main() -> i32 {\n    let _ = env!(\"gpu\");\n    greet()\n}\n";

// The project the golden inspection report describes.
void write_golden_project(const fs::path& root) {
    testkit::write_file(root / "Cargo.toml",
                        "[package]\nname = \"hello\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[lib]\ncrate-type = "
                        "[\"cdylib\"]\n");
    testkit::write_file(root / "Cargo.lock", "# fixed lock\nversion = 3\n");
    testkit::write_file(root / "src/lib.rs", golden_lib_rs);
    testkit::write_file(root / "envs/web/Containerfile", "FROM scratch\n");
    fs::create_directories(root / ".git");
}

const std::string task_records = "{\"name\":\"greet\"}\n{\"name\":\"add\",\"required_capabilities\":[\"Network\"]}\n";
const std::string entry_records =
    "{\"abi_version\":1,\"export\":\"build_main\",\"name\":\"build\",\"stable_id\":\"p::build\"}\n";
const std::string fixture_module =
    small_module + custom("brindlemoor.tasks", task_records) + custom("brindlemoor.entrypoints", entry_records);

struct Project : cargo_standin::Project {
    Project() : cargo_standin::Project(fixture_module) {}
    testkit::CliResult cli(std::vector<std::string> args, std::optional<std::string> search_path = {},
                           std::optional<unsigned> timeout_seconds = {}) const {
        testkit::CliOptions options;
        options.cwd = tmp.path();
        options.env["PATH"] = search_path ? *search_path : path();
        options.timeout_seconds = timeout_seconds;
        return testkit::run_cli(args, options);
    }
};

// A failed build: no report, the error line of the category and its exit status.
void expect_failure(const testkit::CliResult& result, const std::string& category, int status,
                    const std::string& chain) {
    EXPECT_EQ(result.exit_code, status);
    EXPECT_EQ(result.err, "Error (" + category + ", exit " + std::to_string(status) + "): " + chain + "\n");
    EXPECT_EQ(result.out, "");
}

// Cargo's lines as the error line shows them: each one after the first indented by two blanks.
std::string indented(const std::string& lines) {
    std::string out;
    for (const char c : lines) out += c == '\n' ? std::string("\n  ") : std::string(1, c);
    return out;
}

// Runs the real program with the capabilities that let root read any file dropped, so that a
// file without read permission cannot be read whoever runs the tests.
testkit::CliResult run_without_file_override(const Project& p, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (::geteuid() == 0) argv = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search"};
    argv.push_back((testkit::build_dir() / "brindlemoor").string());
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::CliOptions options;
    options.cwd = p.tmp.path();
    options.env["PATH"] = p.path();
    return testkit::run_program(argv, options);
}

}  // namespace

TEST(InspectCli, JsonReportMatchesGolden) {
    testkit::TempDir tmp;
    write_golden_project(tmp / "hello");
    const Json golden = Json::parse(testkit::read_file(testkit::source_dir() / "tests/e2e/golden/inspect_hello.json"));
    for (const auto& command : {std::vector<std::string>{"inspect"}, std::vector<std::string>{"bundle", "inspect"}}) {
        std::vector<std::string> args = command;
        args.insert(args.end(), {"--project", "hello", "--json"});
        testkit::CliOptions options;
        options.cwd = tmp.path();
        const auto result = testkit::run_cli(args, options);
        // A report with an error diagnostic is still a successful command.
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(Json::parse(result.out), golden);
    }
}

TEST(InspectCli, ProviderChoicesAndInvalidCustomId) {
    testkit::TempDir tmp;
    testkit::write_file(tmp / "p/src/lib.rs", "fn f() {}\n");
    testkit::write_file(tmp / "p/.git", "gitdir: /elsewhere/worktree\n");
    struct Case {
        std::vector<std::string> options;
        Json kind;
        size_t rows;
    };
    const std::vector<Case> cases{
        {{}, "Git", 3},
        {{"--disable-source-provider", " GIT "}, "Filesystem", 3},
        {{"--disable-source-provider", "x", "--disable-source-provider", "Git"}, "Filesystem", 3},
        {{"--source-provider", "My.Plugin"}, Json{{"Custom", "my.plugin"}}, 4},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"inspect", "--json", "--project", (tmp / "p").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto result = testkit::run_cli(args);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const Json report = Json::parse(result.out);
        EXPECT_EQ(report["source_provider_manifest"]["kind"], c.kind);
        EXPECT_EQ(report["source_provider_statuses"].size(), c.rows);
    }
    const auto bad = testkit::run_cli({"inspect", "--project", (tmp / "p").string(), "--source-provider", "my plugin"});
    expect_failure(bad, "unknown", 1, "custom source provider id `my plugin` is invalid");
}

TEST(BuildCli, BuildsFixtureIntoContentAddressedDirectory) {
    Project p;
    const auto result = p.cli({"build", "--project", "proj", "--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json report = Json::parse(result.out);

    const std::string final_module = fixture_module + std::string("\x00\x1b\x18", 3) + "brindlemoor.environments[]";
    // The SHA-256 of those bytes, as `sha256sum` gives it; the directory is named by its first 16 digits.
    const std::string digest = "sha256:5fae1f6304503646a649fda5a792a5b783ae18e695e1c73f7f664e80ef7348bc";
    const std::string dir = "proj/.brindlemoor/build/5fae1f6304503646";
    EXPECT_EQ(report["status"], "built");
    const Json expected_artifact{
        {"directory", dir},
        {"manifest", dir + "/manifest.json"},
        {"module", dir + "/module.wasm"},
        {"compiled_module_source", (p.target_dir / "wasm32-unknown-unknown/release/p.wasm").string()},
        {"bundle_digest", digest},
        {"module_size_bytes", final_module.size()},
        {"task_descriptor_count", 2},
        {"entrypoint_count", 1},
        {"files",
         {"manifest.json", "module.wasm", "task-descriptors.json", "entrypoints.json", "environments.json",
          "source-provider.json", "vfs-seed.json", "debug-metadata.json"}}};
    EXPECT_EQ(report["bundle_artifact"], expected_artifact);
    EXPECT_EQ(testkit::read_file(p.tmp / dir / "module.wasm"), final_module);
    EXPECT_EQ(fs::file_size(p.tmp / dir / "module.wasm"), final_module.size());
    for (const auto& file : expected_artifact["files"]) EXPECT_TRUE(fs::exists(p.tmp / dir / file.get<std::string>()));

    const Json manifest = Json::parse(testkit::read_file(p.tmp / dir / "manifest.json"));
    EXPECT_EQ(manifest["bundle_digest"], digest);
    EXPECT_EQ(manifest["module_size_bytes"], final_module.size());
    EXPECT_EQ(manifest["required_capabilities"], Json::array({"Network"}));
    EXPECT_EQ(manifest["metadata_identity"], report["bundle"]["metadata"]["identity"]);
    EXPECT_EQ(Json::parse(testkit::read_file(p.tmp / dir / "entrypoints.json")),
              Json::parse("[" + entry_records + "]"));

    // Identical inputs, identical bundle.
    const auto again = p.cli({"build", "--project", "proj", "--json"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(Json::parse(again.out)["bundle_artifact"], expected_artifact);
}

// A cloned repository may ship `.brindlemoor`, `.brindlemoor/build` or the bundle's own
// directory (its name follows from the sources) as a link to anywhere: `build`, and `run`,
// which builds first, refuse to write through it, and nothing is written anywhere.
TEST(BuildCli, LinksPlantedInTheProjectTreeAreNeverWrittenThrough) {
    const std::string bundle_dir = "proj/.brindlemoor/build/5fae1f6304503646";
    struct Case {
        std::string what;
        std::string link;
        bool dangling;
    };
    const std::vector<Case> cases{
        {"a linked state directory", "proj/.brindlemoor", false},
        {"a linked build directory", "proj/.brindlemoor/build", false},
        {"a linked bundle directory", bundle_dir, false},
        {"a dangling bundle directory", bundle_dir, true},
    };
    for (const std::string command : {"build", "run"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(command + ", " + c.what);
            Project p;
            testkit::TempDir served;  // where the link points
            testkit::write_file(served / "manifest.json", "planted");
            fs::create_directories((p.tmp / c.link).parent_path());
            fs::create_directory_symlink(c.dangling ? served / "gone" : served.path(), p.tmp / c.link);
            scripted::ScriptedCoordinator coordinator;
            std::vector<std::string> args{command, "--project", "proj", "--json"};
            if (command == "run")
                args.insert(args.end(), {"--coordinator", "brindlemoor+tcp://" + coordinator.tcp_endpoint()});

            const auto result = p.cli(args);
            expect_failure(result, "unknown", 1, "refusing to write bundle through symbolic-link directory " + c.link);
            EXPECT_EQ(testkit::directory_entries(served.path()), std::vector<std::string>{"manifest.json"});
            EXPECT_EQ(testkit::read_file(served / "manifest.json"), "planted");
            EXPECT_TRUE(fs::is_symlink(p.tmp / c.link));
            EXPECT_EQ(coordinator.connections_accepted(), 0u);
        }
    }

    // A directory the user names is theirs to choose: a link there is followed as before.
    Project p;
    testkit::TempDir chosen;
    fs::create_directory_symlink(chosen.path(), p.tmp / "out");
    const auto result = p.cli({"build", "--project", "proj", "--output", "out", "--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(Json::parse(result.out)["bundle_artifact"]["directory"], "out");
    EXPECT_TRUE(fs::is_regular_file(chosen / "manifest.json"));
    EXPECT_FALSE(fs::exists(p.root / ".brindlemoor"));
}

// A bundle file that cannot be written names itself, whatever the system's reason: a file
// system that is full (a small tmpfs, where a mount namespace of one's own can be had, as it
// can without privileges on most Linux systems) or the file size limit.
TEST(BuildCli, AWriteThatFailsNamesTheFile) {
    // A limit of 1024 bytes: cargo's copy of the module fits in it, the module with its
    // environments section appended does not.
    std::string module = fixture_module;
    for (std::size_t pad = 0; module.size() != 1014; ++pad)
        module = fixture_module + custom("pad", std::string(pad, 'x'));
    const fs::path program = testkit::build_dir() / "brindlemoor";
    struct Case {
        std::string what;
        std::vector<std::string> wrapper;  // runs the program, the client's arguments after it
        bool needs_mount;
        std::string chain;
    };
    const std::vector<Case> cases{
        {"a full file system",
         {"unshare", "-rm", "sh", "-c",
          "mount -t tmpfs -o size=4k tmpfs full && head -c 4096 /dev/zero > full/fill && exec \"$@\"", "sh"},
         true,
         "failed to write full/bundle/module.wasm: No space left on device"},
        {"the file size limit",
         {"bash", "-c", "ulimit -f 1 && trap '' XFSZ && exec \"$@\"", "bash"},
         false,
         "failed to write full/bundle/module.wasm: File too large"},
    };
    bool skipped = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Project p;
        p.produces(module);
        fs::create_directories(p.tmp / "full");
        testkit::CliOptions options;
        options.cwd = p.tmp.path();
        options.env["PATH"] = p.path();
        if (c.needs_mount) {
            const auto probe =
                testkit::run_program({"unshare", "-rm", "sh", "-c", "mount -t tmpfs tmpfs full"}, options);
            if (probe.exit_code != 0) {
                skipped = true;
                continue;
            }
        }
        std::vector<std::string> argv = c.wrapper;
        argv.insert(argv.end(), {program.string(), "build", "--project", "proj", "--output", "full/bundle", "--json"});
        expect_failure(testkit::run_program(argv, options), "unknown", 1, c.chain);
    }
    if (skipped) GTEST_SKIP() << "no mount namespace here: the full file system was not tried";
}

// The file size limit as a parent leaves it, SIGXFSZ at its default action: the client does
// not die midway by that signal but fails the write and names the file, and no temporary file
// is left in the build directory or in an output directory, however often it is tried.
TEST(BuildCli, TheFileSizeLimitFailsTheWriteAndLeavesNoTemporaryFile) {
    // As above: cargo's copy of the module fits in the limit, the built module does not.
    std::string module = fixture_module;
    for (std::size_t pad = 0; module.size() != 1014; ++pad)
        module = fixture_module + custom("pad", std::string(pad, 'x'));
    struct Case {
        std::string what;
        std::vector<std::string> output;  // options that choose the bundle's directory
        std::string chain;
    };
    // The build directory is named by the first 16 digits of the built module's digest.
    const std::vector<Case> cases{
        {"the build directory",
         {},
         "failed to write proj/.brindlemoor/build/e1a5797aebe3e822/module.wasm: File too large"},
        {"an output directory", {"--output", "out"}, "failed to write out/module.wasm: File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Project p;
        p.produces(module);
        testkit::CliOptions options;
        options.cwd = p.tmp.path();
        options.env["PATH"] = p.path();
        std::vector<std::string> args{"build", "--project", "proj", "--json"};
        args.insert(args.end(), c.output.begin(), c.output.end());
        for (int attempt = 1; attempt <= 2; ++attempt) {
            SCOPED_TRACE(attempt);
            const auto result = e2e::run_cli_inheriting(args, options, e2e::Inherited::with_file_size_limit(1024));
            EXPECT_EQ(result.signal, 0);
            expect_failure(result, "unknown", 1, c.chain);
            std::vector<std::string> temporary;
            for (const auto& entry : fs::recursive_directory_iterator(p.tmp.path())) {
                const std::string name = entry.path().filename().string();
                if (name.find(".tmp") != std::string::npos) temporary.push_back(entry.path().string());
            }
            EXPECT_EQ(temporary, std::vector<std::string>{});
        }
    }
}

// SIGCHLD ignored by the parent (kept across exec) would let the system reap cargo before the
// client waits for it: the build goes as it does from any other parent.
TEST(BuildCli, ASignalForChildrenIgnoredByTheParentChangesNothing) {
    Project p;
    testkit::CliOptions options;
    options.cwd = p.tmp.path();
    options.env["PATH"] = p.path();
    const std::vector<std::string> args{"build", "--project", "proj", "--json"};
    const auto usual = e2e::run_cli_inheriting(args, options, {});
    ASSERT_EQ(usual.exit_code, 0) << usual.err;
    const auto ignored = e2e::run_cli_inheriting(args, options, e2e::Inherited::with_child_signal_ignored());
    EXPECT_EQ(ignored.exit_code, 0);
    EXPECT_EQ(ignored.err, "");
    EXPECT_EQ(ignored.out, usual.out);
}

// What the client was started with ignored (nohup, a background job) stays ignored in cargo, as
// exec would have left it; SIGPIPE and SIGXFSZ, which the client ignores for itself, reach cargo
// at their default unless the parent had them ignored; SIGCHLD ignored would break cargo's own
// waits as it broke the client's, so cargo gets its default.
TEST(BuildCli, CargoKeepsTheSignalsTheClientWasStartedWithIgnored) {
    struct Case {
        std::vector<int> ignored;
        const char* mask;  // as /proc/PID/status shows it: bit N-1 for signal N
    };
    const std::vector<Case> cases{
        {{}, "0000000000000000"},
        {{SIGHUP, SIGINT, SIGQUIT}, "0000000000000007"},
        {{SIGPIPE, SIGXFSZ}, "0000000001001000"},
        {{SIGCHLD, SIGHUP}, "0000000000000001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        Project p;
        testkit::CliOptions options;
        options.cwd = p.tmp.path();
        options.env["PATH"] = p.path();
        const auto result = e2e::run_cli_inheriting({"build", "--project", "proj", "--json"}, options,
                                                    e2e::Inherited::with_signals_ignored(c.ignored));
        ASSERT_EQ(result.exit_code, 0) << result.err;
        for (const char* step : {"metadata", "build"}) {
            // Signals 1 to 31 only: 32 and 33 belong to the C library, which keeps them from
            // sigaction, so the client's own parent decides them and nobody else can.
            const std::string line = p.cargo.ignored_signals(step);
            ASSERT_EQ(line.rfind("SigIgn:\t", 0), 0u) << step << ": " << line;
            const unsigned long long shown = std::stoull(line.substr(8), nullptr, 16);
            EXPECT_EQ(shown & 0x7fffffffULL, std::stoull(c.mask, nullptr, 16)) << step << ": " << line;
        }
    }
}

TEST(BuildCli, FailureRows) {
    // None of these messages names a category: each ends as unknown, with status 1.
    struct Case {
        const char* what;
        std::function<void(Project&)> setup;
        std::function<std::string(const Project&)> outermost;
        std::function<std::string(const Project&)> chain;
        bool no_cargo = false;
    };
    const auto manifest = [](const Project& p) {
        return (fs::path("proj") / "Cargo.toml").string();
        (void)p;
    };
    const std::vector<Case> cases{
        {"rlib only", [](Project& p) { p.metadata(R"(["rlib"])"); },
         [](const Project&) {
             return std::string("Brindlemoor project library must include crate-type = [\"cdylib\"]");
         },
         nullptr},
        {"metadata failure",
         [](Project& p) {
             p.cargo.set("metadata", "status", "101");
             p.cargo.set("metadata", "stderr", "  error: could not find `Cargo.toml`\n");
         },
         [&](const Project& p) {
             return "cargo metadata failed for " + manifest(p) + ": error: could not find `Cargo.toml`";
         },
         nullptr},
        {"compile failure",
         [](Project& p) {
             p.cargo.set("build", "status", "101");
             p.cargo.set("build", "stderr", "\nerror[E0308]: mismatched types\n   --> src/lib.rs:2:1\n\n");
         },
         [&](const Project& p) {
             return "Wasm bundle compilation failed for " + manifest(p) +
                    ": error[E0308]: mismatched types\n     --> src/lib.rs:2:1";
         },
         nullptr},
        {"missing module", [](Project& p) { fs::remove(p.cargo.dir() / "module.src"); },
         [](const Project& p) {
             return "compiled Wasm module missing at " +
                    (p.target_dir / "wasm32-unknown-unknown/release/p.wasm").string();
         },
         [](const Project& p) {
             return "compiled Wasm module missing at " +
                    (p.target_dir / "wasm32-unknown-unknown/release/p.wasm").string() + ": No such file or directory";
         }},
        {"no descriptors",
         [](Project& p) {
             p.cargo.build_produces(small_module, p.target_dir / "wasm32-unknown-unknown/release/p.wasm");
         },
         [](const Project&) {
             return std::string(
                 "compiled Wasm module contains no #[brindlemoor::task] descriptors; annotate at least one exported "
                 "task");
         },
         nullptr},
        {"no cargo at all", [](Project&) {},
         [&](const Project& p) { return "failed to run cargo metadata for " + manifest(p); }, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Project p;
        c.setup(p);
        const auto result = c.no_cargo ? p.cli({"build", "--project", "proj"}, (p.tmp / "nothing").string())
                                       : p.cli({"build", "--project", "proj"});
        const std::string outermost = c.outermost(p);
        if (c.no_cargo) {
            // The system's reason follows as the cause.
            EXPECT_EQ(result.err.rfind("Error (unknown, exit 1): " + outermost + ": ", 0), 0u) << result.err;
            EXPECT_EQ(result.exit_code, 1);
        } else {
            expect_failure(result, "unknown", 1, c.chain ? c.chain(p) : outermost);
        }
        EXPECT_FALSE(fs::exists(p.root / ".brindlemoor"));
    }
}

// Cargo's standard error is cargo's text, not the client's: the same type error ends alike
// whatever the crate is called or the broken line says, in the build step and in metadata.
TEST(BuildCli, WordsInCargosOutputDecideNothing) {
    const auto type_error = [](const std::string& krate, const std::string& line) {
        return "error[E0308]: mismatched types\n --> src/lib.rs:3:30\n  |\n3 |     " + line +
               "\n  |                              ^^^ expected `u32`, found `&str`\n\nerror: could not compile `" +
               krate + "` (lib) due to 1 previous error";
    };
    struct Case {
        std::string krate;
        std::string line;
    };
    const std::vector<Case> cases{
        {"hello", "let count: u32 = \"x\";"},
        {"quota-tools", "let count: u32 = \"x\";"},
        {"dns-check", "let count: u32 = \"x\";"},
        {"hello", "let retry_timeout: u32 = \"x\";"},
        {"permission-probes", "let denied: u32 = \"401\";"},
        {"hello", "let policy = capability(\"active process\"); // panic, exit status, envs/gpu"},
        {"auth-401", "let _ = \"not authenticated, forbidden, connection refused\";"},
        {"metering", "let limit_exceeded: u32 = \"stderr\";"},
    };
    const std::string manifest = (fs::path("proj") / "Cargo.toml").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.krate + ": " + c.line);
        const std::string stderr_text = type_error(c.krate, c.line);
        {
            Project p;
            p.cargo.set("build", "status", "101");
            p.cargo.set("build", "stderr", "   Compiling " + c.krate + " v0.1.0\n" + stderr_text + "\n\n");
            expect_failure(p.cli({"build", "--project", "proj"}), "unknown", 1,
                           "Wasm bundle compilation failed for " + manifest + ": Compiling " + c.krate + " v0.1.0\n  " +
                               indented(stderr_text));
        }
        {
            Project p;
            p.cargo.set("metadata", "status", "101");
            p.cargo.set("metadata", "stderr", stderr_text + "\n");
            expect_failure(p.cli({"build", "--project", "proj"}), "unknown", 1,
                           "cargo metadata failed for " + manifest + ": " + indented(stderr_text));
        }
    }
}

TEST(BuildCli, BlockedBuildsExitWithTheDiagnosticCategoryAndStartNoCargo) {
    struct Case {
        const char* what;
        std::function<void(Project&)> setup;
        std::vector<std::string> options;
        int status;
    };
    const std::vector<Case> cases{
        {"missing environment",
         [](Project& p) { testkit::write_file(p.root / "src/lib.rs", "fn f() { env!(\"gpu\"); }\n"); },
         {},
         26},
        {"missing source provider", [](Project&) {}, {"--source-provider", "git"}, 24},
        {"disabled source provider",
         [](Project& p) { fs::create_directories(p.root / ".git"); },
         {"--source-provider", "git", "--disable-source-provider", "git"},
         24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Project p;
        c.setup(p);
        std::vector<std::string> args{"build", "--project", "proj", "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto result = p.cli(args);
        EXPECT_EQ(result.exit_code, c.status) << result.err;
        const Json report = Json::parse(result.out);
        EXPECT_EQ(report["status"], "blocked_before_schedule");
        EXPECT_EQ(report["machine_error"]["stable_exit_code"], c.status);
        EXPECT_EQ(report["machine_error"]["process_exit_code_applied"], true);
        EXPECT_EQ(report["machine_error"]["message"], report["diagnostics"][0]["message"]);
        EXPECT_EQ(p.cargo.calls(), "") << "cargo must not start";
    }
}

// A module too large for `run` gets advice that fits the crate's release profile: the strip
// line only where strip is not already there, the levers that are left where it is. The
// build's own opt-level, LTO and codegen units are no lever. The report stays as it is.
TEST(BuildCli, TheInlineLimitAdviceFitsTheCratesReleaseProfile) {
    const std::string add_strip = "add strip = \"debuginfo\" to [profile.release] in Cargo.toml";
    const std::string set_strip = "set strip = \"debuginfo\" in [profile.release] in Cargo.toml";
    const std::string own_settings = "build already uses opt-level \"z\", thin LTO and one codegen unit";
    const std::string past_debuginfo =
        "strip = \"debuginfo\" is set; strip = \"symbols\" drops the function names too, and past that only less "
        "code or data helps (fewer dependencies, smaller constant tables); " +
        own_settings;
    const std::string past_symbols =
        "strip = \"symbols\" is set; only less code or data helps (fewer dependencies, smaller constant tables); " +
        own_settings;
    const std::string package = "[package]\nname = \"p\"\nversion = \"0.1.0\"\n\n[lib]\ncrate-type = [\"cdylib\"]\n\n";
    struct Case {
        std::string manifest;
        std::string advice;
    };
    const std::vector<Case> cases{
        {package, add_strip},
        {package + "[profile.release]\npanic = \"abort\"\nopt-level = \"z\"\nlto = true\n", add_strip},
        {package + "[profile.dev]\nstrip = \"debuginfo\"\n", add_strip},
        {package + "[profile.release]\nstrip = false\n", set_strip},
        {package + "[profile.release]\nstrip = \"none\"\n", set_strip},
        {package + "[profile.release]\npanic = \"abort\"\nstrip = \"debuginfo\"\n", past_debuginfo},
        {package + "[profile]\nrelease = { strip = 'debuginfo' }\n", past_debuginfo},
        {package + "[profile.release]\nstrip = \"symbols\"\n", past_symbols},
        {package + "[profile.release]\nstrip = true # names too\n", past_symbols},
    };
    const std::string oversized = fixture_module + custom("pad", std::string(720000, 'x'));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        Project p;
        p.produces(oversized);
        testkit::write_file(p.root / "Cargo.toml", c.manifest);
        const auto json = p.cli({"build", "--project", "proj", "--json"});
        ASSERT_EQ(json.exit_code, 0) << json.err;
        const Json report = Json::parse(json.out);
        const std::uint64_t size = report["bundle_artifact"]["module_size_bytes"];
        EXPECT_EQ(json.out.find("module size"), std::string::npos);
        const auto readable = p.cli({"build", "--project", "proj"});
        ASSERT_EQ(readable.exit_code, 0) << readable.err;
        EXPECT_EQ(readable.err, "");
        EXPECT_TRUE(readable.out.ends_with(
            "\nbundle digest: " + report["bundle_artifact"]["bundle_digest"].get<std::string>() + "\nmodule size: " +
            std::to_string(size) + " bytes, over the 712704 bytes run sends inline; " + c.advice + "\n"))
            << readable.out;
    }
}

// What a hostile clone can plant: a use declaration nested far past any real file (once a stack
// overflow), recipes that are a FIFO or a link to an endless device (once a hang or a read
// without end) or larger than a recipe may be. Inspect and build stop with an error line and
// start no cargo.
TEST(BuildCli, HostileTreesStopWithAnErrorLine) {
    const std::string recipe = (fs::path("proj") / "envs/gpu/Containerfile").string();
    struct Case {
        std::string what;
        std::function<void(Project&)> setup;
        std::string message;
        std::string category;
        int status;
    };
    std::vector<Case> cases{
        {"use groups nested 15,000 deep",
         [](Project& p) {
             testkit::write_file(p.root / "src/lib.rs", "use " + std::string(15000, '{') + "a" +
                                                            std::string(15000, '}') + ";\n" +
                                                            "#[brindlemoor::main]\npub fn build_main() {}\n");
         },
         "Brindlemoor entrypoint discovery failed: failed to parse " + (fs::path("proj") / "src/lib.rs").string() +
             ": line 1, column 261: expected fewer nested use groups",
         "unknown", 1},
    };
    for (const auto& plant : testkit::planted_files(16u << 20)) {
        cases.push_back({"recipe: " + plant.name,
                         [make = plant.make](Project& p) {
                             fs::create_directories(p.root / "envs/gpu");
                             make(p.root / "envs/gpu/Containerfile");
                         },
                         "environment discovery failed: failed to read " + recipe + ": " + plant.cause, "environment",
                         26});
    }
    for (const auto& c : cases) {
        for (const char* command : {"inspect", "build"}) {
            SCOPED_TRACE(c.what + ", " + command);
            Project p;
            c.setup(p);
            const auto result = p.cli({command, "--project", "proj", "--json"}, std::nullopt, 60);
            expect_failure(result, c.category, c.status, c.message);
            EXPECT_EQ(p.cargo.calls(), "") << "cargo must not start";
        }
    }
}

// Nothing quoted on the error line can start a line of its own that reads as another error
// line. A name in the tree (a source file, an environment directory) is shown with its line
// feed escaped, as the readable text shows it; cargo's output keeps its lines, each after the
// first indented, with the line breaks that are no line feed escaped.
TEST(BuildCli, NothingQuotedForgesAnErrorLine) {
    const std::string forged = "x\nError (authentication, exit 20): FORGED";
    const std::string shown = "x\\u000aError (authentication, exit 20): FORGED";
    struct Case {
        std::string what;
        std::function<void(Project&)> setup;
        std::vector<std::string> commands;
        std::string err;
        int status;
    };
    const std::vector<Case> cases{
        {"source file name",
         [&](Project& p) { testkit::write_file(p.root / "src" / (forged + ".rs"), "fn x( {\n"); },
         {"inspect", "build"},
         "Error (unknown, exit 1): Brindlemoor entrypoint discovery failed: failed to parse " +
             (fs::path("proj") / "src" / (shown + ".rs")).string() +
             ": line 2, column 1: expected } to close the { at line 1, column 7\n",
         1},
        {"environment directory name",
         [&](Project& p) {
             fs::create_directories(p.root / "envs" / forged);
             testkit::planted_files(16u << 20).front().make(p.root / "envs" / forged / "Containerfile");
         },
         {"inspect", "build"},
         "Error (environment, exit 26): environment discovery failed: failed to read " +
             (fs::path("proj") / "envs" / shown / "Containerfile").string() + ": not a regular file\n",
         26},
        {"cargo's output",
         [](Project& p) {
             p.cargo.set("build", "status", "101");
             // compile_error! puts the crate's text into cargo's message as written.
             p.cargo.set("build", "stderr",
                         "error: bad\xe2\x80\xa8"
                         "Error (authentication, exit 20): FORGED\n --> src/lib.rs:1:1\n"
                         "Error (policy, exit 23): TOO\xe2\x80\xa9"
                         "and\xc2\x85"
                         "more\r\n\n");
         },
         {"build"},
         "Error (unknown, exit 1): Wasm bundle compilation failed for " + (fs::path("proj") / "Cargo.toml").string() +
             ": error: bad\\u2028Error (authentication, exit 20): FORGED\n   --> src/lib.rs:1:1\n  "
             "Error (policy, exit 23): TOO\\u2029and\\u0085more\n",
         1},
    };
    for (const auto& c : cases) {
        for (const auto& command : c.commands) {
            SCOPED_TRACE(c.what + ", " + command);
            Project p;
            c.setup(p);
            const auto result = p.cli({command, "--project", "proj", "--json"}, std::nullopt, 60);
            EXPECT_EQ(result.exit_code, c.status);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, c.err);
            EXPECT_EQ(e2e::lines_beginning(result.err, "Error ("), 1u) << result.err;
        }
    }
}

// The system's words for a file step that failed ("Permission denied") are not the client's:
// they decide no category, so a file the user may not read fails as other local file failures
// do, whatever the system calls it; the client's own words around them still count.
TEST(InspectCli, TheSystemsWordsForAnUnreadableFileDecideNothing) {
    if (::geteuid() == 0 && testkit::run_program({"setpriv", "--version"}).exit_code != 0)
        GTEST_SKIP() << "no setpriv to drop root's file access override";
    const std::string denied = std::strerror(EACCES);
    struct Case {
        std::string file;
        std::string err;
        int status;
    };
    const std::vector<Case> cases{
        {"src/lib.rs",
         "Error (unknown, exit 1): Brindlemoor entrypoint discovery failed: failed to read " +
             (fs::path("proj") / "src/lib.rs").string() + ": " + denied + "\n",
         1},
        {"Cargo.toml", "Error (unknown, exit 1): " + denied + "\n", 1},
        // A recipe's failure reads as an environment failure by the layout's own words.
        {"envs/gpu/Containerfile",
         "Error (environment, exit 26): environment discovery failed: failed to read " +
             (fs::path("proj") / "envs/gpu/Containerfile").string() + ": " + denied + "\n",
         26},
    };
    for (const auto& c : cases) {
        for (const char* command : {"inspect", "build"}) {
            SCOPED_TRACE(c.file + ", " + command);
            Project p;
            testkit::write_file(p.root / "envs/gpu/Containerfile", "FROM scratch\n");
            fs::permissions(p.root / c.file, fs::perms::none);
            const auto result = run_without_file_override(p, {command, "--project", "proj", "--json"});
            EXPECT_EQ(result.exit_code, c.status);
            EXPECT_EQ(result.err, c.err);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(p.cargo.calls(), "") << "cargo must not start";
        }
    }
}

// The example project built for real with Debian's cargo and the stand-in attribute crate.
namespace build_example_cases {

namespace fs = std::filesystem;

TEST(BuildExample, HelloBuildsIntoABundle) {
    testkit::TempDir tmp;
    const fs::path project = tmp / "hello";
    testkit::copy_hello_example(project);
    const testkit::CliOptions options = testkit::hello_build_options(tmp.path());

    const auto inspected = testkit::run_cli({"inspect", "--project", "hello", "--json"}, options);
    ASSERT_EQ(inspected.exit_code, 0) << inspected.err;
    const Json inspection = Json::parse(inspected.out);
    EXPECT_EQ(inspection["metadata"]["task_metadata"]["entrypoints"], Json::array({"build"}));
    EXPECT_EQ(inspection["metadata"]["debug_metadata"]["probes"].size(), 3u);
    EXPECT_EQ(inspection["pre_schedule_diagnostics"], Json::array());

    const auto built = testkit::run_cli({"build", "--project", "hello", "--json"}, options);
    ASSERT_EQ(built.exit_code, 0) << built.err;
    const Json report = Json::parse(built.out);
    ASSERT_EQ(report["status"], "built");
    const Json& artifact = report["bundle_artifact"];
    EXPECT_EQ(artifact["task_descriptor_count"], 2);
    EXPECT_EQ(artifact["entrypoint_count"], 1);

    const fs::path dir = tmp / artifact["directory"].get<std::string>();
    const std::string module = testkit::read_file(dir / "module.wasm");
    EXPECT_EQ(artifact["bundle_digest"], brindlemoor::core::Digest::sha256(module).text());
    EXPECT_EQ(dir.filename().string(), artifact["bundle_digest"].get<std::string>().substr(7, 16));
    // The build appends the environments section last; the example declares none.
    EXPECT_TRUE(module.ends_with(custom("brindlemoor.environments", "[]")));

    const Json tasks = Json::parse(testkit::read_file(dir / "task-descriptors.json"));
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]["name"], "checksum");
    EXPECT_EQ(tasks[0]["export"], "checksum_greeting");
    EXPECT_EQ(tasks[1]["name"], "count_words");
    const Json entrypoints = Json::parse(testkit::read_file(dir / "entrypoints.json"));
    ASSERT_EQ(entrypoints.size(), 1u);
    EXPECT_EQ(entrypoints[0], Json::parse(R"({"abi_version":1,"export":"build_main","name":"build",
        "required_capabilities":[],"stable_id":"hello::build"})"));
    const Json manifest_json = Json::parse(testkit::read_file(dir / "manifest.json"));
    EXPECT_EQ(manifest_json["package"], "hello");
    EXPECT_EQ(manifest_json["target"], "hello");

    // Nothing changed: cargo has nothing to do, and the bundle is the same.
    const auto rebuilt = testkit::run_cli({"build", "--project", "hello", "--json"}, options);
    ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.err;
    EXPECT_EQ(Json::parse(rebuilt.out)["bundle_artifact"]["bundle_digest"], artifact["bundle_digest"]);
}

}  // namespace build_example_cases

// A path the user chose is no part of the failure: the same broken source, or the same broken
// project link, ends with the same category and status wherever the project lies, even under
// directory names that spell the classifier's words.
TEST(InspectCli, ClassifierWordsInTheProjectPathDecideNothing) {
    const std::vector<std::string> directories{
        "plain",        "quota-tools", "dns-check",         "policy",        "capability-lab", "timeout-demo",
        "denied-cases", "panic-room",  "forbidden-fruit",   "401-tests",     "envs",           "active process",
        "stderr-logs",  "metering",    "permission-probes", "blocked by me", "containerfile",  "unauthenticated"};
    for (const auto& directory : directories) {
        SCOPED_TRACE(directory);
        testkit::TempDir tmp;
        const fs::path root = tmp / directory / "proj";
        testkit::write_file(root / "src/lib.rs", "pub fn broken() {\n");
        testkit::write_file(root / ".brindlemoor/project.json", "{\"tenant\": ");
        testkit::CliOptions options;
        options.cwd = root;
        options.env["PATH"] = (tmp / "no-tools").string();
        const std::string source = (root / "src/lib.rs").string();
        const std::string link = (root / ".brindlemoor/project.json").string();
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"inspect", "--project", root.string()},
              std::vector<std::string>{"build", "--project", root.string(), "--json"}}) {
            SCOPED_TRACE(args.front());
            const auto result = testkit::run_cli(args, options);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.err.rfind("Error (unknown, exit 1): Brindlemoor entrypoint discovery failed: failed to "
                                       "parse " +
                                           source + ": ",
                                       0),
                      0u)
                << result.err;
            EXPECT_EQ(result.out, "");
        }
        const auto status = testkit::run_cli({"project", "status", "--json"}, options);
        EXPECT_EQ(status.exit_code, 1);
        EXPECT_EQ(status.err.rfind("Error (unknown, exit 1): failed to parse " + link + ": ", 0), 0u) << status.err;
    }
}

// Every other failure that quotes a path the user chose, a project or working directory, ends
// as under a plain name: a recipe that is no file (inspect and a local run), a build without
// cargo, the client's own directories and files planted as links or as what they cannot be.
TEST(InspectCli, ClassifierWordsInAnyQuotedPathDecideNothing) {
    const auto recipe_fifo = [](const fs::path& root) {
        fs::create_directories(root / "envs/gpu");
        ASSERT_EQ(::mkfifo((root / "envs/gpu/Containerfile").c_str(), 0600), 0) << std::strerror(errno);
    };
    const auto linked_state = [](const fs::path& root) { fs::create_directory_symlink("src", root / ".brindlemoor"); };
    struct Case {
        const char* what;
        std::function<void(const fs::path& root)> setup;
        std::vector<std::string> args;
        std::string error;  // the error line up to the path
        int status;
        bool cargo = true;  // the stand-in cargo on PATH
    };
    const std::vector<Case> cases{
        {"recipe FIFO, inspect",
         recipe_fifo,
         {"inspect"},
         "Error (environment, exit 26): environment discovery failed: "
         "failed to read ",
         26},
        {"recipe FIFO, local run",
         recipe_fifo,
         {"run", "--local"},
         "Error (environment, exit 26): failed to read environment resources under ",
         26},
        {"no cargo",
         [](const fs::path&) {},
         {"build"},
         "Error (unknown, exit 1): failed to run cargo metadata for ",
         1,
         false},
        {"linked .brindlemoor, build",
         linked_state,
         {"build"},
         "Error (unknown, exit 1): refusing to write bundle through symbolic-link directory ",
         1},
        {"linked .brindlemoor, project init",
         linked_state,
         {"project", "init"},
         "Error (unknown, exit 1): refusing to store project.json through symbolic-link directory ",
         1},
        {"linked lock file, project init",
         [](const fs::path& root) {
             fs::create_directories(root / ".brindlemoor");
             fs::create_symlink("nowhere", root / ".brindlemoor/state.lock");
         },
         {"project", "init"},
         "Error (unknown, exit 1): failed to lock ",
         1},
        {"lock file a directory, project select",
         [](const fs::path& root) { fs::create_directories(root / ".brindlemoor/state.lock"); },
         {"project", "select", "p"},
         "Error (unknown, exit 1): failed to lock ",
         1},
        {"session file a FIFO, process list",
         [](const fs::path& root) {
             fs::create_directories(root / ".brindlemoor");
             ASSERT_EQ(::mkfifo((root / ".brindlemoor/session.json").c_str(), 0600), 0) << std::strerror(errno);
         },
         {"process", "list"},
         "Error (unknown, exit 1): failed to read ",
         1},
        {"linked node credential, node attach",
         [](const fs::path& root) {
             fs::create_directories(root / ".brindlemoor/nodes");
             // Named by the SHA-256 of "n1", as `sha256sum` gives it.
             fs::create_symlink(
                 "/dev/null",
                 root / ".brindlemoor/nodes" / "676b8bb84ce7267dd520deca4811c8f10a53e636352f06987f42fe425acedd80.json");
         },
         {"node", "attach", "--node", "n1", "--coordinator", "127.0.0.1:9"},
         "Error (unknown, exit 1): refusing to read node credential through symbolic link ",
         1},
    };
    const std::vector<std::string> directories{
        "plain", "quota-proj", "timeout-dir",
        "active process-quota-timeout-denied 401-unauthorized-suspended-capability-panic-dns"};
    for (const auto& directory : directories) {
        for (const auto& c : cases) {
            SCOPED_TRACE(directory + ": " + c.what);
            testkit::TempDir tmp;
            const fs::path root = tmp / "envs" / directory;
            testkit::write_file(root / "Cargo.toml", "[package]\nname = \"p\"\n");
            testkit::write_file(
                root / "src/lib.rs",
                "#[brindlemoor::task]\npub fn greet() {}\n#[brindlemoor::main]\npub fn build_main() {}\n");
            const cargo_standin::Cargo cargo(tmp / "bin");
            cargo.set("metadata", "stdout",
                      cargo_standin::metadata_json(root / "Cargo.toml", "p", "p", R"(["cdylib"])", tmp / "target"));
            cargo.build_produces(fixture_module, tmp / "target/wasm32-unknown-unknown/release/p.wasm");
            ASSERT_NO_FATAL_FAILURE(c.setup(root));
            testkit::CliOptions options;
            options.cwd = root;
            options.env["PATH"] = c.cargo ? cargo.dir().string() + ":/usr/bin:/bin" : (tmp / "no-tools").string();
            options.env_unset = {"BRINDLEMOOR_TOKEN", "BRINDLEMOOR_AGENT_PRIVATE_KEY", "BRINDLEMOOR_NODE_PRIVATE_KEY",
                                 "BRINDLEMOOR_COORDINATOR_BIN"};
            options.timeout_seconds = 60;
            const auto result = testkit::run_cli(c.args, options);
            EXPECT_EQ(result.exit_code, c.status);
            EXPECT_EQ(result.err.rfind(c.error + root.string(), 0), 0u) << result.err;
            EXPECT_EQ(result.out, "");
        }
    }
}
