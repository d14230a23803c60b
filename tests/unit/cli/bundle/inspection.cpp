/*
 * Unit tests call bundle_inspection through a small run helper and compare fields of the JSON
 * report it returns. The helper fills InspectionInput with a project root, an optional explicit
 * source provider and a list of disabled providers. Source-provider selection is checked as a
 * table of cases that place a .git directory, a .git file or a dangling .git link in a fresh
 * temporary root. rows_text and diagnostic_codes flatten status rows and pre-schedule diagnostics
 * into short strings so each case compares on one line. Further tests recompute input and code
 * digests by hand with parts_digest, and check environment and capability diagnostics, discovery
 * failures, empty roots and how the root path is reported.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/bundle/inspection.hpp"
#include "core/digest.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
namespace fs = std::filesystem;

namespace {

// Two attributed functions. The probe test below expects greet's line_start and line_end to be 2
// and 6, the `pub fn greet` line through the `#[brindlemoor::main]` line, so adding or removing
// lines here changes those expectations.
const std::string lib_rs =
    "#[brindlemoor::task]\n"
    "pub fn greet() -> i32 {\n"
    "    1\n"
    "}\n"
    "\n"
    "#[brindlemoor::main]\n"
    "pub fn build_main() -> i32 {\n"
    "    greet()\n"
    "}\n";

// project is always set here, so the nonexistent working directory in the second argument never
// becomes the root; the last test shows that argument is used as the root only when project is
// unset.
core::Json run(const fs::path& root, std::optional<std::string> provider = {}, std::vector<std::string> disabled = {}) {
    cli::bundle::InspectionInput args;
    args.project = root;
    args.source_provider = std::move(provider);
    args.disabled_source_providers = std::move(disabled);
    return cli::bundle::bundle_inspection(args, "/nonexistent-working-directory").to_json();
}

// SHA-256 over each part's 8-byte big-endian length and bytes, written out here by hand.
std::string parts_digest(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& part : parts) {
        // Length goes most significant byte first: a 3-byte part adds seven zero bytes then 0x03.
        // Because of this prefix, parts "ab","c" and "a","bc" hash differently.
        for (int shift = 56; shift >= 0; shift -= 8) joined.push_back(static_cast<char>((part.size() >> shift) & 0xff));
        joined += part;
    }
    return "sha256:" + core::sha256_hex(joined);
}

// Each row becomes provider:status, with * after the active one and a space after every row, e.g.
// "filesystem:enabled* git:missing custom:disabled ". Order follows the report's rows.
std::string rows_text(const core::Json& report) {
    std::string out;
    for (const auto& row : report["source_provider_statuses"]) {
        out += row["provider"].get<std::string>() + ":" + row["status"].get<std::string>() +
               (row["active"].get<bool>() ? "*" : "") + " ";
    }
    return out;
}

// Each code is followed by a space, so a report with no diagnostics gives "", the value cases
// without diagnostics expect.
std::string diagnostic_codes(const core::Json& report) {
    std::string out;
    for (const auto& d : report["pre_schedule_diagnostics"]) out += d["code"].get<std::string>() + " ";
    return out;
}

}  // namespace

TEST(BundleInspection, SourceProviderSelection) {
    // How .git appears in the root: absent, a directory, a regular file, or a symlink to a target
    // that does not exist.
    enum class GitMark { None, Directory, File, DanglingLink };
    // kind is compared as JSON, a plain string for built-in providers and an object {"Custom": id}
    // for custom ones.
    struct Case {
        const char* what;
        GitMark git;
        std::optional<std::string> provider;
        std::vector<std::string> disabled;
        core::Json kind;
        std::string rows;
        std::string codes;
    };
    // Without an explicit provider, git is chosen when .git is a directory or a file, and a
    // dangling link counts as missing. Disabled names are trimmed and compared without case. An
    // explicit or fallback provider stays active even when disabled or missing, and gets an error
    // diagnostic. A custom id is lower-cased and appended as a fourth row marked unsupported.
    const std::vector<Case> cases{
        {"nothing: filesystem",
         GitMark::None,
         {},
         {},
         "Filesystem",
         "filesystem:enabled* git:missing custom:disabled ",
         ""},
        {".git directory: git",
         GitMark::Directory,
         {},
         {},
         "Git",
         "filesystem:enabled git:enabled* custom:disabled ",
         ""},
        {".git file of a linked worktree",
         GitMark::File,
         {},
         {},
         "Git",
         "filesystem:enabled git:enabled* custom:disabled ",
         ""},
        {"dangling .git link",
         GitMark::DanglingLink,
         {},
         {},
         "Filesystem",
         "filesystem:enabled* git:missing custom:disabled ",
         ""},
        {"git disabled with blanks and capitals",
         GitMark::Directory,
         {},
         {"  GIT \t"},
         "Filesystem",
         "filesystem:enabled* git:disabled custom:disabled ",
         ""},
        {"disabled filesystem stays active",
         GitMark::None,
         {},
         {"FileSystem"},
         "Filesystem",
         "filesystem:disabled* git:missing custom:disabled ",
         "source_provider_disabled "},
        {"explicit git that is disabled",
         GitMark::Directory,
         " Git ",
         {"git"},
         "Git",
         "filesystem:enabled git:disabled* custom:disabled ",
         "source_provider_disabled "},
        {"explicit git without .git",
         GitMark::None,
         "git",
         {},
         "Git",
         "filesystem:enabled git:missing* custom:disabled ",
         "source_provider_missing "},
        {"explicit filesystem over git",
         GitMark::Directory,
         "FILESYSTEM",
         {},
         "Filesystem",
         "filesystem:enabled* git:enabled custom:disabled ",
         ""},
        {"custom provider",
         GitMark::None,
         "My.Plugin",
         {"unrelated"},
         core::Json{{"Custom", "my.plugin"}},
         "filesystem:enabled git:missing custom:disabled my.plugin:unsupported* ",
         "source_provider_unsupported "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh root per case, so a .git made by one case cannot reach the next.
        testkit::TempDir tmp;
        testkit::write_file(tmp / "Cargo.toml", "[package]\n");
        switch (c.git) {
            case GitMark::None: break;
            case GitMark::Directory: fs::create_directories(tmp / ".git"); break;
            // A .git file holding a gitdir line, as a linked worktree has. The named directory is
            // never created, yet git still reports enabled.
            case GitMark::File: testkit::write_file(tmp / ".git", "gitdir: /elsewhere\n"); break;
            // create_symlink(target, link): .git points at tmp/gone, which is never created.
            case GitMark::DanglingLink: fs::create_symlink(tmp / "gone", tmp / ".git"); break;
        }
        const core::Json report = run(tmp.path(), c.provider, c.disabled);
        EXPECT_EQ(report["source_provider_manifest"]["kind"], c.kind);
        EXPECT_EQ(rows_text(report), c.rows);
        EXPECT_EQ(diagnostic_codes(report), c.codes);
        // The default list is the same in every case, whatever the overrides.
        EXPECT_EQ(report["default_source_providers"], core::Json::parse(R"(["Filesystem","Git"])"));
        // Every row, custom ones included, reports that no coordinator checkout is needed and no
        // source bytes go to the coordinator by default.
        for (const auto& row : report["source_provider_statuses"]) {
            EXPECT_EQ(row["coordinator_checkout_required"], false);
            EXPECT_EQ(row["coordinator_receives_source_bytes_by_default"], false);
        }
    }
}

TEST(BundleInspection, SourceProviderRowsAndDiagnosticTexts) {
    testkit::TempDir tmp;
    // Empty root with git requested. Rows are filesystem, git, custom, then any custom id, so
    // index 1 is git.
    const core::Json missing = run(tmp.path(), "git");
    EXPECT_EQ(missing["source_provider_statuses"][1]["reason"],
              "source provider `git` is not available for this checkout");
    // ASSERT stops the test before [0] is read from an empty array.
    ASSERT_EQ(missing["pre_schedule_diagnostics"].size(), 1u);
    EXPECT_EQ(missing["pre_schedule_diagnostics"][0],
              core::Json::parse(R"({"category":"source_provider","code":"source_provider_missing",
                "message":"active source provider `git` is missing: source provider `git` is not available for this checkout",
                "next_actions":["choose an available source provider with --source-provider","rerun brindlemoor inspect --json"],
                "severity":"error"})"));

    // Index 2 is the built-in custom row, separate from the my.plugin row appended after it.
    const core::Json custom = run(tmp.path(), "my.plugin", {"git"});
    EXPECT_EQ(custom["source_provider_statuses"][1]["reason"], "source provider `git` was disabled by CLI override");
    EXPECT_EQ(custom["source_provider_statuses"][2]["reason"],
              "no custom source-provider module was configured for this project");
    EXPECT_EQ(custom["pre_schedule_diagnostics"][0]["message"],
              "active source provider `my.plugin` is unsupported: custom source-provider modules must be supplied by "
              "public plugin/API code before use");
    // With no override, filesystem's row carries the available reason.
    EXPECT_EQ(run(tmp.path())["source_provider_statuses"][0]["reason"],
              "source provider `filesystem` is available in this checkout");
}

TEST(BundleInspection, InvalidCustomProviderIdFails) {
    testkit::TempDir tmp;
    // Rejected: an inner space, blanks only (trimmed to empty, so the message shows empty
    // backticks), 65 characters, and bytes outside ASCII. The 64-character id accepted after the
    // loop makes 64 the longest allowed length.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"my plugin", "custom source provider id `my plugin` is invalid"},
        {"   ", "custom source provider id `` is invalid"},
        {std::string(65, 'a'), "custom source provider id `" + std::string(65, 'a') + "` is invalid"},
        {"caf\xc3\xa9", "custom source provider id `caf\xc3\xa9` is invalid"},
    };
    for (const auto& [value, message] : cases) {
        SCOPED_TRACE(value);
        // ADD_FAILURE rather than FAIL lets the loop go on, so every case is reported.
        try {
            run(tmp.path(), value);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            // The whole chain equals the message, so these errors carry no cause text.
            EXPECT_EQ(core::error_chain_text(e), message);
        }
    }
    EXPECT_EQ(run(tmp.path(), std::string(64, 'a'))["source_provider_manifest"]["kind"]["Custom"],
              std::string(64, 'a'));
}

TEST(BundleInspection, SelectedInputsAndCodeDigest) {
    testkit::TempDir tmp;
    testkit::write_file(tmp / "Cargo.toml", "[package]\nname = \"p\"\n");
    testkit::write_file(tmp / "src/lib.rs", lib_rs);
    fs::create_directories(tmp / "src/main.rs");                 // a directory: skipped silently
    fs::create_symlink(tmp / "Cargo.toml", tmp / "Cargo.lock");  // a link to a file counts
    const core::Json report = run(tmp.path());

    // Each input digest covers a version tag, the path relative to the root and the content.
    // Cargo.lock has the same bytes as Cargo.toml but a different digest, because the path is
    // hashed too.
    const std::string toml_digest =
        parts_digest({"bundle-selected-input:v1", "Cargo.toml", "[package]\nname = \"p\"\n"});
    const std::string lock_digest =
        parts_digest({"bundle-selected-input:v1", "Cargo.lock", "[package]\nname = \"p\"\n"});
    const std::string lib_digest = parts_digest({"bundle-selected-input:v1", "src/lib.rs", lib_rs});
    // Order is Cargo.toml, Cargo.lock, src/lib.rs, not byte order, and the src/main.rs directory
    // is absent.
    const core::Json expected_inputs = core::Json::array({core::Json{{"path", "Cargo.toml"}, {"digest", toml_digest}},
                                                          core::Json{{"path", "Cargo.lock"}, {"digest", lock_digest}},
                                                          core::Json{{"path", "src/lib.rs"}, {"digest", lib_digest}}});
    EXPECT_EQ(report["metadata"]["selected_inputs"], expected_inputs);
    // The code digest chains each path with that input's digest, not with its bytes, in the same
    // order.
    EXPECT_EQ(report["metadata"]["wasm_code"], parts_digest({"wasm-source-proxy:v1", "Cargo.toml", toml_digest,
                                                             "Cargo.lock", lock_digest, "src/lib.rs", lib_digest}));
    // The ABI digest covers the entrypoint name build and the export build_main.
    EXPECT_EQ(report["metadata"]["task_metadata"]["task_abi"], parts_digest({"task-abi:v1", "build", "build_main"}));
    EXPECT_EQ(report["metadata"]["task_metadata"]["entrypoints"], core::Json::array({"build"}));
    EXPECT_EQ(report["metadata"]["task_metadata"]["default_entrypoint"], "build");
    // The root is echoed as the string it was given.
    EXPECT_EQ(report["project"], tmp.path().string());

    // Probes of both marked functions, in file order.
    const core::Json& probes = report["metadata"]["debug_metadata"]["probes"];
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_EQ(probes[0]["function"], "greet");
    // greet's probe runs from its fn line to the line of the following main attribute.
    EXPECT_EQ(probes[0]["line_start"], 2);
    EXPECT_EQ(probes[0]["line_end"], 6);
    EXPECT_EQ(probes[1]["task"], "build");
    EXPECT_EQ(probes[1]["source_path"], "src/lib.rs");

    // Editing a body without moving lines changes the digests and the identity, not the probes.
    std::string edited = lib_rs;
    // Replaces the body literal with one of the same length, so no line moves.
    edited.replace(edited.find("    1\n"), 6, "    2\n");
    testkit::write_file(tmp / "src/lib.rs", edited);
    const core::Json after = run(tmp.path());
    // Index 2 is src/lib.rs, following the order above.
    EXPECT_NE(after["metadata"]["selected_inputs"][2]["digest"], lib_digest);
    EXPECT_NE(after["metadata"]["identity"], report["metadata"]["identity"]);
    // Same lines give equal probes even though the content differs.
    EXPECT_EQ(after["metadata"]["debug_metadata"]["probes"], probes);
}

TEST(BundleInspection, EnvironmentReferencesAndCapabilities) {
    testkit::TempDir tmp;
    // Three environments: web with a Containerfile, Windows with a Dockerfile, nix with only
    // flake.nix.
    testkit::write_file(tmp / "envs/web/Containerfile", "FROM scratch\n");
    testkit::write_file(tmp / "envs/Windows/Dockerfile", "FROM scratch\n");
    testkit::write_file(tmp / "envs/nix/flake.nix", "{}\n");
    // byte_offset 9 below is where the first env! starts: "fn a() { " is 9 bytes.
    const std::string source = "fn a() { env!(\"gpu\"); env!(\"web\"); env!(\"db\"); }\n";
    testkit::write_file(tmp / "src/lib.rs", source);
    testkit::write_file(tmp / "src/build.rs", "fn b() { env!(\"cache\"); }\n");
    const core::Json report = run(tmp.path());

    // web exists, so only gpu, db and cache are reported, in reading order within a file.
    // src/lib.rs comes before src/build.rs, which is not byte order.
    const core::Json& reports = report["environment_diagnostics"];
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], core::Json::parse(R"({"path":"src/lib.rs","reference":{"byte_offset":9,"name":"gpu"},
                "message":"missing Brindlemoor environment `gpu`; expected envs/gpu/Containerfile or envs/gpu/Dockerfile"})"));
    EXPECT_EQ(reports[1]["reference"]["name"], "db");
    EXPECT_EQ(reports[2]["path"], "src/build.rs");

    const core::Json& diagnostics = report["pre_schedule_diagnostics"];
    // Three missing-environment errors, then two capability entries.
    ASSERT_EQ(diagnostics.size(), 5u);
    // The pre-schedule message is the environment report's message with " at <path>" appended.
    EXPECT_EQ(diagnostics[0],
              core::Json::parse(R"({"severity":"error","category":"environment","code":"missing_environment",
                "message":"missing Brindlemoor environment `gpu`; expected envs/gpu/Containerfile or envs/gpu/Dockerfile at src/lib.rs",
                "next_actions":["create the missing envs/<name>/Containerfile or envs/<name>/Dockerfile","rerun brindlemoor inspect"]})"));
    // Only a prefix is compared. The third error is cache from src/build.rs.
    EXPECT_EQ(diagnostics[2]["message"].get<std::string>().substr(0, 42), "missing Brindlemoor environment `cache`; e");
    // Capability diagnostics follow, in environment order (uppercase first); flakes need none.
    EXPECT_EQ(
        diagnostics[3],
        core::Json::parse(R"({"severity":"info","category":"capability","code":"environment_capability_requirements",
                "message":"environment `Windows` requires node capabilities: WindowsCommandDev",
                "next_actions":["attach a node that reports these capabilities before scheduling work"]})"));
    EXPECT_EQ(diagnostics[4]["message"], "environment `web` requires node capabilities: Containers, RootlessPodman");
    // All three environment directories are listed, nix included.
    EXPECT_EQ(report["metadata"]["environments"].size(), 3u);
}

TEST(BundleInspection, DiscoveryFailuresEndTheInspection) {
    testkit::TempDir tmp;
    testkit::write_file(tmp / "src/lib.rs", "fn ok() {}\n");
    // The unbalanced parenthesis cannot be parsed. Discovery failure throws instead of adding a
    // diagnostic.
    testkit::write_file(tmp / "src/broken.rs", "fn broken( {\n");
    try {
        run(tmp.path());
        FAIL() << "accepted";
    } catch (const std::exception& e) {
        const std::string text = core::error_chain_text(e);
        // rfind with position 0 matches only at the start, so this is a prefix check. The parser's
        // own text after ": " is left unchecked.
        EXPECT_EQ(text.rfind("Brindlemoor entrypoint discovery failed: failed to parse " +
                                 (tmp / "src/broken.rs").string() + ": ",
                             0),
                  0u)
            << text;
    }

    // A root without any file is inspected without error.
    testkit::TempDir empty;
    // An empty directory with no Cargo.toml still gives empty inputs, an empty default entrypoint
    // and no diagnostics.
    const core::Json report = run(empty.path());
    EXPECT_EQ(report["metadata"]["selected_inputs"], core::Json::array());
    EXPECT_EQ(report["metadata"]["task_metadata"]["default_entrypoint"], "");
    EXPECT_EQ(report["pre_schedule_diagnostics"], core::Json::array());
}

TEST(BundleInspection, RootIsTakenAsGivenAndDefaultsToWorkingDirectory) {
    testkit::TempDir tmp;
    testkit::write_file(tmp / "proj/src/lib.rs", lib_rs);
    // While the guard is in scope, tmp is the process working directory, so the relative project
    // proj resolves to tmp/proj.
    const testkit::WorkingDirectoryGuard in_tmp(tmp.path());
    cli::bundle::InspectionInput args;
    args.project = "proj";
    // A relative project is reported as given, not made absolute, and /elsewhere is not used.
    EXPECT_EQ(cli::bundle::bundle_inspection(args, "/elsewhere").to_json()["project"], "proj");
    cli::bundle::InspectionInput none;
    // With project unset, the second argument becomes the root. Its one selected input is
    // src/lib.rs.
    const auto inspection = cli::bundle::bundle_inspection(none, tmp / "proj");
    EXPECT_EQ(inspection.project, tmp / "proj");
    EXPECT_EQ(inspection.metadata.selected_inputs.size(), 1u);

    cli::bundle::InspectionInput bad;
    // The \xff byte makes the name invalid UTF-8. Inspection still succeeds, and only to_json
    // throws when it converts the path.
    bad.project = tmp / "bad\xff";
    fs::create_directories(*bad.project);
    const auto unprintable = cli::bundle::bundle_inspection(bad, "/");
    try {
        unprintable.to_json();
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "path contains invalid UTF-8 characters");
    }
}
