#pragma once
// A project described from its files alone, without any configuration file: its environments
// under envs, the entrypoints that the Rust sources under src mark with #[brindlemoor::main],
// and the default entrypoint.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/environment.hpp"
#include "core/error.hpp"

namespace brindlemoor::core {

struct Entrypoint {
    std::string name;      // the key it is known by; any text, the empty text included
    std::string function;  // the marked function's name as written

    bool operator==(const Entrypoint&) const = default;
};

// Ordered by the names as byte strings.
using EntrypointMap = std::map<std::string, Entrypoint>;

// Why discovery failed. what() is the whole message:
//   Environment:          "environment discovery failed: {detail}"
//   EntrypointDiscovery:  "Brindlemoor entrypoint discovery failed: {detail}"
class ProjectModelError : public Error {
public:
    enum class Kind { Environment, EntrypointDiscovery };

    // The paths `detail` quotes stay marked in what().
    ProjectModelError(Kind kind, const MessageText& detail);

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }

private:
    Kind kind_;
    std::string detail_;
};

struct ProjectModel {
    std::filesystem::path root;                     // exactly as the caller passed it
    std::vector<EnvironmentResource> environments;  // sorted by name
    std::string default_entrypoint;                 // "build", else the first name, else empty
    EntrypointMap entrypoints;

    // Reads envs and every .rs file under src; writes nothing. A project without sources or
    // entrypoints is not an error. Throws ProjectModelError; never returns a partial model.
    static ProjectModel discover_without_config(const std::filesystem::path& root);
};

// Appends the regular .rs files in `dir` and below it (symbolic links are not followed, nor
// listed). Throws ProjectModelError (EntrypointDiscovery).
void collect_rust_sources(const std::filesystem::path& dir, std::vector<std::filesystem::path>& files);

// Orders paths component by component, each component as a byte string, a path whose
// components run out first coming first: src/a/x.rs < src/a-b.rs < src/a.rs. Meant for paths
// formed from one root (no doubled or trailing slashes after their common part).
bool source_path_less(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace brindlemoor::core
