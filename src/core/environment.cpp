/*
 * Finds the execution environments a project keeps under root/envs and checks env!("name")
 * references in source text against them. Each subdirectory with a valid UTF-8 name that holds a
 * recipe file, tried in recipe_order, becomes an EnvironmentResource. Its digest hashes the name,
 * the kind, the relative recipe path and the recipe bytes, and its requirements follow from the
 * kind and the name. One template writer serializes resources into either Json or OrderedJson.
 * Read failures become EnvironmentError, whose message renders the path through
 * environment_path_text so that the project's place and the environment's name are quoted parts.
 */
#include "core/environment.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <type_traits>

namespace brindlemoor::core {

namespace fs = std::filesystem;

namespace {

// Compares against "windows" with only A–Z folded, so "Windows" and "WINDOWS" match but any other
// byte must match exactly. The length check comes first, so "windows2" fails.
bool is_windows_name(std::string_view name) {
    static constexpr std::string_view windows = "windows";
    if (name.size() != windows.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != windows[i]) return false;
    }
    return true;
}

// A NixFlake environment gets no os and no capabilities. For the other kinds only the directory
// name decides: "windows" in any ASCII case gets Windows with WindowsCommandDev, and every other
// name gets Linux with containers and rootless podman.
EnvironmentRequirements requirements_for(EnvironmentKind kind, std::string_view name) {
    EnvironmentRequirements req;
    if (kind == EnvironmentKind::NixFlake) return req;
    if (is_windows_name(name)) {
        req.os = Os::of(OsKind::Windows);
        req.capabilities = {Capability::WindowsCommandDev};
    } else {
        req.os = Os::of(OsKind::Linux);
        req.capabilities = {Capability::Containers, Capability::RootlessPodman};
    }
    return req;
}

// Turns the two failures read_file raises into EnvironmentError on the recipe path. A SystemError
// keeps its errno as a system-category error_code, so the message quotes the system's text. A
// FileRefusedError's reason goes in unquoted. Any other exception passes through as it is.
std::string read_recipe(const fs::path& path) {
    try {
        return read_file(path, kRecipeFileLimit);
    } catch (const SystemError& e) {
        throw EnvironmentError(path, std::error_code(e.error_number(), std::system_category()));
    } catch (const FileRefusedError& e) {
        throw EnvironmentError(path, std::string(e.what()));
    }
}

// A Containerfile wins over a Dockerfile, which wins over flake.nix. environment_path_text walks
// the same list to recognise recipe file names.
constexpr EnvironmentKind recipe_order[] = {EnvironmentKind::Containerfile, EnvironmentKind::Dockerfile,
                                            EnvironmentKind::NixFlake};

}  // namespace

std::string_view environment_kind_name(EnvironmentKind kind) {
    switch (kind) {
        case EnvironmentKind::Containerfile: return "Containerfile";
        case EnvironmentKind::Dockerfile: return "Dockerfile";
        case EnvironmentKind::NixFlake: return "NixFlake";
    }
    return "";
}

std::string_view environment_recipe_file_name(EnvironmentKind kind) {
    switch (kind) {
        case EnvironmentKind::Containerfile: return "Containerfile";
        case EnvironmentKind::Dockerfile: return "Dockerfile";
        case EnvironmentKind::NixFlake: return "flake.nix";
    }
    return "";
}

namespace {

// One writer for both forms: the keys go in declared order, which OrderedJson keeps and Json
// sorts.
template <typename J>
J requirements_json(const EnvironmentRequirements& requirements) {
    J out = J::object();
    // Os has a separate writer for each form, so the branch is picked at compile time and the
    // nested object follows the same key-order rule as the outer one.
    if constexpr (std::is_same_v<J, Json>) {
        out["os"] = requirements.os ? requirements.os->to_json() : Json(nullptr);
    } else {
        out["os"] = requirements.os ? requirements.os->to_ordered_json() : OrderedJson(nullptr);
    }
    // An absent arch is written as null rather than left out, so every object has all three keys.
    out["arch"] = requirements.arch ? J(*requirements.arch) : J(nullptr);
    J capabilities = J::array();
    for (auto c : requirements.capabilities) capabilities.push_back(std::string(capability_name(c)));
    out["capabilities"] = std::move(capabilities);
    return out;
}

template <typename J>
J resource_json(const EnvironmentResource& resource) {
    J out = J::object();
    out["name"] = resource.name;
    out["kind"] = std::string(environment_kind_name(resource.kind));
    out["recipe_path"] = path_json_text(resource.recipe_path);
    out["context_path"] = path_json_text(resource.context_path);
    out["digest"] = resource.digest.text();
    out["requirements"] = requirements_json<J>(resource.requirements);
    return out;
}

template <typename J>
J resources_json(const std::vector<EnvironmentResource>& environments) {
    J out = J::array();
    for (const auto& e : environments) out.push_back(resource_json<J>(e));
    return out;
}

}  // namespace

