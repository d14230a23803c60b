#pragma once
// The custom sections a bundle's module carries: the descriptor records that the task and
// entrypoint attributes leave in the compiled module, and the environments section a build
// appends.

#include <string>
#include <string_view>
#include <vector>

#include "core/environment.hpp"
#include "core/json.hpp"

namespace brindlemoor::core {

inline constexpr std::string_view task_descriptor_section = "brindlemoor.tasks";
inline constexpr std::string_view entrypoint_descriptor_section = "brindlemoor.entrypoints";
inline constexpr std::string_view environments_section_name = "brindlemoor.environments";

// The records of every custom section named `section_name` (walking nested modules and
// components), split at NUL and newline bytes, each piece one JSON value, sorted stably by
// `name` (records without a text name first). Throws the reader's error for a malformed
// module and "invalid descriptor record in Wasm custom section <name>" for a bad piece.
std::vector<Json> descriptor_records(std::string_view module_bytes, std::string_view section_name);

// The custom section a build appends: id 0, payload length, name, compact JSON array of the
// environments with members in declared order.
std::string environments_section(const std::vector<EnvironmentResource>& environments);

}  // namespace brindlemoor::core
