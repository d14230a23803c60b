/*
 * Checks that node enroll prints its grant and the grant's expiry as a UTC timestamp, or as a bare
 * epoch second once the date passes the year 9999, as 253402300800 does.
 */
#include <gtest/gtest.h>

#include "cli/commands/node/readable.hpp"
#include "tests/unit/cli/frontend/readable_cases.hpp"

using namespace brindlemoor::cli::commands;
using readable_cases::check_readable;

TEST(NodeReadable, Enroll) {
    check_readable(
        node::node_enroll_readable,
        {
            {"grant expiry in UTC", R"({"enrollment_grant":{"grant":"g","expires_at_epoch_seconds":951782400}})",
             "Brindlemoor report\nenrollment grant: g\ngrant expires: 2000-02-29T00:00:00Z"},
            {"grant expiry past the year 9999", R"({"enrollment_grant":{"expires_at_epoch_seconds":253402300800}})",
             "Brindlemoor report\ngrant expires: epoch second 253402300800"},
        });
}
