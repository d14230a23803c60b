/*
 * Checks the report that confirmation_required_report builds when a command is refused for lack of
 * --yes. The command name, operation, target and suggested rerun go in, and a fixed JSON object
 * comes out. That object holds a policy machine_error summary whose next actions copy the
 * top-level ones. One test pins the whole pretty-printed text, and the other checks that any
 * target passes through unchanged and that the message is built from the command and operation.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/frontend/confirm.hpp"
#include "core/json.hpp"

using namespace brindlemoor;

namespace {

// Comparing the whole pretty-printed text fixes every key, their sorted order, the fixed next
// actions and the stable exit code 23 at once, so any change to the report's shape shows here.
TEST(Confirmation, RefusalReport) {
    // A null coordinator must stay in the target as null rather than be dropped.
    const core::Json target = {
        {"coordinator", nullptr}, {"tenant", "tenant"}, {"project", "project"}, {"process", "vp-1"}};
    const core::Json report = cli::frontend::confirmation_required_report(
        "process abort", "abort_virtual_process", target, "brindlemoor process abort --process vp-1 --yes");
    EXPECT_EQ(core::to_pretty_json(report),
              R"({
  "command": "process abort",
  "confirmation_required": true,
  "coordinator_request_sent": false,
  "explicit_user_action_required": true,
  "machine_error": {
    "category": "policy",
    "confirmation_required": true,
    "message": "process abort requires --yes before abort_virtual_process",
    "next_actions": [
      "brindlemoor process abort --process vp-1 --yes",
      "review the command target before confirming",
      "rerun with --json to inspect the safe failure"
    ],
    "process_exit_code_applied": false,
    "retryable_after_user_action": true,
    "safe_failure": true,
    "stable_exit_code": 23
  },
  "next_actions": [
    "brindlemoor process abort --process vp-1 --yes",
    "review the command target before confirming",
    "rerun with --json to inspect the safe failure"
  ],
  "operation": "abort_virtual_process",
  "requires_confirmation": true,
  "safe_failure": true,
  "status": "confirmation_required",
  "target": {
    "coordinator": null,
    "process": "vp-1",
    "project": "project",
    "tenant": "tenant"
  }
})");
}

TEST(Confirmation, TargetIsCarriedUnchanged) {
    // The targets cover null, a string, an array mixing an integer and a float, and an object, so
    // the report must carry any JSON value and not only objects.
    for (const core::Json& target :
         {core::Json(nullptr), core::Json("x"), core::Json::array({1, 2.5}),
          core::Json{{"session_file", "/w/.brindlemoor/session.json"}, {"node_credentials_untouched", true}}}) {
        const core::Json report = cli::frontend::confirmation_required_report("logout", "delete_cli_session", target,
                                                                              "brindlemoor logout --yes");
        EXPECT_EQ(report["target"], target);
        EXPECT_EQ(report["machine_error"]["message"], "logout requires --yes before delete_cli_session");
        EXPECT_EQ(report["machine_error"]["next_actions"], report["next_actions"]);
    }
}

}  // namespace
