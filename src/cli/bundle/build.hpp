#pragma once
// The build pipeline: cargo, the environments section, and the content-addressed bundle
// directory. `build` and `run` both build through it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/bundle/inspection.hpp"
#include "control/control.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::bundle {

// `run` sends the module base64-encoded inside one control frame; this many raw bytes still
// fit. `build` says when a module it wrote is larger.
inline constexpr std::size_t kInlineModuleLimitBytes = 712704;
static_assert((kInlineModuleLimitBytes + 2) / 3 * 4 < control::kMaxFrameBytes);

// What the compile step of a build yields.
struct CompiledWasm {
    std::string module;  // the final bytes, environments section appended
    std::string package;
    std::string target;
    std::filesystem::path module_source;  // the compiled file in cargo's target directory
};

// Where a bundle goes. A directory the user names is theirs: links in it are followed. The
// default one, `.brindlemoor/build/<name>` under the project, is the client's own, and a cloned
// repository may ship any of those three components as a symbolic link: none is ever written
// through ("refusing to write bundle through symbolic-link directory PATH").
struct BundleDirectory {
    BundleDirectory(std::filesystem::path directory, std::size_t own = 0)
        : path(std::move(directory)), own_components(own) {}
    std::filesystem::path path;
    std::size_t own_components;  // trailing components of `path` that are the client's own
};

// Writes the eight bundle files into `directory` (manifest.json last), making it when absent,
// and returns the bundle artifact object. Nothing is removed on failure; a failure names the
// file or directory ("failed to write PATH", "failed to create PATH", the system's error as
// cause).
core::Json write_bundle(const BundleDirectory& directory, const CompiledWasm& compiled, const core::Digest& digest,
                        const BundleInspection& inspection, const std::vector<core::Json>& tasks,
                        const std::vector<core::Json>& entrypoints);

// Writes the value as two-space indented JSON and one newline; fails with
// "failed to write <path>" and the system's error as cause.
void write_json(const std::filesystem::path& path, const core::Json& value);

// The directory name a bundle gets under .brindlemoor/build: the first 16 hexadecimal digits of
// the digest, or "bundle" when fewer remain.
std::string bundle_directory_name(const std::string& digest_text);

// Runs cargo metadata and the release build for the project at `root` and returns the
// module with the environments section appended. Throws with the build's messages.
CompiledWasm compile_project_wasm(const std::filesystem::path& root, const BundleInspection& inspection);

// What a build is asked for: the inspection's input, and the bundle directory (else one under
// the project's .brindlemoor/build).
struct BuildInput {
    std::optional<std::filesystem::path> project;
    std::optional<std::string> source_provider;
    std::vector<std::string> disabled_source_providers;
    std::optional<std::filesystem::path> output;
};

// The report of `build`: the built report, or the blocked report when the inspection finds a
// blocking diagnostic (no cargo is started then).
core::Json build_report(const BuildInput& args, const std::filesystem::path& working_directory);

}  // namespace brindlemoor::cli::bundle
