#pragma once
// Execution environments a project declares as envs/<name>/ recipe directories, and the
// env!("name") references in Rust source text that must point at one of them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/capability.hpp"
#include "core/digest.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace brindlemoor::core {

// Declared in the order the recipe files are looked for.
enum class EnvironmentKind { Containerfile, Dockerfile, NixFlake };

// "Containerfile", "Dockerfile" or "NixFlake": the text hashed and written to JSON.
std::string_view environment_kind_name(EnvironmentKind kind);
// "Containerfile", "Dockerfile" or "flake.nix".
std::string_view environment_recipe_file_name(EnvironmentKind kind);

struct EnvironmentRequirements {
    std::optional<Os> os;
    std::optional<std::string> arch;  // never set by discovery
    CapabilitySet capabilities;

    Json to_json() const;                 // keys arch, capabilities, os
    OrderedJson to_ordered_json() const;  // keys os, arch, capabilities

    bool operator==(const EnvironmentRequirements&) const = default;
};

struct EnvironmentResource {
    std::string name;  // the directory name under envs (valid UTF-8)
    EnvironmentKind kind;
    std::filesystem::path recipe_path;   // root / "envs" / name / recipe file, root as given
    std::filesystem::path context_path;  // root / "envs" / name
    Digest digest;
    EnvironmentRequirements requirements;

    // The value form (keys in byte order): reports, environments.json, bundle metadata.
    // Both forms throw JsonError "path contains invalid UTF-8 characters" for such a path.
    Json to_json() const;
    // The declared-order form the build writes into the module.
    OrderedJson to_ordered_json() const;
};

// Arrays of the two forms, in list order.
Json environments_to_json(const std::vector<EnvironmentResource>& environments);
OrderedJson environments_to_ordered_json(const std::vector<EnvironmentResource>& environments);

struct EnvironmentReference {
    std::string name;           // the text between the quotation marks, as written
    std::uint64_t byte_offset;  // index of the 'e' of "env!(" in the scanned text

    Json to_json() const;  // keys byte_offset, name

    bool operator==(const EnvironmentReference&) const = default;
};

struct EnvironmentDiagnostic {
    EnvironmentReference reference;
    std::string message;
};

// The one failure of discovery: a path under envs that could not be read.
// what() is "failed to read environment resources under {path}: {source}".
// {source} is the operating system's error text, or why a recipe was refused ("not a regular
// file", "file is larger than N bytes").
class EnvironmentError : public Error {
public:
    // A system error's text is quoted (the system's words), a refusal's reason is not.
    EnvironmentError(std::filesystem::path path, std::error_code source);
    EnvironmentError(std::filesystem::path path, std::string source);
    const std::filesystem::path& path() const { return path_; }
    const std::string& source() const { return source_.text(); }
    const MessageText& source_text() const { return source_; }

private:
    EnvironmentError(std::filesystem::path path, MessageText source);

    std::filesystem::path path_;
    MessageText source_;
};

// A path under a project's envs directory as a message part: the project's place and the
// environment's name are quoted (the user chose them), the layout's own `envs/` and recipe file
// name are not, so a failed recipe still reads as an environment failure. Any other path is
// quoted whole.
MessageText environment_path_text(const std::filesystem::path& path);

// The environments under root/envs, sorted by name in byte order; empty when there is no
// envs. Throws EnvironmentError; never returns a partial list.
std::vector<EnvironmentResource> discover_environments(const std::filesystem::path& root);

// One diagnostic per env!("name") reference in `text` whose name is none of the
// environments' names, in text order. Never fails.
std::vector<EnvironmentDiagnostic> diagnose_environment_references(
    std::string_view text, const std::vector<EnvironmentResource>& environments);

}  // namespace brindlemoor::core
