#include <gtest/gtest.h>

#include "cli/commands/agent/readable.hpp"
#include "tests/unit/cli/frontend/readable_cases.hpp"

using namespace brindlemoor::cli::commands;
using readable_cases::check_readable;

// The fingerprint of an enrollment plan, also under a title read from its members.
TEST(AgentReadable, Enroll) {
    check_readable(
        agent::agent_enroll_readable,
        {
            {"command not text falls back to members", R"({"command":7,"public_key_fingerprint":"sha256:x"})",
             "Brindlemoor agent enroll\nfingerprint: sha256:x"},
            {"agent enrollment plan",
             R"({"public_key_fingerprint":"sha256:ab","browser_interaction_required_each_run":false})",
             "Brindlemoor agent enroll\nfingerprint: sha256:ab"},
        });
}