Json EnvironmentRequirements::to_json() const { return requirements_json<Json>(*this); }

OrderedJson EnvironmentRequirements::to_ordered_json() const { return requirements_json<OrderedJson>(*this); }

Json EnvironmentResource::to_json() const { return resource_json<Json>(*this); }

OrderedJson EnvironmentResource::to_ordered_json() const { return resource_json<OrderedJson>(*this); }

Json environments_to_json(const std::vector<EnvironmentResource>& environments) {
    return resources_json<Json>(environments);
}

OrderedJson environments_to_ordered_json(const std::vector<EnvironmentResource>& environments) {
    return resources_json<OrderedJson>(environments);
}

Json EnvironmentReference::to_json() const {
    Json out = Json::object();
    out["name"] = name;
    out["byte_offset"] = byte_offset;
    return out;
}

MessageText environment_path_text(const fs::path& path) {
    const std::string text = lossy_utf8(path.native());
    // The last component named `envs`; the text before it is the project's place.
    std::size_t envs = text.rfind("envs");
    while (envs != std::string::npos && envs != 0 && text[envs - 1] != '/') envs = text.rfind("envs", envs - 1);
    // No envs component at all: the whole path is one quoted part.
    if (envs == std::string::npos) return quoted_part(text);
    const std::size_t name = envs + 4;
    // The envs directory itself, e.g. "/p/envs" becomes quoted "/p/" then plain "envs". For a
    // relative "envs" the empty prefix adds no span.
    if (name == text.size()) return quoted_part(text.substr(0, envs)) + "envs";
    // A component such as "envsx" is not the layout's directory, so the path is quoted whole.
    if (text[name] != '/') return quoted_part(text);
    const std::size_t slash = text.find('/', name + 1);
    MessageText out = quoted_part(text.substr(0, envs)) + "envs/";
    // Only a name follows, e.g. "/p/envs/web" becomes quoted "/p/", plain "envs/", quoted "web".
    if (slash == std::string::npos) return out + quoted_part(text.substr(name + 1));
    out += quoted_part(text.substr(name + 1, slash - name - 1));
    const std::string_view file = std::string_view(text).substr(slash + 1);
    // For "/p/envs/web/Containerfile" the recipe name is the layout's own, so the result ends in
    // plain "/Containerfile".
    for (const auto kind : recipe_order) {
        if (file == environment_recipe_file_name(kind)) return out + "/" + std::string(file);
    }
    // Anything else after the name, a trailing slash or a deeper path, stays quoted together with
    // its leading slash.
    return out + quoted_part(text.substr(slash));
}

EnvironmentError::EnvironmentError(fs::path path, std::error_code source)
    : EnvironmentError(std::move(path), system_error_part(source.value())) {}

EnvironmentError::EnvironmentError(fs::path path, std::string source)
    : EnvironmentError(std::move(path), MessageText(std::move(source))) {}

// Both public constructors end here. The path is rendered with its quoted spans, and the source
// text (quoted for a system error, plain for a refusal) is kept for source() and source_text().
EnvironmentError::EnvironmentError(fs::path path, MessageText source)
    : Error("failed to read environment resources under " + environment_path_text(path) + ": " + source),
      path_(std::move(path)),
      source_(std::move(source)) {}

