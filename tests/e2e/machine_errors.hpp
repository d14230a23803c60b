/*
 * Maps each failure category name to a fixed row of exit status, retry flag and suggested next
 * actions, and builds from that row the JSON machine-error summary that tests compare against CLI
 * reports. category_table keeps the rows in a function-local static map that is built on the first
 * call and shared by every later call. machine_error looks the category up in that map and copies
 * the row's values into the summary. A name missing from the map is reported as a gtest failure
 * and gives JSON null.
 */
#pragma once
// The machine error a report carries for a failure, written out from the fixed table of
// categories (exit status, retry flag, next actions) instead of being built by the client.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace e2e {

// One table entry: the stable exit status of the category, whether the user may retry after
// acting, and the suggested commands or steps in the order they are listed.
struct CategoryRow {
    int exit_status;
    bool retryable;
    std::vector<std::string> next_actions;
};

// Every category except "unknown" is retryable, with exit statuses 20 through 28; "unknown" maps
// to exit 1 and is the only row that is not retryable.
inline const std::map<std::string, CategoryRow>& category_table() {
    static const std::map<std::string, CategoryRow> table = {
        {"authentication", {20, true, {"brindlemoor login --browser", "brindlemoor auth status"}}},
        {"authorization",
         {21, true, {"brindlemoor auth status", "check tenant/project selection", "ask an admin to grant access"}}},
        {"quota", {22, true, {"brindlemoor quota status", "reduce concurrent work or wait for usage to fall"}}},
        {"policy", {23, true, {"brindlemoor doctor", "check coordinator policy for this action"}}},
        {"capability",
         {24,
          true,
          {"brindlemoor node list", "attach a node with the required capabilities",
           "check tenant/project on the attached node"}}},
        {"connectivity", {25, true, {"brindlemoor doctor", "check the coordinator endpoint and network reachability"}}},
        {"environment",
         {26, true, {"brindlemoor inspect", "check envs/<name>/Containerfile or envs/<name>/Dockerfile"}}},
        {"program", {27, true, {"brindlemoor logs", "fix the program or task command and rerun"}}},
        {"active_process",
         {28,
          true,
          {"brindlemoor process list", "brindlemoor process status", "brindlemoor debug attach",
           "brindlemoor process restart --yes", "brindlemoor process cancel --yes", "brindlemoor process abort --yes",
           "use another Coordinator Project"}}},
        {"unknown", {1, false, {"brindlemoor doctor", "rerun with --json for machine-readable details"}}},
    };
    return table;
}

// The summary of `message` under `category`; `applied` tells whether its exit status became
// the process's. A quota summary also names the resource the message is about.
inline nlohmann::json machine_error(const std::string& category, const std::string& message, bool applied = false,
                                    const std::string& quota_resource = "unknown") {
    const auto row = category_table().find(category);
    // ADD_FAILURE records a non-fatal failure, so the test keeps running, and the null it returns
    // then fails any comparison with a real summary object.
    if (row == category_table().end()) {
        ADD_FAILURE() << "no such category: " << category;
        return nullptr;
    }
    // For example, machine_error("quota", m) gives stable_exit_code 22,
    // retryable_after_user_action true, process_exit_code_applied false and the two quota next
    // actions.
    nlohmann::json summary{{"category", category},
                           {"stable_exit_code", row->second.exit_status},
                           {"process_exit_code_applied", applied},
                           {"retryable_after_user_action", row->second.retryable},
                           {"message", message},
                           {"safe_failure", true},
                           {"next_actions", row->second.next_actions}};
    // Only quota summaries get these four extra members, so quota_resource has no effect for any
    // other category.
    if (category == "quota") {
        summary["resource_category"] = quota_resource;
        summary["community_tier_language"] = true;
        summary["community_tier_label"] = "community tier";
        summary["sensitive_abuse_heuristics_exposed"] = false;
    }
    return summary;
}

}  // namespace e2e
