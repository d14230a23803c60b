#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "cargo_standin/cargo_standin.hpp"
#include "wasm_fixture/wasm_fixture.hpp"
#include "cli/bundle/build.hpp"
#include "cli/errors/classification.hpp"
#include "core/digest.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using namespace wasm_fixture;
namespace fs = std::filesystem;

namespace {

// One function is marked as a task and one as main; none of the cases below read this source for
// descriptors, which come from the module's custom sections.
const std::string lib_rs =
    "#[brindlemoor::task]\npub fn greet() -> i32 { 1 }\n\n#[brindlemoor::main]\npub fn build_main() -> i32 { 2 }\n";
// Two task records, only one of which asks for a capability, so the bundle's required capabilities
// come from `greet` alone and the task count is 2.
const std::string task_records = "{\"name\":\"greet\",\"required_capabilities\":[\"Network\"]}\n{\"name\":\"add\"}\n";
// The single entrypoint record; its count shows up as `entrypoint_count` 1.
const std::string entry_records =
    "{\"abi_version\":1,\"export\":\"build_main\",\"name\":\"build\",\"stable_id\":\"p::build\"}\n";

const std::string fixture_module =
    small_module + custom("brindlemoor.tasks", task_records) + custom("brindlemoor.entrypoints", entry_records);

std::string search_path() {
    const char* path = std::getenv("PATH");
    return path ? path : "/usr/bin:/bin";
}

// A project, a stand-in cargo first on PATH (for the fixture's lifetime), and a target directory.
struct Fixture {
    testkit::TempDir tmp;
    fs::path root = tmp / "proj";
    fs::path target_dir = tmp / "target";
    cargo_standin::Cargo cargo{tmp / "bin"};
    testkit::ScopedEnv path{"PATH", cargo.dir().string() + ":" + search_path()};

    Fixture() {
        testkit::write_file(root / "Cargo.toml", "[package]\nname = \"p\"\n");
        testkit::write_file(root / "src/lib.rs", lib_rs);
        // Both crate types are listed; cdylib is the one the build needs, as the "rlib only"
        // failure case shows.
        metadata("p", "my-lib", R"(["rlib","cdylib"])");
        // By default the build step yields `fixture_module` at the path that `produces` names.
        produces(fixture_module);
    }

    void metadata(const std::string& package, const std::string& target, const std::string& crate_types) {
        cargo.set("metadata", "stdout",
                  cargo_standin::metadata_json(root / "Cargo.toml", package, target, crate_types, target_dir));
    }
    void produces(const std::string& module) {
        // The build step writes `module` where a release wasm32 build of target `my-lib` lands;
        // the hyphen becomes an underscore in the file name.
        cargo.build_produces(module, target_dir / "wasm32-unknown-unknown/release/my_lib.wasm");
    }
    std::string manifest() const { return (root / "Cargo.toml").string(); }

    // Without `output`, the bundle goes under the project's `.brindlemoor/build`. The working
    // directory given does not exist, and these builds still succeed, because the project path is
    // absolute.
    core::Json build(std::optional<fs::path> output = {}) const {
        cli::bundle::BuildInput args;
        args.project = root;
        args.output = std::move(output);
        return cli::bundle::build_report(args, "/nonexistent-working-directory");
    }

    // The error chain of a failed build.
    std::string failure() const {
        // On success, the sentinel "<built>" is returned instead of an error chain, so a case that
        // should fail but builds shows up as a plain mismatch.
        try {
            build();
        } catch (const std::exception& e) {
            return core::error_chain_text(e);
        }
        return "<built>";
    }
};

std::string metadata_call(const std::string& manifest) {
    return "metadata --format-version 1 --no-deps --manifest-path " + manifest +
           "|OPT=unset|LTO=unset|CGU=unset|STDIN=/dev/null\n";
}
// The build call, as opposed to the metadata call, runs with opt level z, thin LTO and one codegen
// unit, and builds only the library for wasm32.
std::string build_call(const std::string& manifest) {
    return "build --quiet --release --target wasm32-unknown-unknown --lib --manifest-path " + manifest +
           "|OPT=z|LTO=thin|CGU=1|STDIN=/dev/null\n";
}

}  // namespace

