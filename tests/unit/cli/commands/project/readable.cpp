#include <gtest/gtest.h>

#include "cli/commands/project/readable.hpp"
#include "tests/unit/cli/frontend/readable_cases.hpp"

using namespace brindlemoor::cli::commands;
using readable_cases::check_readable;

// The quota posture's usage has its compact fixed line and no added one; its blocked action,
// which no fixed line of a status shows, has lines of its own.
TEST(ProjectReadable, Status) {
    check_readable(
        project::project_status_readable,
        {
            {"quota posture and usage", R"({"quota_posture":{"current_usage":{"tasks":2}},"current_usage":null})",
             "Brindlemoor report\nquota usage: {\"tasks\":2}\nquota usage: null"},
            {"blocked action", R"({"quota_posture":{"next_blocked_action":{"action":"a","message":"m","category":"c",
         "machine_error":{"next_actions":["x","y"]}}}})",
             "Brindlemoor report\nblocked action: a\nblocked action reason: m\nblocked action category: c\n"
             "blocked action next: x; y"},
        });
}
