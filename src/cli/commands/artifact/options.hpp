/*
 * Option records for the three artifact commands. Each carries the shared scope options. Download
 * and export also name an artifact and a destination, which is optional only for download, and
 * export also names a receiver node.
 */
#pragma once
// The options records of `artifact list|download|export`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/state/scope.hpp"

namespace brindlemoor::cli::commands::artifact {

struct ArtifactListArgs {
    state::CliScopeArgs scope;
    std::optional<std::string> process;
};

struct ArtifactDownloadArgs {
    state::CliScopeArgs scope;
    std::string artifact;
    std::optional<std::filesystem::path> to;
    std::uint64_t max_bytes = 0;
};

struct ArtifactExportArgs {
    state::CliScopeArgs scope;
    std::string artifact;
    std::filesystem::path to;
    std::string receiver_node;
};

}  // namespace brindlemoor::cli::commands::artifact
