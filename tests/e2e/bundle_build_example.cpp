// The example project built for real with Debian's cargo and the stand-in attribute crate.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/wasm.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
namespace fs = std::filesystem;

// Inspection runs first and its JSON must already show one entrypoint, three probes and no
// pre-schedule diagnostics. The build report then supplies the bundle directory that every later
// file check reads from.
TEST(BuildExample, HelloBuildsIntoABundle) {
    testkit::TempDir tmp;
    const fs::path project = tmp / "hello";
    testkit::copy_hello_example(project);
    const testkit::CliOptions options = testkit::hello_build_options(tmp.path());

    // Both runs use the same options, built for the temporary root. So the project named "hello"
    // is the copy made just above.
    const auto inspected = testkit::run_cli({"inspect", "--project", "hello", "--json"}, options);
    ASSERT_EQ(inspected.exit_code, 0) << inspected.err;
    const core::Json inspection = core::Json::parse(inspected.out);
    EXPECT_EQ(inspection["metadata"]["task_metadata"]["entrypoints"], core::Json::array({"build"}));
    EXPECT_EQ(inspection["metadata"]["debug_metadata"]["probes"].size(), 3u);
    EXPECT_EQ(inspection["pre_schedule_diagnostics"], core::Json::array());

    const auto built = testkit::run_cli({"build", "--project", "hello", "--json"}, options);
    ASSERT_EQ(built.exit_code, 0) << built.err;
    const core::Json report = core::Json::parse(built.out);
    ASSERT_EQ(report["status"], "built");
    const core::Json& artifact = report["bundle_artifact"];
    EXPECT_EQ(artifact["task_descriptor_count"], 2);
    EXPECT_EQ(artifact["entrypoint_count"], 1);

    // The report gives the bundle directory relative to the temporary root. Joining it to tmp
    // finds the files on disk.
    const fs::path dir = tmp / artifact["directory"].get<std::string>();
    const std::string module = testkit::read_file(dir / "module.wasm");
    // Hashing the module.wasm on disk must reproduce the reported bundle_digest exactly. This ties
    // the report to the bytes actually written.
    EXPECT_EQ(artifact["bundle_digest"], core::Digest::sha256(module).text());
    // The directory name must be the 16 characters of the digest text starting at index 7. Any
    // change to the module's bytes therefore moves the bundle to another directory.
    EXPECT_EQ(dir.filename().string(), artifact["bundle_digest"].get<std::string>().substr(7, 16));
    EXPECT_EQ(core::wasm_custom_sections(module).back().name, "brindlemoor.environments");

    // The checks index the descriptors by position, so checksum must come first and count_words
    // second.
    const core::Json tasks = core::Json::parse(testkit::read_file(dir / "task-descriptors.json"));
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]["name"], "checksum");
    EXPECT_EQ(tasks[0]["export"], "checksum_greeting");
    EXPECT_EQ(tasks[1]["name"], "count_words");
    const core::Json entrypoints = core::Json::parse(testkit::read_file(dir / "entrypoints.json"));
    ASSERT_EQ(entrypoints.size(), 1u);
    // The whole entrypoint object must equal this one, so a missing, extra or changed field fails
    // the check.
    EXPECT_EQ(entrypoints[0], core::Json::parse(R"({"abi_version":1,"export":"build_main","name":"build",
        "required_capabilities":[],"stable_id":"hello::build"})"));
    const core::Json manifest_json = core::Json::parse(testkit::read_file(dir / "manifest.json"));
    EXPECT_EQ(manifest_json["package"], "hello");
    EXPECT_EQ(manifest_json["target"], "hello");

    // Nothing changed: cargo has nothing to do, and the bundle is the same.
    const auto rebuilt = testkit::run_cli({"build", "--project", "hello", "--json"}, options);
    // A second build with the same inputs must succeed and report the same digest as the first.
    ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.err;
    EXPECT_EQ(core::Json::parse(rebuilt.out)["bundle_artifact"]["bundle_digest"], artifact["bundle_digest"]);
}