// The default fixture gives a fresh bundle, and a second build gives the same report.
TEST(BuildReport, BuildsContentAddressedBundle) {
    Fixture f;
    const core::Json report = f.build();
    // Exactly two cargo calls are made, metadata then build, in that order.
    EXPECT_EQ(f.cargo.calls(), metadata_call(f.manifest()) + build_call(f.manifest()));

    // The section the build appends. It equals `custom("brindlemoor.environments", "[]")`: id 0,
    // then content size 27 (one name-length byte, 24 name bytes and the 2-byte empty list), then
    // name length 24.
    const std::string appended = std::string("\x00\x1b\x18", 3) + "brindlemoor.environments[]";
    const std::string final_module = fixture_module + appended;
    // The digest covers the final module, including the appended environments section, not the
    // module cargo produced.
    const std::string digest = "sha256:" + core::sha256_hex(final_module);
    // The directory name is the 16 hex characters after the 7-character "sha256:" prefix.
    const fs::path dir = f.root / ".brindlemoor/build" / digest.substr(7, 16);

    EXPECT_EQ(report["status"], "built");
    EXPECT_EQ(report["command"], "build");
    EXPECT_EQ(report["content_addressed"], true);
    EXPECT_EQ(report["debug_metadata_available"], true);
    EXPECT_EQ(report["scheduled_work"], false);
    EXPECT_EQ(report["contains_full_repository_upload"], false);
    EXPECT_FALSE(report.contains("machine_error"));
    EXPECT_EQ(report["diagnostics"], core::Json::array());
    EXPECT_EQ(report["bundle"]["project"], f.root.string());

    const core::Json& artifact = report["bundle_artifact"];
    EXPECT_EQ(artifact["bundle_digest"], digest);
    EXPECT_EQ(artifact["directory"], dir.string());
    EXPECT_EQ(artifact["module"], (dir / "module.wasm").string());
    EXPECT_EQ(artifact["compiled_module_source"],
              (f.target_dir / "wasm32-unknown-unknown/release/my_lib.wasm").string());
    EXPECT_EQ(artifact["module_size_bytes"], final_module.size());
    // One count per record, so "greet" and "add" give 2.
    EXPECT_EQ(artifact["task_descriptor_count"], 2);
    EXPECT_EQ(artifact["entrypoint_count"], 1);
    EXPECT_EQ(testkit::read_file(dir / "module.wasm"), final_module);

    const core::Json manifest = core::Json::parse(testkit::read_file(dir / "manifest.json"));
    EXPECT_EQ(manifest["package"], "p");
    EXPECT_EQ(manifest["target"], "my-lib");
    EXPECT_EQ(manifest["bundle_digest"], digest);
    EXPECT_EQ(manifest["required_capabilities"], core::Json::array({"Network"}));
    EXPECT_EQ(manifest["metadata_identity"], report["bundle"]["metadata"]["identity"]);
    // Descriptors are written sorted by name, so "add" comes before "greet" even though the
    // records list it second.
    EXPECT_EQ(core::Json::parse(testkit::read_file(dir / "task-descriptors.json")),
              core::Json::parse(R"([{"name":"add"},{"name":"greet","required_capabilities":["Network"]}])"));

    // The same sources and module give the same digest and directory again.
    const core::Json again = f.build();
    // Same sources and same module: the build is deterministic down to the artifact block.
    EXPECT_EQ(again["bundle_artifact"], artifact);
}

