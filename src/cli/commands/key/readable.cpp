/*
 * Turns key reports into readable lines. `add` and `revoke` write a status line followed by the
 * agent-key lines, and `revoke` also adds the confirmation target. `list` writes a "keys" block
 * with one item per record.
 */
#include "cli/commands/key/readable.hpp"

#include <string>
#include <vector>

#include "cli/commands/agent/readable.hpp"

namespace brindlemoor::cli::commands::key {

using frontend::Lines;

// "registered" once the coordinator returned the key's record.
void key_add_readable(Lines& lines, const core::Json& report) {
    if (core::find_pointer(report, "/response/record")) lines.push_back("registered");
    agent::push_agent_key_lines(lines, report);
}

// A list no coordinator gave is no list: it has no block.
void key_list_readable(Lines& lines, const core::Json& report) {
    const core::Json* records = core::list_member(report, "records");
    // The offline list report has a records array but no coordinator member, so it is stopped
    // here.
    if (!records || !core::text_member(report, "coordinator")) return;
    frontend::push_list_block(lines, "keys", *records, [](Lines& items, const core::Json& record) {
        if (!record.is_object()) return;
        const auto* fingerprint = core::text_member(record, "public_key_fingerprint");
        // A record without an agent name gets an empty item head. The fingerprint is the item's
        // only detail, and is left out when absent. Records that are not objects are skipped.
        frontend::push_item(items, frontend::first_text({core::text_member(record, "agent")}, ""),
                            fingerprint ? std::vector<std::string>{*fingerprint} : std::vector<std::string>{});
    });
}

void key_revoke_readable(Lines& lines, const core::Json& report) {
    // When "revoked" is not true, the reason comes from the record's reason, else the reply's
    // message, else the fixed text.
    frontend::push_done_or_not(lines, core::flag_member(report, "revoked"), "revoked", "",
                               frontend::first_text({frontend::text_at(report, "/response/record/reason"),
                                                     frontend::text_at(report, "/response/message")},
                                                    "coordinator did not revoke the key"));
    agent::push_agent_key_lines(lines, report);
    frontend::push_confirmation_target(lines, report);
}

}  // namespace brindlemoor::cli::commands::key
