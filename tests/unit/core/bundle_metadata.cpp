/*
 * Checks how a bundle's identity digest is formed and what `inspectable_metadata` copies into
 * `BundleMetadata`. `identity` hashes a version tag, the code, task ABI and manifest digests, the
 * default entrypoint and the transfer-policy text. It then hashes entrypoints, environments and
 * selected inputs, each sorted by bytes on a copy, so the caller's order does not matter. One test
 * goes all the way from files written to disk, through project discovery and hand-computed
 * digests, to a pinned identity, probes and JSON. The others vary `sample_inputs` to show which
 * fields feed the identity and which only appear in the metadata.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bundle.hpp"
#include "core/json.hpp"
#include "core/project.hpp"
#include "testkit.hpp"

using namespace brindlemoor;

namespace {

// A minimal cdylib package; its exact bytes feed the selected-input digest and so every pinned
// value in the first test.
const char* const kCargoToml =
    "[package]\n"
    "name = \"fixed\"\n"
    "version = \"0.1.0\"\n"
    "edition = \"2021\"\n"
    "\n"
    "[lib]\n"
    "crate-type = [\"cdylib\"]\n";

const char* const kLibRs =
    "use brindlemoor::prelude::*;\n"
    "\n"
    "#[brindlemoor::task]\n"
    "fn double(x: u32) -> u32 {\n"
    "    x * 2\n"
    "}\n"
    "\n"
    "#[brindlemoor::main]\n"
    "fn build_main() {\n"
    "    let y = double(21);\n"
    "    println!(\"{}\", y);\n"
    "}\n"
    "\n"
    "#[brindlemoor::main(name = \"deploy\")]\n"
    "pub fn ship() {}\n";

// The transfer policy's text form exactly as it enters the identity hash; one changed byte would
// change every identity that uses the default policy.
const char* const kDefaultPolicyText =
    "SourceTransferPolicy { local_source_bytes_remain_node_local: true, "
    "coordinator_receives_source_bytes_by_default: false, default_full_repo_tarball: false, "
    "allowed_remote_transfer: {RequiredContent, ExplicitSnapshotChunks} }";

// A well-formed 64-digit digest text whose fill character makes each use easy to tell apart.
std::string hex_digest(char fill) { return "sha256:" + std::string(64, fill); }

core::SelectedInput input(std::string path, char fill) {
    return core::SelectedInput{std::move(path), hex_digest(fill)};
}

// Both paths are derived from the name. `EveryInputChangesTheIdentity` shows that these paths take
// no part in the identity.
core::EnvironmentResource environment(std::string name, core::EnvironmentKind kind, char fill) {
    return core::EnvironmentResource{
        .name = name,
        .kind = kind,
        .recipe_path = "envs/" + name + "/Containerfile",
        .context_path = "envs/" + name,
        .digest = core::Digest::from_text(hex_digest(fill)),
        .requirements = {},
    };
}

// All three lists are given out of byte order ("zeta" first, "gpu" before "cpu", "src/main.rs"
// first) so the tests can tell sorted from unsorted hashing. The transfer policy keeps its
// default.
core::BundleIdentityInputs sample_inputs() {
    core::BundleIdentityInputs inputs;
    inputs.wasm_code = hex_digest('1');
    inputs.task_abi = hex_digest('2');
    inputs.entrypoints = {"zeta", "Build", "alpha"};
    inputs.default_entrypoint = "alpha";
    inputs.environments = {environment("gpu", core::EnvironmentKind::Containerfile, '3'),
                           environment("cpu", core::EnvironmentKind::NixFlake, '4')};
    inputs.source_provider_manifest = hex_digest('5');
    inputs.selected_inputs = {input("src/main.rs", '6'), input("Cargo.toml", '7'), input("src/lib.rs", '8')};
    return inputs;
}

}  // namespace

// The whole road from files to identity for a small project, checked against values computed
// independently over the same bytes.
TEST(BundleMetadata, FixedProjectIdentityAndProbes) {
    testkit::TempDir dir;
    testkit::write_file(dir / "Cargo.toml", kCargoToml);
    testkit::write_file(dir / "src/lib.rs", kLibRs);
    // Only the gpu recipe is written, so discovery finds exactly one environment, as the JSON
    // check below expects.
    testkit::write_file(dir / "envs/gpu/Containerfile", "FROM scratch\n");

    core::ProjectModel model = core::ProjectModel::discover_without_config(dir.path());
    ASSERT_EQ(model.entrypoints.size(), 2u);
    // The default is "build", the name derived from `build_main`, and not "deploy", the name given
    // to `ship`.
    EXPECT_EQ(model.default_entrypoint, "build");

    std::vector<core::SelectedInput> selected;
    // Files missing from the project are skipped, so here only Cargo.toml and src/lib.rs are
    // selected, in this list's order. Each digest covers a tag, the path and the file's bytes.
    for (const char* path : {"Cargo.toml", "Cargo.lock", "src/main.rs", "src/lib.rs", "src/build.rs"}) {
        if (!std::filesystem::is_regular_file(dir / path)) continue;
        selected.push_back(
            {path,
             core::Digest::from_parts({"bundle-selected-input:v1", path, testkit::read_file(dir / path)}).text()});
    }
    std::vector<std::string> wasm_parts{"wasm-source-proxy:v1"};
    for (const auto& s : selected) wasm_parts.insert(wasm_parts.end(), {s.path, s.digest});
    std::vector<std::string> abi_parts{"task-abi:v1"};
    std::vector<std::string> names;
    // The ABI parts and the entrypoint names follow the model's iteration order. The names are
    // sorted again later, when the identity is hashed.
    for (const auto& [name, entry] : model.entrypoints) {
        abi_parts.insert(abi_parts.end(), {name, entry.function});
        names.push_back(name);
    }
    // The manifest provides both the digest and the transfer policy used below, so a change to its
    // description text would move the identity.
    core::SourceProviderManifest manifest = core::SourceProviderManifest::local_first(
        core::SourceProviderKind::filesystem(),
        "default source provider manifest; snapshot creation can be scheduled as a node task");

    core::BundleIdentityInputs inputs{
        .wasm_code = core::Digest::from_parts(wasm_parts).text(),
        .task_abi = core::Digest::from_parts(abi_parts).text(),
        .entrypoints = names,
        .default_entrypoint = model.default_entrypoint,
        .environments = model.environments,
        .source_provider_manifest = manifest.digest,
        .selected_inputs = selected,
        .transfer_policy = manifest.transfer_policy,
    };
    EXPECT_EQ(inputs.wasm_code, "sha256:43f20b99e0ee40af259534e8fc2ccdd306fcc118f73e5e36f51f59fd0cfeeb2e");
    EXPECT_EQ(inputs.task_abi, "sha256:cf4138463cdf1fde3e2ef5d19a4c9e6513cd71ee326ac9b067815827f3069a37");
    // Pinned from an independent computation over the same bytes; any change to file text, tags or
    // part order changes it.
    EXPECT_EQ(inputs.identity().text(), "sha256:11ac4ca5d1cf3423f5887faea99666eb70532c3cafabe029e7645317add3cc94");

    // Probes are added after the metadata is built, so they cannot reach the identity, which is
    // checked again on the next line.
    core::BundleMetadata metadata = inputs.inspectable_metadata();
    metadata.debug_metadata.probes =
        core::discover_source_debug_probes("src/lib.rs", testkit::read_file(dir / "src/lib.rs"));
    EXPECT_EQ(metadata.identity, inputs.identity());

    struct Expected {
        const char* function;
        const char* task;
        uint32_t start, end;
        const char* id;
    };
    // Ids pinned independently; they equal `debug_probe` over "src/lib.rs", the function, the task
    // and the two line numbers.
    const std::vector<Expected> expected = {
        {"double", "double", 4, 8, "sha256:b0f5fda388571b987bd281e242d5f9136eb938471fe5d42b2278c8459b08d142"},
        {"build_main", "build", 9, 14, "sha256:9b17da2de7df50db8740fe86a898704c41ae90a52ddf07619f2c1425a127f1f0"},
        {"ship", "deploy", 15, 15, "sha256:765f8055b326611d1d2be06e27aab1cebc0d3e25e2a82eda970d2680e1b4a23d"},
    };
    const auto& probes = metadata.debug_metadata.probes;
    ASSERT_EQ(probes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].function);
        EXPECT_EQ(probes[i].function, expected[i].function);
        EXPECT_EQ(probes[i].task.text(), expected[i].task);
        EXPECT_EQ(probes[i].line_start, expected[i].start);
        EXPECT_EQ(probes[i].line_end, expected[i].end);
        EXPECT_EQ(probes[i].id, expected[i].id);
        EXPECT_EQ(probes[i].source_path, "src/lib.rs");
    }

    core::Json json = metadata.to_json();
    EXPECT_EQ(json["identity"], "sha256:11ac4ca5d1cf3423f5887faea99666eb70532c3cafabe029e7645317add3cc94");
    ASSERT_EQ(json["environments"].size(), 1u);
    // The environment digest is computed by discovery from the gpu directory; this pins it.
    EXPECT_EQ(json["environments"][0]["digest"],
              "sha256:b336aa0e390b19aadf87f21f8d76320977fb5351c2c8766ed03a9aafe03c23d5");
    EXPECT_EQ(
        json["debug_metadata"]["probes"][2],
        core::Json::parse(
            R"({"function":"ship","id":"sha256:765f8055b326611d1d2be06e27aab1cebc0d3e25e2a82eda970d2680e1b4a23d",)"
            R"("line_end":15,"line_start":15,"source_path":"src/lib.rs","task":"deploy"})"));
}

// Default inputs still hash six parts. The four empty texts are the three digests and the default
// entrypoint, and the lists add no parts when empty.
TEST(BundleMetadata, EmptyInputsHashSixParts) {
    core::BundleIdentityInputs inputs;
    // "bundle:v1", four empty texts and the default policy text, computed independently.
    EXPECT_EQ(inputs.identity().text(), "sha256:56b23148b8b2d61741c578a955e6eacddb3354453f9940474c5fd40cc269e784");
    EXPECT_EQ(inputs.identity(), core::Digest::from_parts({"bundle:v1", "", "", "", "", kDefaultPolicyText}));
}

// The part order is: tag, wasm, ABI, manifest, default entrypoint, policy text, then sorted
// entrypoints. Each environment then adds name, kind and digest, and each selected input adds path
// and digest. Byte order puts "Build" before "alpha" because uppercase letters have lower byte
// values.
TEST(BundleMetadata, IdentityHashesListsInByteOrder) {
    const core::BundleIdentityInputs inputs = sample_inputs();
    // Sorted by hand: entrypoints B < a < z, environments cpu < gpu, inputs Cargo.toml < src/lib.rs < src/main.rs.
    const core::Digest expected = core::Digest::from_parts({
        "bundle:v1",     hex_digest('1'), hex_digest('2'), hex_digest('5'), "alpha",         kDefaultPolicyText,
        "Build",         "alpha",         "zeta",          "cpu",           "NixFlake",      hex_digest('4'),
        "gpu",           "Containerfile", hex_digest('3'), "Cargo.toml",    hex_digest('7'), "src/lib.rs",
        hex_digest('8'), "src/main.rs",   hex_digest('6'),
    });
    EXPECT_EQ(inputs.identity(), expected);

    // Reversing all three lists leaves the identity unchanged, so it cannot depend on input order.
    core::BundleIdentityInputs reordered = inputs;
    std::reverse(reordered.entrypoints.begin(), reordered.entrypoints.end());
    std::reverse(reordered.environments.begin(), reordered.environments.end());
    std::reverse(reordered.selected_inputs.begin(), reordered.selected_inputs.end());
    EXPECT_EQ(reordered.identity(), expected);
    // The inputs themselves were not reordered by hashing.
    EXPECT_EQ(inputs.entrypoints, (std::vector<std::string>{"zeta", "Build", "alpha"}));
}

// A plain function pointer is enough, because the lambdas capture nothing and convert to it.
TEST(BundleMetadata, EveryInputChangesTheIdentity) {
    using Mutate = void (*)(core::BundleIdentityInputs&);
    const std::vector<std::pair<const char*, Mutate>> cases = {
        {"wasm code", [](core::BundleIdentityInputs& i) { i.wasm_code = hex_digest('9'); }},
        {"task abi", [](core::BundleIdentityInputs& i) { i.task_abi = hex_digest('9'); }},
        {"manifest", [](core::BundleIdentityInputs& i) { i.source_provider_manifest = hex_digest('9'); }},
        {"default entrypoint", [](core::BundleIdentityInputs& i) { i.default_entrypoint = "zeta"; }},
        {"an entrypoint more", [](core::BundleIdentityInputs& i) { i.entrypoints.push_back("omega"); }},
        {"environment kind",
         [](core::BundleIdentityInputs& i) { i.environments[0].kind = core::EnvironmentKind::Dockerfile; }},
        {"environment digest",
         [](core::BundleIdentityInputs& i) { i.environments[0].digest = core::Digest::from_text(hex_digest('a')); }},
        {"selected input digest", [](core::BundleIdentityInputs& i) { i.selected_inputs[0].digest = hex_digest('a'); }},
        {"local bytes flag",
         [](core::BundleIdentityInputs& i) { i.transfer_policy.local_source_bytes_remain_node_local = false; }},
        {"source bytes flag",
         [](core::BundleIdentityInputs& i) { i.transfer_policy.coordinator_receives_source_bytes_by_default = true; }},
        {"tarball flag", [](core::BundleIdentityInputs& i) { i.transfer_policy.default_full_repo_tarball = true; }},
        {"mode set",
         [](core::BundleIdentityInputs& i) {
             // Removing one mode changes the policy's text form, which is one of the hashed parts.
             i.transfer_policy.allowed_remote_transfer.erase(core::RemoteTransferMode::RequiredContent);
         }},
        // Moving a text from one part into the next must not collide.
        {"part boundary",
         [](core::BundleIdentityInputs& i) {
             i.entrypoints = {"zetaBuild", "alpha"};
         }},
    };
    // Each identity is compared with the base and with every earlier case, so all fourteen are
    // pairwise distinct.
    const core::Digest base = sample_inputs().identity();
    std::vector<core::Digest> seen{base};
    for (const auto& [name, mutate] : cases) {
        SCOPED_TRACE(name);
        core::BundleIdentityInputs changed = sample_inputs();
        mutate(changed);
        core::Digest identity = changed.identity();
        for (const auto& other : seen) EXPECT_NE(identity, other);
        seen.push_back(identity);
    }
    // The environment's paths take no part.
    core::BundleIdentityInputs moved = sample_inputs();
    // Only the environment's name, kind and digest are hashed, so moving its recipe file keeps the
    // base identity.
    moved.environments[0].recipe_path = "/elsewhere/envs/gpu/Containerfile";
    EXPECT_EQ(moved.identity(), base);
}

// Plain byte comparison: uppercase before lowercase, "Cargo.lock" before "Cargo.toml", and the
// two-byte UTF-8 "é", whose first byte is above every ASCII byte, last.
TEST(BundleMetadata, ByteOrderOfTheSorts) {
    core::BundleIdentityInputs inputs;
    inputs.entrypoints = {"b", "src/main.rs", "ab",           "Cargo.toml", "a", "src/lib.rs",
                          "B", "Cargo.lock",  "src/build.rs", "\xc3\xa9",   "z"};
    core::BundleMetadata metadata = inputs.inspectable_metadata();
    EXPECT_EQ(metadata.task_metadata.entrypoints,
              (std::vector<std::string>{"B", "Cargo.lock", "Cargo.toml", "a", "ab", "b", "src/build.rs", "src/lib.rs",
                                        "src/main.rs", "z", "\xc3\xa9"}));
}

// Only entrypoints come back sorted. Selected inputs and environments keep the input order, gpu
// before cpu.
TEST(BundleMetadata, MetadataCopiesInputsInTheirOrder) {
    const core::BundleIdentityInputs inputs = sample_inputs();
    core::BundleMetadata metadata = inputs.inspectable_metadata();
    EXPECT_EQ(metadata.identity, inputs.identity());
    EXPECT_EQ(metadata.task_metadata.entrypoints, (std::vector<std::string>{"Build", "alpha", "zeta"}));
    EXPECT_EQ(metadata.selected_inputs, inputs.selected_inputs);
    EXPECT_EQ(metadata.source_metadata.selected_inputs, inputs.selected_inputs);
    ASSERT_EQ(metadata.environments.size(), 2u);
    EXPECT_EQ(metadata.environments[0].name, "gpu");
    EXPECT_EQ(metadata.environments[1].name, "cpu");
    EXPECT_TRUE(metadata.debug_metadata.probes.empty());

    // Probes are debug data outside the identity. Adding one changes neither the stored identity
    // nor a fresh computation.
    const core::Digest before = metadata.identity;
    metadata.debug_metadata.probes.push_back(
        core::debug_probe("src/lib.rs", 1, 2, "f", core::TaskDefinitionId::parse("f")));
    EXPECT_EQ(metadata.identity, before);
    EXPECT_EQ(inputs.identity(), before);
}

// Object keys are written in byte order at every level. The entrypoints come out sorted as
// `["a","b"]`, while `selected_inputs`, appearing twice, keep their given order. The policy's
// modes are not in name order, and the task ABI digest appears both in the restart and in the task
// section.
TEST(BundleMetadata, JsonFormHasEveryFixedValueInByteOrder) {
    core::BundleIdentityInputs inputs;
    inputs.wasm_code = hex_digest('1');
    inputs.task_abi = hex_digest('2');
    inputs.entrypoints = {"b", "a"};
    inputs.default_entrypoint = "a";
    inputs.source_provider_manifest = hex_digest('5');
    inputs.selected_inputs = {input("src/lib.rs", '8'), input("Cargo.toml", '7')};
    core::BundleMetadata metadata = inputs.inspectable_metadata();

    const std::string policy =
        R"({"allowed_remote_transfer":["RequiredContent","ExplicitSnapshotChunks"],)"
        R"("coordinator_receives_source_bytes_by_default":false,"default_full_repo_tarball":false,)"
        R"("local_source_bytes_remain_node_local":true})";
    const std::string selected = "[{\"digest\":\"" + hex_digest('8') + "\",\"path\":\"src/lib.rs\"},{\"digest\":\"" +
                                 hex_digest('7') + "\",\"path\":\"Cargo.toml\"}]";
    const std::string expected =
        R"({"debug_metadata":{"available":true,"dap_virtual_process":true,"probes":[],)"
        R"("source_level_breakpoints":true,"variables_pane_supported":true},)"
        R"("embeds_full_container_images":false,"environments":[],"identity":")" +
        inputs.identity().text() + "\"," +
        R"("large_input_policy":{"full_repository_bytes_included":false,"selected_input_bytes_included":false,)"
        R"("selected_inputs_are_content_digests":true,"silent_task_argument_serialization":false,)"
        R"("supported_handle_types":["SourceSnapshot","Blob","Artifact","VFS"]},)"
        R"("restart_compatibility":{"compares_environment_digests":true,"compares_serialized_args":true,)"
        R"("compares_task_abi":")" +
        hex_digest('2') + "\"," +
        R"("discards_unflushed_task_local_changes":true,"incompatible_changes_require_whole_process_restart":true,)"
        R"("requires_clean_checkpoint_boundary":true,"source_edits_can_restart_from_clean_task_boundary":true},)"
        R"("selected_inputs":)" +
        selected + "," + R"("source_metadata":{"selected_inputs":)" + selected + R"(,"source_provider_manifest":")" +
        hex_digest('5') + R"(","transfer_policy":)" + policy + "}," +
        R"("task_metadata":{"boundary":"brindlemoor_task_exports","default_entrypoint":"a","entrypoints":["a","b"],)"
        R"("task_abi":")" +
        hex_digest('2') + "\"}," + R"("wasm_code":")" + hex_digest('1') + "\"}";
    EXPECT_EQ(core::to_compact_json(metadata.to_json()), expected);
}
