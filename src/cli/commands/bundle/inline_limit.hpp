#pragma once
// The line `build` adds for a module that `run` could not send.

#include <string>
#include <vector>

#include "cli/commands/bundle/release_profile.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::bundle {

// What still makes a module smaller, given the strip the crate's release profile has.
std::string inline_limit_advice(ReleaseStrip strip);

// For a built report whose module is larger than `run` sends inline: its size, the limit and
// the advice that fits the crate's Cargo.toml (read from the report's project). Nothing for
// any other report.
void push_inline_limit_line(std::vector<std::string>& lines, const core::Json& report);

}  // namespace brindlemoor::cli::commands::bundle
