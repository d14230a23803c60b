/*
 * Compiles a Rust project to a Wasm bundle with cargo and reports the result as JSON. build_report
 * inspects the project first and stops before any cargo call when a pre-schedule diagnostic has
 * error severity. Otherwise compile_project_wasm asks cargo metadata for the package whose
 * manifest is the project's, picks its cdylib target, builds it for wasm32-unknown-unknown, reads
 * the module and appends an environments custom section. The module's SHA-256 digest then names
 * the default output directory, and both descriptor sections must hold records before write_bundle
 * runs.
 */
#include "cli/build.hpp"
#include "core/files.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "cli/bundle_text.hpp"
#include "cli/errors.hpp"
#include "cli/wasm.hpp"
#include "core/digest.hpp"
#include "core/process.hpp"

namespace brindlemoor {

namespace fs = std::filesystem;

namespace {

std::string read_module(const fs::path& path) {
    std::string bytes;
    // read_whole returns a nonzero error number on failure, turned here into its strerror text;
    // the caller wraps it with the missing module's path.
    if (int error = files::read_whole(path, bytes)) throw Error(std::strerror(error));
    return bytes;
}

// Cargo's standard error as shown in a failure message.
std::string trimmed_stderr(const process::RunResult& result) {
    // Lossy UTF-8 decoding keeps arbitrary bytes from cargo out of the message's way; trimming
    // drops surrounding whitespace.
    return bundle_text::trim(bundle_text::utf8_lossy(result.stderr_text));
}

// Runs cargo with captured output; a start failure becomes `start_failure` with the cause.
process::RunResult run_cargo(std::vector<std::string> args, std::map<std::string, std::string> env,
                             const std::string& start_failure) {
    process::SpawnOptions options;
    options.argv = std::move(args);
    // "cargo" is put in front, so callers pass only the subcommand and its arguments.
    options.argv.insert(options.argv.begin(), "cargo");
    options.env_set = std::move(env);
    options.stdin_mode = process::StdinMode::Null;
    options.stdout_mode = process::OutputMode::Capture;
    options.stderr_mode = process::OutputMode::Capture;
    // Only a failure to start is turned into an error here; a nonzero exit comes back in the
    // result's status for the caller to check.
    return with_context(start_failure, [&] { return process::run(options); });
}

// Both capability and source_provider diagnostics map to the capability category; any category not
// named here maps to unknown.
CliErrorCategory blocking_category(const std::string& category) {
    if (category == "capability" || category == "source_provider") return std::string(cli_category::capability);
    if (category == "environment") return std::string(cli_category::environment);
    return std::string(cli_category::unknown);
}

// Every pre-schedule diagnostic is listed, whatever its severity, not only the blocking ones.
Json diagnostics_json(const BundleInspection& inspection) {
    Json array = Json::array();
    for (const auto& diagnostic : inspection.pre_schedule_diagnostics) array.push_back(diagnostic.to_json());
    return array;
}

}  // namespace

// The section carries the environments as compact JSON under environments_section_name and is
// appended to the module's bytes in compile_project_wasm.
std::string environments_section(const std::vector<EnvironmentResource>& environments) {
    return wasm::custom_section_bytes(environments_section_name,
                                      json::to_compact(environments_to_ordered_json(environments)));
}

std::string bundle_directory_name(const std::string& digest_text) {
    std::string_view rest = digest_text;
    static constexpr std::string_view prefix = "sha256:";
    while (rest.substr(0, prefix.size()) == prefix) rest.remove_prefix(prefix.size());
    if (rest.size() < 16) return "bundle";
    return std::string(rest.substr(0, 16));
}

CompiledWasm compile_project_wasm(const fs::path& root, const BundleInspection& inspection) {
    const fs::path manifest_path = root / "Cargo.toml";
    const std::string manifest = manifest_path.string();

    // With --no-deps cargo lists only the workspace's own packages, so the search below looks only
    // at those.
    const auto metadata_run = run_cargo({"metadata", "--format-version", "1", "--no-deps", "--manifest-path", manifest},
                                        {}, "failed to run cargo metadata for " + manifest);
    if (!metadata_run.status.success()) {
        throw Error("cargo metadata failed for " + manifest + ": " + trimmed_stderr(metadata_run));
    }
    const Json metadata = json::parse(metadata_run.stdout_text);

    std::error_code ec;
    // Both sides are made canonical so relative paths or symlinks still compare equal; the
    // project's own manifest must resolve, while a candidate that fails to resolve is skipped.
    const fs::path canonical_manifest = fs::canonical(manifest_path, ec);
    if (ec) throw Error(ec.message());

    const Json* package = nullptr;
    if (metadata.is_object() && metadata.contains("packages") && metadata["packages"].is_array()) {
        for (const auto& candidate : metadata["packages"]) {
            if (!candidate.is_object() || !candidate.contains("manifest_path")) continue;
            const auto& path = candidate["manifest_path"];
            if (!path.is_string()) continue;
            const fs::path canonical = fs::canonical(path.get<std::string>(), ec);
            if (ec) continue;
            if (canonical == canonical_manifest) {
                package = &candidate;
                break;
            }
        }
    }
    if (!package) throw Error("cargo metadata did not return the requested project package");
    if (!package->contains("name") || !(*package)["name"].is_string()) throw Error("cargo package name missing");
    const std::string package_name = (*package)["name"].get<std::string>();

    // The first target whose crate_types include "cdylib" is taken; the inner break is followed by
    // the outer one to stop the search.
    const Json* target = nullptr;
    if (package->contains("targets") && (*package)["targets"].is_array()) {
        for (const auto& candidate : (*package)["targets"]) {
            if (!candidate.is_object() || !candidate.contains("crate_types")) continue;
            const auto& types = candidate["crate_types"];
            if (!types.is_array()) continue;
            for (const auto& type : types) {
                if (type.is_string() && type.get<std::string>() == "cdylib") {
                    target = &candidate;
                    break;
                }
            }
            if (target) break;
        }
    }
    if (!target) throw Error("Brindlemoor project library must include crate-type = [\"cdylib\"]");
    if (!target->contains("name") || !(*target)["name"].is_string()) throw Error("cargo target name missing");
    const std::string target_name = (*target)["name"].get<std::string>();

    // Release profile settings come through environment variables (opt-level z, thin LTO, one
    // codegen unit), so the project's Cargo.toml is left as it is.
    const auto compile_run = run_cargo(
        {"build", "--quiet", "--release", "--target", "wasm32-unknown-unknown", "--lib", "--manifest-path", manifest},
        {{"CARGO_PROFILE_RELEASE_OPT_LEVEL", "z"},
         {"CARGO_PROFILE_RELEASE_LTO", "thin"},
         {"CARGO_PROFILE_RELEASE_CODEGEN_UNITS", "1"}},
        "failed to compile " + manifest + " to Wasm");
    if (!compile_run.status.success()) {
        throw Error("Wasm bundle compilation failed for " + manifest + ": " + trimmed_stderr(compile_run));
    }

    if (!metadata.contains("target_directory") || !metadata["target_directory"].is_string()) {
        throw Error("cargo target_directory missing");
    }
    std::string file_name = target_name;
    // The module file name uses the target name with each hyphen turned into an underscore, for
    // example "my-lib" becomes "my_lib.wasm".
    for (auto& c : file_name) {
        if (c == '-') c = '_';
    }
    const fs::path module_path = fs::path(metadata["target_directory"].get<std::string>()) /
                                 "wasm32-unknown-unknown/release" / (file_name + ".wasm");
    std::string module =
        with_context("compiled Wasm module missing at " + module_path.string(), [&] { return read_module(module_path); });
    // Appended after reading, so the digest taken in build_report covers the environments section
    // as well as cargo's output.
    module += environments_section(inspection.metadata.environments);

    return CompiledWasm{std::move(module), package_name, target_name, module_path};
}

Json build_report(const BuildArgs& args, const fs::path& working_directory) {
    BundleInspectArgs inspect_args;
    inspect_args.project = args.project;
    inspect_args.source_provider = args.source_provider;
    inspect_args.disabled_source_providers = args.disabled_source_providers;
    const BundleInspection inspection = bundle_inspection(inspect_args, working_directory);
    // Settled before anything runs: a root that JSON cannot hold fails the command here.
    const Json bundle = inspection.to_json();

    // Only the first error-severity diagnostic sets machine_error; every diagnostic still appears
    // in the list, and nothing is compiled or written.
    for (const auto& diagnostic : inspection.pre_schedule_diagnostics) {
        if (diagnostic.severity != "error") continue;
        return Json{{"command", "build"},
                    {"status", "blocked_before_schedule"},
                    {"bundle", bundle},
                    {"diagnostics", diagnostics_json(inspection)},
                    {"contains_full_repository_upload", false},
                    {"content_addressed", false},
                    {"debug_metadata_available", false},
                    {"scheduled_work", false},
                    {"machine_error",
                     cli_error_summary_for_category(blocking_category(diagnostic.category), diagnostic.message)}};
    }

    const fs::path& root = inspection.project;
    const CompiledWasm compiled = compile_project_wasm(root, inspection);
    // The digest covers the whole module with its appended section, and its first 16 characters
    // name the default bundle directory.
    const Digest digest = Digest::sha256(compiled.module);

    const auto tasks = descriptor_records(compiled.module, task_descriptor_section);
    const auto entrypoints = descriptor_records(compiled.module, entrypoint_descriptor_section);
    // A module with no task descriptors, or with no entrypoint descriptors, fails the build before
    // anything is written.
    if (tasks.empty()) {
        throw Error(
            "compiled Wasm module contains no #[brindlemoor::task] descriptors; annotate at least one exported task");
    }
    if (entrypoints.empty()) {
        throw Error(
            "compiled Wasm module contains no #[brindlemoor::main] descriptors; annotate at least one entrypoint");
    }

    // An explicit --output directory is used as given; otherwise the bundle goes under the
    // project's .brindlemoor/build folder.
    const fs::path directory =
        args.output ? *args.output : root / ".brindlemoor/build" / bundle_directory_name(digest.text());
    Json artifact = write_bundle(directory, compiled, digest, inspection, tasks, entrypoints);

    // Only this result marks the bundle as content addressed with debug metadata; the blocked
    // result sets both to false.
    return Json{{"command", "build"},
                {"status", "built"},
                {"bundle", bundle},
                {"bundle_artifact", std::move(artifact)},
                {"diagnostics", diagnostics_json(inspection)},
                {"contains_full_repository_upload", false},
                {"content_addressed", true},
                {"debug_metadata_available", true},
                {"scheduled_work", false}};
}

}  // namespace brindlemoor
