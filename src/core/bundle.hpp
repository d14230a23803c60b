#pragma once
// What a bundle is before anything is compiled: the facts that decide its identity, the
// identity digest over them, the inspectable metadata with its fixed statements about the task
// boundary, sources, debugging, large inputs and restarts, and the debug probes that locate
// each entrypoint and task function in a source file.
//
// Every JSON form here is a `Json` value, so object members print in byte order at every depth.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest.hpp"
#include "core/environment.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "core/rust_syntax.hpp"
#include "core/source.hpp"

namespace brindlemoor::core {

// One project file taken into a bundle by its content digest.
struct SelectedInput {
    std::string path;    // project-relative, forward slashes ("src/lib.rs")
    std::string digest;  // a digest text

    Json to_json() const;  // digest, path

    bool operator==(const SelectedInput&) const = default;
};

// One entrypoint or task function of a source file: where it lies and which task it runs as.
struct BundleDebugProbe {
    std::string id;  // a digest text over all the other fields
    std::string source_path;
    uint32_t line_start = 0;  // 1-based line of the function's name
    uint32_t line_end = 0;    // 1-based last line of its range; never below line_start
    std::string function;
    TaskDefinitionId task;

    Json to_json() const;  // function, id, line_end, line_start, source_path, task

    bool operator==(const BundleDebugProbe&) const = default;
};

struct BundleTaskMetadata {
    std::string task_abi;
    std::vector<std::string> entrypoints;  // byte order
    std::string default_entrypoint;
    std::string boundary = "brindlemoor_task_exports";

    Json to_json() const;
};

struct BundleSourceMetadata {
    std::string source_provider_manifest;
    SourceTransferPolicy transfer_policy;
    std::vector<SelectedInput> selected_inputs;

    Json to_json() const;
};

struct BundleDebugMetadata {
    bool available = true;
    bool source_level_breakpoints = true;
    bool dap_virtual_process = true;
    bool variables_pane_supported = true;
    std::vector<BundleDebugProbe> probes;

    Json to_json() const;
};

struct BundleLargeInputPolicy {
    bool selected_inputs_are_content_digests = true;
    bool selected_input_bytes_included = false;
    bool full_repository_bytes_included = false;
    bool silent_task_argument_serialization = false;
    std::vector<std::string> supported_handle_types{"SourceSnapshot", "Blob", "Artifact", "VFS"};

    Json to_json() const;
};

struct BundleRestartCompatibility {
    bool source_edits_can_restart_from_clean_task_boundary = true;
    bool requires_clean_checkpoint_boundary = true;
    std::string compares_task_abi;  // the task ABI digest text itself
    bool compares_environment_digests = true;
    bool compares_serialized_args = true;
    bool discards_unflushed_task_local_changes = true;
    bool incompatible_changes_require_whole_process_restart = true;

    Json to_json() const;
};

struct BundleMetadata {
    Digest identity;
    std::string wasm_code;
    BundleTaskMetadata task_metadata;
    BundleSourceMetadata source_metadata;
    BundleDebugMetadata debug_metadata;
    BundleLargeInputPolicy large_input_policy;
    BundleRestartCompatibility restart_compatibility;
    std::vector<EnvironmentResource> environments;  // in the inputs' order
    std::vector<SelectedInput> selected_inputs;     // in the inputs' order
    bool embeds_full_container_images = false;

    // Throws JsonError "path contains invalid UTF-8 characters" for an environment path that
    // is not valid UTF-8.
    Json to_json() const;
};

// The facts about a project that decide which bundle it is.
struct BundleIdentityInputs {
    std::string wasm_code;  // digest text
    std::string task_abi;   // digest text
    std::vector<std::string> entrypoints;
    std::string default_entrypoint;  // may be empty
    std::vector<EnvironmentResource> environments;
    std::string source_provider_manifest;  // digest text
    std::vector<SelectedInput> selected_inputs;
    SourceTransferPolicy transfer_policy;

    // The bundle identity; the three lists are hashed in byte order of their keys, so the
    // inputs' own order does not matter.
    Digest identity() const;

    // A new metadata record with the identity, copies of the inputs and an empty probe list.
    BundleMetadata inspectable_metadata() const;
};

// A probe holding the given values and the id computed from them.
BundleDebugProbe debug_probe(std::string source_path, uint32_t line_start, uint32_t line_end, std::string function,
                             TaskDefinitionId task);

// The name after the first "fn " of a line (a run of ASCII letters, digits and underscores);
// none when there is no "fn " or the run after the first one is empty.
std::optional<std::string> parse_rust_function_name(std::string_view line);

// The task id of a function marked #[brindlemoor::main] or #[brindlemoor::task] (the first such
// attribute decides); none without one, or when the id is not a valid TaskDefinitionId.
std::optional<TaskDefinitionId> brindlemoor_probe_task(const RustItem& function);

// The probes of the top-level task functions of one source file, in file order. Best effort:
// a text that does not parse gives an empty list, and it never fails.
std::vector<BundleDebugProbe> discover_source_debug_probes(std::string_view source_path, const std::string& source);

}  // namespace brindlemoor::core
