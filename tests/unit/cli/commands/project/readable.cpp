#include <gtest/gtest.h>

#include "cli/commands/project/readable.hpp"
#include "tests/unit/cli/frontend/readable_cases.hpp"

using namespace brindlemoor::cli::commands;
using readable_cases::check_readable;

// The quota posture of a status, value by value, after its compact fixed line.
TEST(ProjectReadable, Status) {
    check_readable(project::project_status_readable, {
        {"quota posture and usage", R"({"quota_posture":{"current_usage":{"tasks":2}},"current_usage":null})",
         "Brindlemoor report\nquota usage: {\"tasks\":2}\nquota usage: null\nusage tasks: 2"},
    });
}
