/*
 * Serializes bundle metadata to JSON, derives a bundle's identity digest from its inputs
 * independently of their order, and finds debug probes for Rust functions marked with
 * "brindlemoor" attributes. Probe discovery joins two views of one source: the parsed Rust file
 * decides which functions are tasks and their ids, while a line scan for "fn " gives each
 * function's line range. A probe's id is a digest of its own fields, and the identity digest feeds
 * inspectable_metadata.
 */
#include "core/bundle.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace brindlemoor::core {

namespace {

Json selected_inputs_to_json(const std::vector<SelectedInput>& inputs) {
    Json array = Json::array();
    for (const auto& input : inputs) array.push_back(input.to_json());
    return array;
}

// One scanned line that names a function, with its 0-based line index.
struct ScanEntry {
    uint32_t index;
    std::string name;
};

// Every line that names a function after "fn ", with its 0-based index, and the line count.
std::vector<ScanEntry> scan_lines(std::string_view source, uint32_t& line_count) {
    std::vector<ScanEntry> entries;
    uint32_t index = 0;
    size_t start = 0;
    while (start < source.size()) {
        size_t end = source.find('\n', start);
        // `next` is taken before `end` is moved back over a '\r', so CRLF endings do not shift
        // where the next line starts. Example: "a\nb" counts 2 lines and "a\n" counts 1.
        size_t next = end == std::string_view::npos ? source.size() : end + 1;
        if (end == std::string_view::npos)
            end = source.size();
        else if (end > start && source[end - 1] == '\r')
            --end;
        // Each line yields at most one name, from its first "fn ".
        if (auto name = parse_rust_function_name(source.substr(start, end - start)))
            entries.push_back(ScanEntry{index, std::move(*name)});
        ++index;
        start = next;
    }
    line_count = index;
    return entries;
}

}  // namespace

Json SelectedInput::to_json() const {
    Json object = Json::object();
    object["digest"] = digest;
    object["path"] = path;
    return object;
}

Json BundleDebugProbe::to_json() const {
    Json object = Json::object();
    object["function"] = function;
    object["id"] = id;
    object["line_end"] = line_end;
    object["line_start"] = line_start;
    object["source_path"] = source_path;
    object["task"] = task.text();
    return object;
}

Json BundleTaskMetadata::to_json() const {
    Json object = Json::object();
    object["boundary"] = boundary;
    object["default_entrypoint"] = default_entrypoint;
    object["entrypoints"] = text_array(entrypoints);
    object["task_abi"] = task_abi;
    return object;
}

Json BundleSourceMetadata::to_json() const {
    Json object = Json::object();
    object["selected_inputs"] = selected_inputs_to_json(selected_inputs);
    object["source_provider_manifest"] = source_provider_manifest;
    object["transfer_policy"] = transfer_policy.to_json();
    return object;
}

Json BundleDebugMetadata::to_json() const {
    Json list = Json::array();
    for (const auto& probe : probes) list.push_back(probe.to_json());
    Json object = Json::object();
    object["available"] = available;
    object["dap_virtual_process"] = dap_virtual_process;
    object["probes"] = std::move(list);
    object["source_level_breakpoints"] = source_level_breakpoints;
    object["variables_pane_supported"] = variables_pane_supported;
    return object;
}

Json BundleLargeInputPolicy::to_json() const {
    Json object = Json::object();
    object["full_repository_bytes_included"] = full_repository_bytes_included;
    object["selected_input_bytes_included"] = selected_input_bytes_included;
    object["selected_inputs_are_content_digests"] = selected_inputs_are_content_digests;
    object["silent_task_argument_serialization"] = silent_task_argument_serialization;
    object["supported_handle_types"] = text_array(supported_handle_types);
    return object;
}

