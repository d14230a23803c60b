/*
 * Checks that logs_readable renders a report as text: counts of log entries and events, then each
 * task's stdout and stderr tails indented line by line, with repeated lines kept, truncation
 * marked, a password= value redacted, and an entry with no output named as such.
 */
#include <gtest/gtest.h>

#include "cli/commands/logs/readable.hpp"
#include "tests/unit/cli/frontend/readable_cases.hpp"

using namespace brindlemoor::cli::commands;
using readable_cases::check_readable;

TEST(LogsReadable, Logs) {
    check_readable(logs::logs_readable,
                   {
                       {"log tails keep equal lines and are redacted",
                        R"({"events":{"response":{"events":[]}},"log_entries":[
              {"task":"t","node":"n","stdout_tail":"a\na\n","stderr_tail":"password=hunter2","stderr_truncated":true},
              {"task":"u","stdout_tail":""}]})",
                        "Brindlemoor report\nlog entries: 2\nevents: 0\nlogs:\n  t on n: stdout\n    a\n    a\n"
                        "  t on n: stderr (truncated)\n    password=[redacted]\n  u: no output"},
                   });
}
