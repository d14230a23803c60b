#pragma once
// The readable text of a report: a title, then one line per fact the report carries, in a
// fixed order of rules, each rule reading the members it knows and skipping the rest; then
// what the command did (the items of its lists, its outcome and the values to act on), which
// the command's own function adds.

#include <string>

#include "cli/frontend/readable_lines.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::frontend {

// The readable text of a report, without a line feed after the last line: the fixed lines,
// then those `readable` adds (none without it). Never fails.
std::string human_report(const core::Json& report, ReadableLines readable = nullptr);

}  // namespace brindlemoor::cli::frontend
