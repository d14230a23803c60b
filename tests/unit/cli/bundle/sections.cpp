/*
 * Tests read descriptor records out of Wasm custom sections and write bundle directories.
 * descriptor_records is given modules built with the wasm_fixture helpers, and its records are
 * compared as compact JSON strings through names. write_bundle takes a CompiledWasm, its digest,
 * the minimal inspection from small_inspection, and task and entrypoint records. The tests then
 * read back the eight files it writes, check that manifest.json is written last and that a second
 * write replaces bundle files but leaves other files alone, and check the text of errors for bad
 * paths.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "wasm_fixture/wasm_fixture.hpp"
#include "cli/bundle/build.hpp"
#include "core/bundle_sections.hpp"
#include "core/wasm.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using namespace wasm_fixture;
namespace fs = std::filesystem;

namespace {

// Compact JSON sorts keys, so "n" comes before "name" in the expected strings.
std::vector<std::string> names(const std::vector<core::Json>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(core::to_compact_json(r));
    return out;
}

// Filesystem and Git are the defaults, a local-first filesystem manifest is used, the three lists
// in between are empty, and the metadata comes from identity inputs that hash fixed strings.
cli::bundle::BundleInspection small_inspection(const fs::path& root) {
    auto manifest = core::SourceProviderManifest::local_first(core::SourceProviderKind::filesystem(), "d");
    core::BundleIdentityInputs inputs;
    inputs.wasm_code = core::Digest::sha256("w").text();
    inputs.task_abi = core::Digest::sha256("t").text();
    // Ties the identity inputs to this manifest's digest.
    inputs.source_provider_manifest = manifest.digest;
    return cli::bundle::BundleInspection{root,
                                         {core::SourceProviderKind::filesystem(), core::SourceProviderKind::git()},
                                         manifest,
                                         {},
                                         {},
                                         {},
                                         inputs.inspectable_metadata()};
}

}  // namespace

TEST(DescriptorRecords, SplitsParsesAndSortsByName) {
    struct Case {
        const char* what;
        std::string module;
        std::vector<std::string> expected;
    };
    // b is defined before a so the sort shows in the results.
    const std::string b = R"({"name":"b"})";
    const std::string a = R"({"name":"a"})";
    // Pieces split on NUL or newline, and empty ones are dropped. Records with no name, a
    // non-string name, or no object at all come first in reading order. Equal names keep their
    // order. Only the exact section name is read. Sections inside nested modules are read where
    // they stand.
    const std::vector<Case> cases{
        {"NUL and newline separators, empty piece skipped",
         core_module({custom("brindlemoor.tasks", b + std::string(1, '\0') + a + "\n\n")}),
         {a, b}},
        {"a record without a text name comes first, in reading order",
         core_module({custom("brindlemoor.tasks", a + "\n" + R"({"x":1})" + "\n" + R"({"name":7})")}),
         {R"({"x":1})", R"({"name":7})", a}},
        {"equal names keep their order; scalars count as unnamed",
         core_module({custom("brindlemoor.tasks", R"({"name":"a","n":1})"
                                                  "\n"
                                                  "3\n"
                                                  R"({"name":"a","n":0})")}),
         {"3", R"({"n":1,"name":"a"})", R"({"n":0,"name":"a"})"}},
        {"last piece needs no separator; other section names ignored",
         core_module({custom("brindlemoor.task", b), custom("brindlemoor.tasks", "\n" + b),
                      custom("brindlemoor.entrypoints", a)}),
         {b}},
        {"sections of nested modules count where they stand",
         component(
             {custom("brindlemoor.tasks", b), nested_module(core_module({custom("brindlemoor.tasks", a + "\n")}))}),
         {a, b}},
        {"no such section", small_module, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(names(core::descriptor_records(c.module, "brindlemoor.tasks")), c.expected);
    }
}

TEST(DescriptorRecords, PieceThatIsNotOneJsonValueFails) {
    // Trailing text after a value, blanks only (not treated as an empty piece), a truncated
    // object, and a byte that is not valid UTF-8. A good record comes first, so one bad piece
    // fails the whole section.
    const std::vector<std::string> bad{R"({"name":"a"} trailing)", "   ", R"({"name":)", "\xff"};
    for (const auto& piece : bad) {
        SCOPED_TRACE(piece);
        const std::string module = core_module({custom("brindlemoor.entrypoints", R"({"name":"ok"})"
                                                                                  "\n" +
                                                                                      piece)});
        try {
            core::descriptor_records(module, "brindlemoor.entrypoints");
            ADD_FAILURE() << "accepted";
        } catch (const core::Error& e) {
            EXPECT_STREQ(e.what(), "invalid descriptor record in Wasm custom section brindlemoor.entrypoints");
            // The message names the section, and the parse failure stays reachable through
            // cause().
            EXPECT_TRUE(e.cause()) << "the JSON reader's error is the cause";
        }
    }
    // A malformed module is the reader's error alone.
    EXPECT_THROW(core::descriptor_records(core_preamble + std::string("\x00\x09", 2), "brindlemoor.tasks"),
                 core::WasmReadError);
}

TEST(WriteBundle, WritesEightFilesManifestLast) {
    testkit::TempDir tmp;
    const fs::path dir = tmp / "out/nested";
    // Extra bytes follow small_module, and module.wasm must hold them byte for byte.
    cli::bundle::CompiledWasm compiled{small_module + "extra", "hello", "hello-lib", tmp / "target/hello_lib.wasm"};
    const core::Digest digest = core::Digest::sha256(compiled.module);
    // c has no required_capabilities. The manifest list below is a's then b's entries in order,
    // with Network repeated.
    const std::vector<core::Json> tasks{core::Json{{"name", "a"}, {"required_capabilities", {"Network"}}},
                                        core::Json{{"name", "b"}, {"required_capabilities", {"Network", "Secrets"}}},
                                        core::Json{{"name", "c"}}};
    const std::vector<core::Json> entrypoints{
        core::Json{{"name", "build"}, {"export", "build_main"}, {"abi_version", 1}}};
    const auto inspection = small_inspection(tmp.path());

    // out/nested does not exist yet. write_bundle creates it.
    const core::Json artifact = cli::bundle::write_bundle(dir, compiled, digest, inspection, tasks, entrypoints);

    EXPECT_EQ(artifact["directory"], dir.string());
    EXPECT_EQ(artifact["manifest"], (dir / "manifest.json").string());
    EXPECT_EQ(artifact["module"], (dir / "module.wasm").string());
    EXPECT_EQ(artifact["compiled_module_source"], (tmp / "target/hello_lib.wasm").string());
    EXPECT_EQ(artifact["bundle_digest"], digest.text());
    // The size is read from disk, so it must match the bytes actually written.
    EXPECT_EQ(artifact["module_size_bytes"], fs::file_size(dir / "module.wasm"));
    EXPECT_EQ(artifact["task_descriptor_count"], 3);
    EXPECT_EQ(artifact["entrypoint_count"], 1);
    EXPECT_EQ(artifact["files"], core::Json::parse(R"(["manifest.json","module.wasm","task-descriptors.json",
        "entrypoints.json","environments.json","source-provider.json","vfs-seed.json","debug-metadata.json"])"));

    EXPECT_EQ(testkit::read_file(dir / "module.wasm"), compiled.module);
    // Every JSON file: two-space indent, keys in byte order, one final newline.
    EXPECT_EQ(testkit::read_file(dir / "vfs-seed.json"),
              "{\n  \"epoch\": 0,\n  \"large_bytes_embedded\": false,\n  \"mounts\": [\n    \"/vfs/artifacts\",\n"
              "    \"/vfs/sources\",\n    \"/vfs/blobs\"\n  ]\n}\n");
    // small_inspection has no environments, so the file holds an empty array.
    EXPECT_EQ(testkit::read_file(dir / "environments.json"), "[]\n");
    EXPECT_EQ(testkit::read_file(dir / "entrypoints.json"),
              "[\n  {\n    \"abi_version\": 1,\n    \"export\": \"build_main\",\n    \"name\": \"build\"\n  }\n]\n");
    // Parsed before comparing, so whitespace is not checked here.
    EXPECT_EQ(core::Json::parse(testkit::read_file(dir / "task-descriptors.json")), core::Json(tasks));
    EXPECT_EQ(core::Json::parse(testkit::read_file(dir / "source-provider.json")),
              inspection.source_provider_manifest.to_json());
    EXPECT_EQ(core::Json::parse(testkit::read_file(dir / "debug-metadata.json")),
              inspection.metadata.debug_metadata.to_json());

    const core::Json manifest = core::Json::parse(testkit::read_file(dir / "manifest.json"));
    // File names in the manifest are relative to the bundle directory.
    const core::Json expected_manifest{{"kind", "brindlemoor-bundle"},
                                       {"format_version", 1},
                                       {"package", "hello"},
                                       {"target", "hello-lib"},
                                       {"bundle_digest", digest.text()},
                                       {"module", "module.wasm"},
                                       {"module_size_bytes", fs::file_size(dir / "module.wasm")},
                                       {"task_descriptors", "task-descriptors.json"},
                                       {"entrypoints", "entrypoints.json"},
                                       {"environments", "environments.json"},
                                       {"source_provider", "source-provider.json"},
                                       {"vfs_seed", "vfs-seed.json"},
                                       {"debug_metadata", "debug-metadata.json"},
                                       {"required_capabilities", {"Network", "Network", "Secrets"}},
                                       {"metadata_identity", inspection.metadata.identity.text()},
                                       {"coordinator_receives_source_bytes_by_default", false},
                                       {"embeds_full_repository", false}};
    EXPECT_EQ(manifest, expected_manifest);

    // manifest.json is written last.
    const auto manifest_time = fs::last_write_time(dir / "manifest.json");
    // EXPECT_LE allows equal times at the filesystem's timestamp resolution. manifest.json itself
    // compares equal.
    for (const auto& entry : fs::directory_iterator(dir)) EXPECT_LE(entry.last_write_time(), manifest_time);
}

TEST(WriteBundle, SecondWriteReplacesFilesAndKeepsOthers) {
    testkit::TempDir tmp;
    const fs::path dir = tmp / "bundle";
    const auto inspection = small_inspection(tmp.path());
    // The first module is 100 bytes longer than the second.
    cli::bundle::CompiledWasm first{small_module + std::string(100, 'x'), "p", "t", tmp / "m.wasm"};
    cli::bundle::write_bundle(dir, first, core::Digest::sha256(first.module), inspection,
                              {core::Json{{"name", "a"}}, core::Json{{"name", "b"}}}, {});
    // A file the bundle does not write.
    testkit::write_file(dir / "notes.txt", "mine");

    cli::bundle::CompiledWasm second{small_module, "p", "t", tmp / "m.wasm"};
    cli::bundle::write_bundle(dir, second, core::Digest::sha256(second.module), inspection, {core::Json{{"name", "z"}}},
                              {});

    EXPECT_EQ(testkit::read_file(dir / "module.wasm"), small_module);  // truncated, not overwritten in place
    EXPECT_EQ(core::Json::parse(testkit::read_file(dir / "task-descriptors.json")),
              core::Json::parse(R"([{"name":"z"}])"));
    // The size follows the second module.
    EXPECT_EQ(core::Json::parse(testkit::read_file(dir / "manifest.json"))["module_size_bytes"], small_module.size());
    // write_bundle does not clear the directory.
    EXPECT_EQ(testkit::read_file(dir / "notes.txt"), "mine");
}

TEST(WriteBundle, FailuresNameTheFileOrPath) {
    testkit::TempDir tmp;
    const auto inspection = small_inspection(tmp.path());
    cli::bundle::CompiledWasm compiled{small_module, "p", "t", tmp / "m.wasm"};

    // A directory where a JSON file should go.
    fs::create_directories(tmp / "b/entrypoints.json");
    try {
        cli::bundle::write_bundle(tmp / "b", compiled, core::Digest::sha256(compiled.module), inspection, {}, {});
        FAIL();
    } catch (const core::Error& e) {
        // what() names only the path. The system's error text is further down the chain.
        EXPECT_EQ(std::string(e.what()), "failed to write " + (tmp / "b/entrypoints.json").string());
        EXPECT_NE(core::error_chain_text(e).find("Is a directory"), std::string::npos) << core::error_chain_text(e);
    }
    EXPECT_TRUE(fs::exists(tmp / "b/task-descriptors.json"));  // earlier files stay
    // The failure ends the write before manifest.json.
    EXPECT_FALSE(fs::exists(tmp / "b/manifest.json"));

    // A directory that cannot be created is named too.
    testkit::write_file(tmp / "file", "");
    try {
        cli::bundle::write_bundle(tmp / "file/sub", compiled, core::Digest::sha256(compiled.module), inspection, {},
                                  {});
        FAIL();
    } catch (const core::Error& e) {
        EXPECT_EQ(core::error_chain_text(e), "failed to create " + (tmp / "file/sub").string() + ": Not a directory");
    }

    // A path JSON cannot hold is refused before anything is written.
    const fs::path bad = tmp / "bad\xff";
    try {
        cli::bundle::write_bundle(bad, compiled, core::Digest::sha256(compiled.module), inspection, {}, {});
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "path contains invalid UTF-8 characters");
    }
    // The invalid UTF-8 path is refused before the directory is created.
    EXPECT_FALSE(fs::exists(bad));
}
