#pragma once
// What the sign-in commands add to the readable text of their reports, after the fixed lines.

#include "cli/frontend/readable_lines.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::auth {

void login_readable(frontend::Lines& lines, const core::Json& report);
// `logout` and `auth logout` alike.
void logout_readable(frontend::Lines& lines, const core::Json& report);
void auth_status_readable(frontend::Lines& lines, const core::Json& report);
void connect_self_hosted_readable(frontend::Lines& lines, const core::Json& report);

}  // namespace brindlemoor::cli::commands::auth