Json BundleRestartCompatibility::to_json() const {
    Json object = Json::object();
    object["compares_environment_digests"] = compares_environment_digests;
    object["compares_serialized_args"] = compares_serialized_args;
    object["compares_task_abi"] = compares_task_abi;
    object["discards_unflushed_task_local_changes"] = discards_unflushed_task_local_changes;
    object["incompatible_changes_require_whole_process_restart"] = incompatible_changes_require_whole_process_restart;
    object["requires_clean_checkpoint_boundary"] = requires_clean_checkpoint_boundary;
    object["source_edits_can_restart_from_clean_task_boundary"] = source_edits_can_restart_from_clean_task_boundary;
    return object;
}

// The selected inputs appear twice, at the top level and inside source_metadata.
Json BundleMetadata::to_json() const {
    Json object = Json::object();
    object["debug_metadata"] = debug_metadata.to_json();
    object["embeds_full_container_images"] = embeds_full_container_images;
    object["environments"] = environments_to_json(environments);
    object["identity"] = identity.text();
    object["large_input_policy"] = large_input_policy.to_json();
    object["restart_compatibility"] = restart_compatibility.to_json();
    object["selected_inputs"] = selected_inputs_to_json(selected_inputs);
    object["source_metadata"] = source_metadata.to_json();
    object["task_metadata"] = task_metadata.to_json();
    object["wasm_code"] = wasm_code;
    return object;
}

Digest BundleIdentityInputs::identity() const {
    // Parts are the fixed tag and the scalar texts, then the policy text, sorted entrypoints,
    // environments sorted by name (name, kind, digest each) and inputs sorted by path, so caller
    // order does not change the identity except among entries with equal names, which stable_sort
    // keeps in their given order.
    std::vector<std::string_view> parts{
        "bundle:v1", wasm_code, task_abi, source_provider_manifest, default_entrypoint,
    };
    // Kept in a local because `parts` only holds views, which must stay valid until from_parts
    // runs.
    const std::string policy = transfer_policy.debug_text();
    parts.push_back(policy);

    // Sorted views over the inputs' own texts: the inputs stay as they are.
    std::vector<std::string_view> names(entrypoints.begin(), entrypoints.end());
    std::stable_sort(names.begin(), names.end());
    parts.insert(parts.end(), names.begin(), names.end());

    std::vector<const EnvironmentResource*> envs;
    for (const auto& environment : environments) envs.push_back(&environment);
    std::stable_sort(envs.begin(), envs.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
    for (const auto* environment : envs) {
        parts.push_back(environment->name);
        parts.push_back(environment_kind_name(environment->kind));
        parts.push_back(environment->digest.text());
    }

    std::vector<const SelectedInput*> inputs;
    for (const auto& input : selected_inputs) inputs.push_back(&input);
    std::stable_sort(inputs.begin(), inputs.end(), [](const auto* a, const auto* b) { return a->path < b->path; });
    for (const auto* input : inputs) {
        parts.push_back(input->path);
        parts.push_back(input->digest);
    }
    return Digest::from_parts(parts);
}

BundleMetadata BundleIdentityInputs::inspectable_metadata() const {
    // Entrypoints are sorted as in identity(), while selected inputs and environments are copied
    // in their given order; debug metadata starts with no probes.
    std::vector<std::string> sorted = entrypoints;
    std::stable_sort(sorted.begin(), sorted.end());
    return BundleMetadata{
        .identity = identity(),
        .wasm_code = wasm_code,
        .task_metadata =
            BundleTaskMetadata{
                .task_abi = task_abi, .entrypoints = std::move(sorted), .default_entrypoint = default_entrypoint},
        .source_metadata = BundleSourceMetadata{.source_provider_manifest = source_provider_manifest,
                                                .transfer_policy = transfer_policy,
                                                .selected_inputs = selected_inputs},
        .debug_metadata = BundleDebugMetadata{},
        .large_input_policy = BundleLargeInputPolicy{},
        .restart_compatibility = BundleRestartCompatibility{.compares_task_abi = task_abi},
        .environments = environments,
        .selected_inputs = selected_inputs,
        .embeds_full_container_images = false,
    };
}

BundleDebugProbe debug_probe(std::string source_path, uint32_t line_start, uint32_t line_end, std::string function,
                             TaskDefinitionId task) {
    // The id covers every field, with line numbers as decimal text, so the same probe found again
    // gets the same id.
    std::string id = Digest::from_parts({"bundle-debug-probe:v1", source_path, function, task.text(),
                                         std::to_string(line_start), std::to_string(line_end)})
                         .text();
    return BundleDebugProbe{
        .id = std::move(id),
        .source_path = std::move(source_path),
        .line_start = line_start,
        .line_end = line_end,
        .function = std::move(function),
        .task = std::move(task),
    };
}

std::optional<std::string> parse_rust_function_name(std::string_view line) {
    // The first "fn " anywhere in the line is taken, not only at a word start. Example: "pub fn
    // run_main() {" yields "run_main"; "fn (" yields nothing because no name character follows.
    size_t at = line.find("fn ");
    if (at == std::string_view::npos) return std::nullopt;
    size_t begin = at + 3;
    size_t end = begin;
    while (end < line.size()) {
        char c = line[end];
        bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!word) break;
        ++end;
    }
    if (end == begin) return std::nullopt;
    return std::string(line.substr(begin, end - begin));
}