// A rebuild with nothing changed leaves every bundle file as it is (the same inode, so no
// rewrite), while a file that no longer holds its bytes is written again, and a link planted in
// place of one is replaced, never written through.
TEST(BuildReport, RebuildRewritesOnlyWhatDiffers) {
    // Checks that a rebuild compares each bundle file's bytes before writing: identical files keep
    // their inode, while changed, missing or linked ones are replaced.
    Fixture f;
    const core::Json report = f.build();
    const fs::path dir = report["bundle_artifact"]["directory"].get<std::string>();
    const std::vector<std::string> files = report["bundle_artifact"]["files"].get<std::vector<std::string>>();
    // `lstat` reads the entry itself, so a planted link reports its own inode rather than its
    // target's.
    auto inode = [&](const std::string& name) {
        struct stat info {};
        EXPECT_EQ(::lstat((dir / name).c_str(), &info), 0) << name;
        return info.st_ino;
    };
    std::map<std::string, ino_t> before;
    for (const auto& name : files) before[name] = inode(name);
    const std::string entrypoints = testkit::read_file(dir / "entrypoints.json");

    // Nothing changed, so the whole report and every inode must match.
    EXPECT_EQ(f.build(), report);
    for (const auto& name : files) EXPECT_EQ(inode(name), before[name]) << name << " was rewritten";

    // A file whose bytes now differ from what the build would write.
    testkit::write_file(dir / "vfs-seed.json", "{}\n");
    testkit::write_file(f.tmp / "elsewhere", entrypoints);
    fs::remove(dir / "entrypoints.json");
    // `entrypoints.json` is swapped for a link to a file with the right bytes, so only the link
    // itself makes it differ.
    fs::create_symlink(f.tmp / "elsewhere", dir / "entrypoints.json");
    testkit::write_file(f.tmp / "outside", "keep");
    fs::remove(dir / "environments.json");
    // A link to an unrelated file; writing through it would overwrite "keep".
    fs::create_symlink(f.tmp / "outside", dir / "environments.json");

    EXPECT_EQ(f.build(), report);
    // The altered file was written again with its real content.
    EXPECT_NE(testkit::read_file(dir / "vfs-seed.json"), "{}\n");
    EXPECT_FALSE(fs::is_symlink(dir / "entrypoints.json"));
    EXPECT_EQ(testkit::read_file(dir / "entrypoints.json"), entrypoints);
    EXPECT_FALSE(fs::is_symlink(dir / "environments.json"));
    // The link was replaced, not followed, so the outside file still reads "keep".
    EXPECT_EQ(testkit::read_file(f.tmp / "outside"), "keep");
    // An untouched file keeps its inode even when others in the directory were rewritten.
    EXPECT_EQ(inode("manifest.json"), before["manifest.json"]);
}

// The package is chosen from a workspace listing, the cdylib target is chosen among several,
// descriptors are read from nested modules, and output goes to a directory given explicitly.
TEST(BuildReport, PicksProjectPackageOutputAndNestedDescriptors) {
    Fixture f;
    // A workspace: the project's package is not the first one listed.
    testkit::write_file(f.tmp / "other/Cargo.toml", "");
    // Three packages. "other" is listed first, with a manifest that exists. "gone" has a manifest
    // path that does not exist. "p" has a manifest path containing "./", so a plain string
    // comparison with the project's manifest would fail; of its two targets, only "my-lib" is a
    // cdylib.
    f.cargo.set("metadata", "stdout",
                R"({"packages":[{"name":"other","manifest_path":")" + (f.tmp / "other/Cargo.toml").string() +
                    R"(","targets":[{"name":"other","crate_types":["cdylib"]}]},
                   {"name":"gone","manifest_path":"/no/such/Cargo.toml","targets":[]},
                   {"name":"p","manifest_path":")" +
                    (f.root / "./Cargo.toml").string() +
                    R"(","targets":[{"name":"bin","crate_types":["bin"]},{"name":"my-lib","crate_types":["cdylib"]}]}],
                   "target_directory":")" +
                    f.target_dir.string() + R"("})");
    // A component whose nested core module holds some of the records.
    const std::string component_module =
        component({custom("brindlemoor.tasks", "{\"name\":\"zeta\"}"),
                   nested_module(core_module({custom("brindlemoor.tasks", "{\"name\":\"alpha\"}"),
                                              custom("brindlemoor.entrypoints", entry_records)})),
                   custom("brindlemoor.tasks", "{\"name\":\"beta\"}")});
    // The component's descriptor records are split across three places: its top level before the
    // nested module, the nested module itself, and its top level after it.
    f.produces(component_module);

    // "out/.." is reported as given but resolves to `tmp`, which is why the files below are read
    // straight from `tmp`.
    const fs::path output = f.tmp / "out" / "..";
    const core::Json report = f.build(output);
    const core::Json& artifact = report["bundle_artifact"];
    EXPECT_EQ(artifact["directory"], output.string());
    EXPECT_EQ(artifact["manifest"], (output / "manifest.json").string());
    EXPECT_EQ(core::Json::parse(testkit::read_file(f.tmp / "manifest.json"))["package"], "p");
    // Records from all levels are merged and sorted by name.
    EXPECT_EQ(core::Json::parse(testkit::read_file(f.tmp / "task-descriptors.json")),
              core::Json::parse(R"([{"name":"alpha"},{"name":"beta"},{"name":"zeta"}])"));
    // The environments section goes after the component's last section.
    EXPECT_EQ(testkit::read_file(f.tmp / "module.wasm"),
              component_module + std::string("\x00\x1b\x18", 3) + "brindlemoor.environments[]");
    // With an explicit output, no default bundle directory is created under the project.
    EXPECT_FALSE(fs::exists(f.root / ".brindlemoor"));
}

