/*
 * Appends the readable lines of an `artifact list` report. It writes a nothing-asked notice when
 * `events` is explicitly null. Otherwise, when the report has both an artifacts list and a nested
 * events array, it writes one block with an item per artifact object, detailed by size, digest and
 * producer node.
 */
#include "cli/commands/artifact/readable.hpp"

#include <string>
#include <vector>

namespace brindlemoor::cli::commands::artifact {

using frontend::Lines;

// The artifacts of the events asked for; without a coordinator the events are null: nothing
// was asked.
void artifact_list_readable(Lines& lines, const core::Json& report) {
    const core::Json* shown = core::member(report, "events");
    // The notice is pushed without returning. A null `events` member has no nested events array,
    // so the check below then stops before any list is pushed.
    if (shown && shown->is_null()) frontend::push_nothing_asked(lines, frontend::kGiveCoordinatorOrSignIn);
    const core::Json* artifacts = core::list_member(report, "artifacts");
    const core::Json* events = core::find_pointer(report, "/events/response/events");
    // A report that lacks `events` altogether pushes nothing at all, not even the notice, and so
    // does one whose nested events value is not an array.
    if (!artifacts || !events || !events->is_array()) return;
    frontend::push_list_block(lines, "artifacts", *artifacts, [](Lines& items, const core::Json& artifact) {
        if (!artifact.is_object()) return;
        std::vector<std::string> details;
        if (auto size = core::count_member(artifact, "size_bytes")) details.push_back(std::to_string(*size) + " bytes");
        if (const auto* digest = core::text_member(artifact, "digest")) details.push_back(*digest);
        if (const auto* node = core::text_member(artifact, "producer_node")) details.push_back("node " + *node);
        const auto* path = core::text_member(artifact, "path");
        // The item's label is `path`, else `artifact`, else empty text. A missing size, digest or
        // node simply drops that detail, so an artifact with none of them shows its label alone.
        frontend::push_item(items, frontend::first_text({path, core::text_member(artifact, "artifact")}, ""), details);
    });
}

}  // namespace brindlemoor::cli::commands::artifact
