#include "cli/commands/doctor/readable.hpp"

namespace brindlemoor::cli::commands::doctor {

// A ping answered with an error: the fixed line gives only its type.
void doctor_readable(frontend::Lines& lines, const core::Json& report) {
    const core::Json* reply = core::find_pointer(report, "/coordinator_reachability/response");
    const auto* type = reply ? core::text_member(*reply, "type") : nullptr;
    if (!type || *type != "error") return;
    if (const auto* message = core::text_member(*reply, "message"))
        lines.push_back("coordinator ping error: " + *message);
}

}  // namespace brindlemoor::cli::commands::doctor