// Each row breaks one step and expects a given message (or, when `message` is null, any failure).
// The call log must show whether the build step ran.
TEST(BuildReport, FailureRows) {
    const std::string no_tasks = small_module + custom("brindlemoor.entrypoints", entry_records);
    const std::string no_entrypoints = small_module + custom("brindlemoor.tasks", task_records);
    struct Case {
        const char* what;
        std::function<void(Fixture&)> setup;
        std::function<std::string(const Fixture&)> message;
        // Decides whether the expected call log includes the build call after the metadata call.
        bool compiles;  // whether the build step ran
    };
    const std::vector<Case> cases{
        {"rlib only", [](Fixture& f) { f.metadata("p", "p", R"(["rlib"])"); },
         [](const Fixture&) {
             // A library without cdylib fails before compiling: the case's `compiles` is false.
             return std::string("Brindlemoor project library must include crate-type = [\"cdylib\"]");
         },
         false},
        {"metadata fails",
         [](Fixture& f) {
             f.cargo.set("metadata", "status", "101");
             // The blank lines and indentation around cargo's error are trimmed in the expected
             // message.
             f.cargo.set("metadata", "stderr", "\n  error: failed to parse manifest\n\n");
         },
         [](const Fixture& f) {
             return "cargo metadata failed for " + f.manifest() + ": error: failed to parse manifest";
         },
         false},
        {"metadata is not JSON", [](Fixture& f) { f.cargo.set("metadata", "stdout", "warning: not json"); }, nullptr,
         false},
        {"package not listed",
         [](Fixture& f) {
             // A manifest path that is a number, not a string, matches no package, and the result
             // is the same error as a missing list.
             f.cargo.set("metadata", "stdout",
                         R"({"packages":[{"name":"x","manifest_path":7}],"target_directory":"/t"})");
         },
         [](const Fixture&) { return std::string("cargo metadata did not return the requested project package"); },
         false},
        {"packages missing", [](Fixture& f) { f.cargo.set("metadata", "stdout", R"({"target_directory":"/t"})"); },
         [](const Fixture&) { return std::string("cargo metadata did not return the requested project package"); },
         false},
        {"package name missing",
         [](Fixture& f) {
             f.cargo.set("metadata", "stdout",
                         R"({"packages":[{"manifest_path":")" + f.manifest() + R"(","targets":[]}]})");
         },
         [](const Fixture&) { return std::string("cargo package name missing"); }, false},
        {"target name missing",
         [](Fixture& f) {
             f.cargo.set("metadata", "stdout",
                         R"({"packages":[{"name":"p","manifest_path":")" + f.manifest() +
                             R"(","targets":[{"crate_types":["cdylib"]}]}]})");
         },
         [](const Fixture&) { return std::string("cargo target name missing"); }, false},
        {"compile fails, standard error trimmed and made valid UTF-8",
         [](Fixture& f) {
             f.cargo.set("build", "status", "101");
             // The stray 0xff byte is not valid UTF-8; in the expected message it becomes U+FFFD
             // (EF BF BD). Surrounding blank lines are trimmed, and so is the first line's
             // indentation, while the second line's indentation stays.
             f.cargo.set("build", "stderr", "\n   error[E0425]: cannot find value `x` \xff\n  --> src/lib.rs:1:1\n\n");
         },
         [](const Fixture& f) {
             return "Wasm bundle compilation failed for " + f.manifest() +
                    ": error[E0425]: cannot find value `x` \xef\xbf\xbd\n  --> src/lib.rs:1:1";
         },
         true},
        {"target directory missing",
         [](Fixture& f) {
             // A null target directory is only rejected after the build step has run, as
             // `compiles` true records.
             f.cargo.set("metadata", "stdout",
                         R"({"packages":[{"name":"p","manifest_path":")" + f.manifest() +
                             R"(","targets":[{"name":"p","crate_types":["cdylib"]}]}],"target_directory":null})");
         },
         [](const Fixture&) { return std::string("cargo target_directory missing"); }, true},
        {"module missing", [](Fixture& f) { fs::remove(f.cargo.dir() / "module.src"); },
         [](const Fixture& f) {
             return "compiled Wasm module missing at " +
                    (f.target_dir / "wasm32-unknown-unknown/release/my_lib.wasm").string() +
                    ": No such file or directory";
         },
         true},
        {"no task descriptors", [&](Fixture& f) { f.produces(no_tasks); },
         [](const Fixture&) {
             return std::string(
                 "compiled Wasm module contains no #[brindlemoor::task] descriptors; annotate at least one "
                 "exported task");
         },
         true},
        {"no entrypoint descriptors", [&](Fixture& f) { f.produces(no_entrypoints); },
         [](const Fixture&) {
             return std::string(
                 "compiled Wasm module contains no #[brindlemoor::main] descriptors; annotate at least "
                 "one entrypoint");
         },
         true},
        {"malformed module", [](Fixture& f) { f.produces(small_module.substr(0, 12)); }, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        c.setup(f);
        const std::string failure = f.failure();
        if (c.message) {
            EXPECT_EQ(failure, c.message(f));
        }
        EXPECT_NE(failure, "<built>");
        // No row may start a build call that its `compiles` flag does not expect, nor skip one it
        // does.
        EXPECT_EQ(f.cargo.calls(), metadata_call(f.manifest()) + (c.compiles ? build_call(f.manifest()) : ""));
        // A failed build writes no bundle directory.
        EXPECT_FALSE(fs::exists(f.root / ".brindlemoor"));
    }
}

