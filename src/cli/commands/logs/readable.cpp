#include "cli/commands/logs/readable.hpp"

#include <string>

#include "core/redaction.hpp"

namespace brindlemoor::cli::commands::logs {

using frontend::Lines;

namespace {

// The tail of each stream of each log entry, line by line, redacted.
void push_log_item(Lines& items, const core::Json& entry) {
    if (!entry.is_object()) return;
    const std::string head = frontend::task_on_node(entry);
    bool shown = false;
    for (const char* stream : {"stdout", "stderr"}) {
        const auto* tail = core::text_member(entry, std::string(stream) + "_tail");
        if (!tail || tail->empty()) continue;
        const bool truncated = core::flag_member(entry, std::string(stream) + "_truncated").value_or(false);
        frontend::push_item(items, head, {std::string(stream) + (truncated ? " (truncated)" : "")});
        frontend::push_indented_text(items, core::redact_secret_like_text(*tail).text, "    ");
        shown = true;
    }
    if (!shown) frontend::push_item(items, head, {"no output"});
}

}  // namespace

// The entries of the events asked for; without a coordinator the events are null: nothing was
// asked. The task events themselves are the entries' block.
void logs_readable(Lines& lines, const core::Json& report) {
    const core::Json* shown = core::member(report, "events");
    if (shown && shown->is_null()) frontend::push_nothing_asked(lines, frontend::kGiveCoordinatorOrSignIn);
    const core::Json* entries = core::list_member(report, "log_entries");
    const core::Json* events = core::find_pointer(report, "/events/response/events");
    if (entries && events && events->is_array()) frontend::push_list_block(lines, "logs", *entries, push_log_item);
}

}  // namespace brindlemoor::cli::commands::logs
