#pragma once
// The options records of `inspect`, `build` and `bundle inspect`.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brindlemoor::cli::commands::bundle {

// `inspect` and `bundle inspect`.
struct BundleInspectArgs {
    std::optional<std::filesystem::path> project;
    std::optional<std::string> source_provider;
    std::vector<std::string> disabled_source_providers;
    bool json = false;
};

struct BuildArgs {
    std::optional<std::filesystem::path> project;
    std::optional<std::string> source_provider;
    std::vector<std::string> disabled_source_providers;
    std::optional<std::filesystem::path> output;
    bool json = false;
};

}  // namespace brindlemoor::cli::commands::bundle