TEST(BuildReport, InvalidDescriptorPieceNamesTheSection) {
    Fixture f;
    // Both record lists are read before either is checked: the bad piece wins over the
    // missing tasks.
    f.produces(small_module + custom("brindlemoor.entrypoints", "{\"name\":\"build\"} extra\n"));
    // The text after the record is not a record; the error names the section and keeps the parse
    // error as its cause.
    try {
        f.build();
        FAIL();
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "invalid descriptor record in Wasm custom section brindlemoor.entrypoints");
        EXPECT_TRUE(e.cause());
    }
}

TEST(BuildReport, WithoutCargoTheStartFailureIsReported) {
    Fixture f;
    const testkit::ScopedEnv no_cargo("PATH", (f.tmp / "empty").string());
    try {
        f.build();
        FAIL();
    } catch (const core::Error& e) {
        // The start failure is reported as its own message about running cargo, with the OS error
        // kept as the cause.
        EXPECT_EQ(std::string(e.what()), "failed to run cargo metadata for " + f.manifest());
        EXPECT_TRUE(e.cause());
    }
}

// Checks failures found before scheduling: the report is returned with status
// blocked_before_schedule rather than thrown, and cargo is never called.
TEST(BuildReport, BlockedBeforeScheduleStartsNoCargo) {
    struct Case {
        const char* what;
        std::function<void(Fixture&, cli::bundle::BuildInput&)> setup;
        int exit_code;
        std::string category;
        std::string message;
    };
    const std::vector<Case> cases{
        {"missing environment",
         [](Fixture& f, cli::bundle::BuildInput&) {
             // The source asks for environment "gpu" through `env!`, but the project has no
             // `envs/gpu` recipe.
             testkit::write_file(f.root / "src/lib.rs", lib_rs + "fn e() { env!(\"gpu\"); }\n");
         },
         26, "environment",
         "missing Brindlemoor environment `gpu`; expected envs/gpu/Containerfile or envs/gpu/Dockerfile at src/lib.rs"},
        {"active provider missing", [](Fixture&, cli::bundle::BuildInput& args) { args.source_provider = "git"; }, 24,
         "capability",
         "active source provider `git` is missing: source provider `git` is not available for this checkout"},
        {"active provider disabled",
         [](Fixture&, cli::bundle::BuildInput& args) { args.disabled_source_providers = {"Filesystem"}; }, 24,
         "capability",
         "active source provider `filesystem` is disabled: source provider `filesystem` was disabled by CLI override"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        cli::bundle::BuildInput args;
        args.project = f.root;
        c.setup(f, args);
        const core::Json report = cli::bundle::build_report(args, "/");
        EXPECT_EQ(report["status"], "blocked_before_schedule");
        EXPECT_FALSE(report.contains("bundle_artifact"));
        EXPECT_EQ(report["content_addressed"], false);
        EXPECT_EQ(report["debug_metadata_available"], false);
        // For a blocked build, the diagnostics are the pre-schedule diagnostics from the bundle
        // block.
        EXPECT_EQ(report["diagnostics"], report["bundle"]["pre_schedule_diagnostics"]);
        // The machine error must equal the classifier's summary for that category and message, and
        // its exit code is 24 for capability and 26 for environment.
        EXPECT_EQ(report["machine_error"], cli::errors::cli_error_summary_for_category(c.category, c.message));
        EXPECT_EQ(report["machine_error"]["stable_exit_code"], c.exit_code);
        EXPECT_EQ(f.cargo.calls(), "") << "cargo must not start";
    }
}

// Checks that environment recipe paths are recorded as reached from the project path as given, so
// a relative and an absolute project give different sections and digests.
TEST(BuildReport, EnvironmentsSectionFollowsTheRootAsGiven) {
    Fixture f;
    testkit::write_file(f.root / "envs/web/Containerfile", "FROM scratch\n");
    testkit::write_file(f.root / "envs/nix/flake.nix", "{}\n");
    // Declared after the fixture, so the old working directory is back before `tmp` is removed.
    const testkit::WorkingDirectoryGuard in_tmp(f.tmp.path());

    cli::bundle::BuildInput relative;
    // Relative to the working directory `tmp`, so the recorded paths start with "proj/".
    relative.project = "proj";
    f.metadata("p", "my-lib", R"(["cdylib"])");
    const core::Json first = cli::bundle::build_report(relative, "/");
    const std::string module = testkit::read_file(first["bundle_artifact"]["module"].get<std::string>());
    // Everything after the fixture module is the environments section the build appended.
    const std::string section = module.substr(fixture_module.size());
    // Environments are listed sorted by name. The Containerfile one requires Linux with Containers
    // and RootlessPodman; the Nix flake requires nothing.
    const std::string json_text =
        R"([{"name":"nix","kind":"NixFlake","recipe_path":"proj/envs/nix/flake.nix","context_path":"proj/envs/nix",)"
        R"("digest":")" +
        first["bundle"]["metadata"]["environments"][0]["digest"].get<std::string>() +
        R"(","requirements":{"os":null,"arch":null,"capabilities":[]}},)"
        R"({"name":"web","kind":"Containerfile","recipe_path":"proj/envs/web/Containerfile","context_path":"proj/envs/web",)"
        R"("digest":")" +
        first["bundle"]["metadata"]["environments"][1]["digest"].get<std::string>() +
        R"(","requirements":{"os":"Linux","arch":null,"capabilities":["Containers","RootlessPodman"]}}])";
    // One name-length byte plus the 24-byte name gives the 25 added to the JSON size.
    EXPECT_EQ(section,
              std::string(1, '\0') + leb(25 + json_text.size()) + "\x18" + "brindlemoor.environments" + json_text)
        << section.substr(3);
    // The `environments.json` in the bundle holds the same entries as the report's metadata.
    EXPECT_EQ(core::Json::parse(testkit::read_file(
                  f.root / ".brindlemoor/build" /
                  first["bundle_artifact"]["bundle_digest"].get<std::string>().substr(7, 16) / "environments.json")),
              first["bundle"]["metadata"]["environments"]);

    cli::bundle::BuildInput absolute;
    absolute.project = f.root;
    const core::Json second = cli::bundle::build_report(absolute, "/");
    // Only the project path changed, yet the digest differs, because the recipe paths inside the
    // appended section changed with it.
    EXPECT_NE(second["bundle_artifact"]["bundle_digest"], first["bundle_artifact"]["bundle_digest"]);
}

// Maps digests to directory names: the first 16 characters after the prefix; a doubled prefix is
// also passed over; a bare 16-character string is used as it stands; fewer than 16 characters (15
// here, or an empty digest) gives "bundle".
TEST(BuildReport, DirectoryNameFromDigest) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"sha256:0123456789abcdef0123", "0123456789abcdef"},
        {"sha256:sha256:0123456789abcdefff", "0123456789abcdef"},
        {"sha256:0123456789abcde", "bundle"},
        {"", "bundle"},
        {"0123456789abcdef", "0123456789abcdef"},
    };
    for (const auto& [digest, name] : cases) EXPECT_EQ(cli::bundle::bundle_directory_name(digest), name) << digest;
}
