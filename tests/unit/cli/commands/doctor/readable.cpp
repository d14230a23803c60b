/*
 * Checks that doctor_readable renders a doctor report as text: a header, the coordinator
 * reachability status when given, the ping response type, and a ping error line only when the
 * error response carries a message.
 */
#include <gtest/gtest.h>

#include "cli/commands/doctor/readable.hpp"
#include "tests/unit/cli/frontend/readable_cases.hpp"

using namespace brindlemoor::cli::commands;
using readable_cases::check_readable;

TEST(DoctorReadable, Doctor) {
    check_readable(
        doctor::doctor_readable,
        {
            {"a ping error names its message, one without gives nothing more",
             R"({"coordinator_reachability":{"status":"reachable","response":{"type":"error","message":"draining"}}})",
             "Brindlemoor report\ncoordinator reachability: reachable\ncoordinator ping: error\n"
             "coordinator ping error: draining"},
            {"a ping error without its message", R"({"coordinator_reachability":{"response":{"type":"error"}}})",
             "Brindlemoor report\ncoordinator ping: error"},
        });
}