std::optional<TaskDefinitionId> brindlemoor_probe_task(const RustItem& function) {
    for (const RustAttribute& attribute : function.attributes) {
        // Only two-segment paths whose first segment is "brindlemoor" mark a function; other
        // attributes are skipped.
        if (attribute.path.size() != 2 || attribute.path[0] != "brindlemoor") continue;
        std::string id;
        if (attribute.path[1] == "main") {
            id = function.name;
            // Example: a function "train_main" marked main gets the id "train"; a name argument
            // below replaces either default.
            if (id.ends_with("_main")) id.resize(id.size() - 5);
        } else if (attribute.path[1] == "task") {
            id = function.name;
        } else {
            continue;
        }
        if (auto named = attribute_name_argument(attribute)) id = std::move(*named);
        // The first marking attribute decides, even when its id is refused.
        return TaskDefinitionId::try_new(id);
    }
    return std::nullopt;
}

std::vector<BundleDebugProbe> discover_source_debug_probes(std::string_view source_path, const std::string& source) {
    uint32_t line_count = 0;
    const std::vector<ScanEntry> entries = scan_lines(source, line_count);

    RustFile file;
    // The line scan has already run, but a parse failure drops every probe for this file.
    try {
        file = parse_rust_file(source);
    } catch (const Error&) {
        return {};
    }

    // Where each name first stands in the scan list, so that a file of many task functions is
    // not searched once per function.
    std::unordered_map<std::string_view, size_t> first_entry;
    first_entry.reserve(entries.size());
    // try_emplace keeps the first occurrence, so every function of a repeated name maps to the
    // first scanned line with that name.
    for (size_t i = 0; i < entries.size(); ++i) first_entry.try_emplace(entries[i].name, i);

    std::vector<BundleDebugProbe> probes;
    for (const RustItem& item : file.items) {
        if (item.kind != RustItem::Kind::Function) continue;
        std::optional<TaskDefinitionId> task = brindlemoor_probe_task(item);
        if (!task) continue;
        auto found = first_entry.find(item.name);
        if (found == first_entry.end()) continue;
        const size_t at = found->second;
        uint32_t line_start = entries[at].index + 1;
        uint32_t line_end = at + 1 == entries.size() ? line_count : entries[at + 1].index;
        if (line_end < line_start) line_end = line_start;
        probes.push_back(debug_probe(std::string(source_path), line_start, line_end, item.name, std::move(*task)));
    }
    return probes;
}

}  // namespace brindlemoor::core
