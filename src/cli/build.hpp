#pragma once
// `build`: inspect the project, compile its library to Wasm with cargo, append the project's
// environments to the module, and write the content-addressed bundle directory.

#include <filesystem>
#include <string>
#include <vector>

#include "cli/bundle.hpp"
#include "cli/command_line.hpp"
#include "core/environment.hpp"
#include "core/json.hpp"

namespace brindlemoor {

inline constexpr std::string_view environments_section_name = "brindlemoor.environments";

// The custom section a build appends: id 0, payload length, name, compact JSON array of the
// environments with members in declared order.
std::string environments_section(const std::vector<EnvironmentResource>& environments);

// The directory name a bundle gets under .brindlemoor/build: the first 16 hexadecimal digits of
// the digest, or "bundle" when fewer remain.
std::string bundle_directory_name(const std::string& digest_text);

// Runs cargo metadata and the release build for the project at `root` and returns the
// module with the environments section appended. Throws with the build's messages.
CompiledWasm compile_project_wasm(const std::filesystem::path& root, const BundleInspection& inspection);

// The handler of `build`: the built report, or the blocked report when the inspection finds a
// blocking diagnostic (no cargo is started then).
Json build_report(const BuildArgs& args, const std::filesystem::path& working_directory);

}  // namespace brindlemoor
