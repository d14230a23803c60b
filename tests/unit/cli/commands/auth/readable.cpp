/*
 * Tests the readable rendering of `auth status` reports through `check_readable`; each case is a
 * name, the JSON report and the exact text expected. The title line reads "Brindlemoor auth
 * status" only when the report names that command, and "Brindlemoor report" otherwise. A stored
 * session is printed as one compact line with its members in sorted order, and its kind,
 * authentication and expiry posture then give the auth lines.
 */
#include <gtest/gtest.h>

#include "cli/commands/auth/readable.hpp"
#include "tests/unit/cli/frontend/readable_cases.hpp"

using namespace brindlemoor::cli::commands;
using readable_cases::check_readable;

// Why an account check failed or was not made; the session read adds no line of its own.
TEST(AuthReadable, Status) {
    // An unchecked account prints its own `error` before any `machine_error` message, and prints
    // no reason line when it has neither. The report's own `auth` member wins over the session's
    // kind for the `auth:` line.
    check_readable(
        auth::auth_status_readable,
        {
            {"an account check that failed says why",
             R"({"command":"auth status","coordinator_account_status":{"checked":true,"account_status":"unknown",
             "machine_error":{"category":"authentication","message":"session revoked"}}})",
             "Brindlemoor auth status\naccount status checked: true\naccount status: unknown\n"
             "account check failed: session revoked"},
            {"an account check not made says why, its own error first",
             R"({"coordinator_account_status":{"checked":false,"error":"no session matches","machine_error":{"message":"m"}}})",
             "Brindlemoor report\naccount status checked: false\naccount not checked: no session matches"},
            {"an account check without a summary adds nothing",
             R"({"coordinator_account_status":{"checked":false,"reason":"no project or session coordinator configured"}})",
             "Brindlemoor report\naccount status checked: false"},
            {"the session's members stand in its fixed line alone, its source too",
             R"({"command":"auth status","session":{"kind":"agent","authenticated":true,"token_expiry_posture":"none",
             "source":"env"}})",
             "Brindlemoor auth status\nsession: {\"authenticated\":true,\"kind\":\"agent\",\"source\":\"env\","
             "\"token_expiry_posture\":\"none\"}\nauth: agent\nauthenticated: true\ntoken expiry: none"},
            {"beside the report's own auth value the session's members stand in its fixed line alone",
             R"({"command":"auth status","auth":{"kind":"human"},"session":{"kind":"agent","principal":"ada"}})",
             "Brindlemoor auth status\nsession: {\"kind\":\"agent\",\"principal\":\"ada\"}\nauth: human"},
        });
}