std::vector<EnvironmentResource> discover_environments(const fs::path& root) {
    const fs::path envs = root / "envs";
    std::error_code ec;
    auto envs_status = fs::status(envs, ec);
    // A status error counts the same as absence: the result is an empty list, not an
    // EnvironmentError.
    if (ec || !fs::exists(envs_status)) return {};

    fs::directory_iterator it(envs, ec);
    if (ec) throw EnvironmentError(envs, ec);

    std::vector<EnvironmentResource> found;
    // increment(ec) reports failure in ec instead of throwing. Each check of ec turns an
    // unreadable listing into an EnvironmentError, never a shortened list.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw EnvironmentError(envs, ec);
        const fs::path entry_name = it->path().filename();
        const fs::path entry_path = envs / entry_name;

        std::error_code dir_ec;
        // is_directory follows symlinks, so a link to a directory counts. An entry whose type
        // cannot be read is skipped, not reported.
        if (!fs::is_directory(entry_path, dir_ec) || dir_ec) continue;
        const std::string& name = entry_name.native();
        // A name that is not valid UTF-8 is skipped, since it goes into JSON and into the digest.
        if (!valid_utf8(name)) continue;

        std::optional<EnvironmentKind> kind;
        for (auto candidate : recipe_order) {
            std::error_code exists_ec;
            // An error while checking a candidate counts as "not there", and the next kind is
            // tried.
            if (fs::exists(entry_path / environment_recipe_file_name(candidate), exists_ec) && !exists_ec) {
                kind = candidate;
                break;
            }
        }
        if (!kind) continue;

        const std::string file_name(environment_recipe_file_name(*kind));
        fs::path recipe_path = entry_path / file_name;
        // A recipe that cannot be read ends the whole discovery with an EnvironmentError.
        std::string bytes = read_recipe(recipe_path);
        // The root's location is not hashed. Renaming the directory, switching recipe kind or
        // editing the recipe each changes the digest.
        Digest digest = Digest::from_parts(
            std::vector<std::string>{"environment:v1", name, std::string(environment_kind_name(*kind)),
                                     "envs/" + name + "/" + file_name, std::move(bytes)});
        found.push_back(EnvironmentResource{name, *kind, std::move(recipe_path), entry_path, std::move(digest),
                                            requirements_for(*kind, name)});
    }
    if (ec) throw EnvironmentError(envs, ec);

    // Directory iteration order is unspecified. Sorting makes the list, and every JSON written
    // from it, repeatable.
    std::stable_sort(found.begin(), found.end(),
                     [](const EnvironmentResource& a, const EnvironmentResource& b) { return a.name < b.name; });
    return found;
}

std::vector<EnvironmentDiagnostic> diagnose_environment_references(
    std::string_view text, const std::vector<EnvironmentResource>& environments) {
    static constexpr std::string_view opener = "env!(";
    std::vector<EnvironmentDiagnostic> diagnostics;
    auto known = [&](std::string_view name) {
        return std::any_of(environments.begin(), environments.end(),
                           [&](const EnvironmentResource& e) { return e.name == name; });
    };

    std::size_t pos = 0;
    for (;;) {
        std::size_t start = text.find(opener, pos);
        if (start == std::string_view::npos) break;
        std::size_t cursor = start + opener.size();
        while (std::size_t n = leading_space_length(text.substr(cursor))) cursor += n;
        if (cursor >= text.size()) break;
        // An argument that is not a string literal, such as env!(name), is passed over. Scanning
        // resumes past the opener.
        if (text[cursor] != '"') {
            pos = cursor;
            continue;
        }
        std::size_t close = text.find('"', cursor + 1);
        // An opening quotation mark with no closing one ends the scan.
        if (close == std::string_view::npos) break;
        // The name is taken up to the next quotation mark, with no escape handling.
        std::string name(text.substr(cursor + 1, close - cursor - 1));
        pos = close + 1;
        // Each occurrence is checked on its own, so a missing name used twice yields two
        // diagnostics.
        if (known(name)) continue;
        std::string message = "missing Brindlemoor environment `" + name + "`; expected envs/" + name +
                              "/Containerfile or envs/" + name + "/Dockerfile";
        diagnostics.push_back(EnvironmentDiagnostic{EnvironmentReference{std::move(name), start}, std::move(message)});
    }
    return diagnostics;
}

}  // namespace brindlemoor::core
