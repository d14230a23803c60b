/*
 * Holds the parsed `run` options: an optional entry, project path and coordinator text, plus three
 * flags that default to off.
 */
#pragma once
// The options record of `run`.

#include <filesystem>
#include <optional>
#include <string>

namespace brindlemoor::cli::commands::run {

struct RunArgs {
    std::optional<std::string> entry;
    std::optional<std::filesystem::path> project;
    std::optional<std::string> coordinator;
    bool local = false;
    bool non_interactive = false;
    bool json = false;
};

}  // namespace brindlemoor::cli::commands::run
