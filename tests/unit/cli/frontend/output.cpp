/*
 * Tests how apply_command_report_exit_code looks for a status in a report. It walks the
 * machine_error summaries in the order machine_error_places lists them and stops at the first
 * stable_exit_code that counts. It marks only that summary with process_exit_code_applied true and
 * returns whether a status applies and what it is. Later tests check that render_report applies
 * the same status in both output forms and that emit_report returns it for the caller to exit
 * with. summaries_in gathers the places present before the scan so each can be compared after it.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/frontend/machine_error_places.hpp"
#include "cli/frontend/output.hpp"

using namespace brindlemoor;

namespace {

// The pointers of the summaries that must carry process_exit_code_applied true afterwards;
// every other summary must keep what it was built with.
struct ScanCase {
    std::string name;
    // Report as JSON text, parsed afresh for each case.
    const char* report;
    // Status the scan must return; empty means no summary counts.
    std::optional<int> status;
    // Pointer of the one summary the scan must mark; empty when none is.
    std::optional<std::string> marked;
};

// Returns the table's pointers that resolve in the report, in table order, so every summary of any
// type is compared after the scan.
std::vector<std::string> summaries_in(const core::Json& report) {
    std::vector<std::string> found;
    for (const auto& place : cli::frontend::machine_error_places()) {
        const std::string pointer(place.pointer);
        if (report.contains(core::Json::json_pointer(pointer))) found.push_back(pointer);
    }
    return found;
}

}  // namespace

// The cases trace the table order and what counts as a code. In "zero is passed over",
// /machine_error holds 0, so the scan moves on and returns 28 from /run_start/machine_error. Only
// integers in the signed 32-bit range count: 2147483648 and -2147483649 are passed over, and
// -2147483648 at /export_plan applies.
TEST(ExitCodeScan, FirstCountingPlaceWinsAndIsTheOnlyOneMarked) {
    const std::vector<ScanCase> cases = {
        {"no summary", R"({"command":"process list","status":"ok"})", std::nullopt, std::nullopt},
        {"top level before download session",
         R"({"machine_error":{"stable_exit_code":23,"process_exit_code_applied":false},
             "download_session":{"machine_error":{"stable_exit_code":25,"process_exit_code_applied":false}}})",
         23, "/machine_error"},
        {"zero is passed over",
         R"({"machine_error":{"stable_exit_code":0,"process_exit_code_applied":false},
             "run_start":{"machine_error":{"stable_exit_code":28,"process_exit_code_applied":false}}})",
         28, "/run_start/machine_error"},
        {"float, text, boolean and null do not count",
         R"({"machine_error":{"stable_exit_code":20.0},"run_start":{"machine_error":{"stable_exit_code":"20"}},
             "restart_request":{"machine_error":{"stable_exit_code":true}},"cancel_request":{"machine_error":{"stable_exit_code":null}}})",
         std::nullopt, std::nullopt},
        {"beyond 32 bits does not count", R"({"machine_error":{"stable_exit_code":4294967297}})", std::nullopt,
         std::nullopt},
        {"just beyond the signed range", R"({"machine_error":{"stable_exit_code":2147483648},
             "task_restart":{"machine_error":{"stable_exit_code":-2147483649}},
             "export_plan":{"machine_error":{"stable_exit_code":-2147483648}}})",
         -2147483648, "/export_plan/machine_error"},
        {"negative applies", R"({"machine_error":{"stable_exit_code":-1}})", -1, "/machine_error"},
        {"largest signed value applies",
         R"({"local_export":{"stream":{"machine_error":{"stable_exit_code":2147483647}}}})", 2147483647,
         "/local_export/stream/machine_error"},
        {"summary that is not an object",
         R"({"machine_error":null,"run_start":{"machine_error":"x"},"restart_request":{"machine_error":[21]},
             "cancel_request":{"machine_error":{"stable_exit_code":24}}})",
         24, "/cancel_request/machine_error"},
        {"holder that is not an object", R"({"run_start":[{"machine_error":{"stable_exit_code":20}}],
             "task_restart":{"machine_error":{"stable_exit_code":26}}})",
         26, "/task_restart/machine_error"},
        {"the local write of a download counts after the others",
         R"({"local_download":{"machine_error":{"stable_exit_code":27}},
             "download_session":{"machine_error":{"stable_exit_code":0}}})",
         27, "/local_download/machine_error"},
        {"a refused link decides before its local write",
         R"({"local_download":{"machine_error":{"stable_exit_code":22}},
             "download_session":{"machine_error":{"stable_exit_code":25}}})",
         25, "/download_session/machine_error"},
        {"elsewhere never counts",
         R"({"local_download":{"stream":{"machine_error":{"stable_exit_code":25}}},
             "machine_error_extra":{"stable_exit_code":20},
             "run_start":{"inner":{"machine_error":{"stable_exit_code":20}}},
             "local_export":{"machine_error":{"nested":{"stable_exit_code":20}}}})",
         std::nullopt, std::nullopt},
        {"order of the later places",
         R"({"local_export":{"machine_error":{"stable_exit_code":0},"download_session":{"machine_error":{"stable_exit_code":22}},
             "stream":{"machine_error":{"stable_exit_code":27}}},
             "export_plan":{"machine_error":{"stable_exit_code":0}},"download_session":{"machine_error":{"stable_exit_code":0}}})",
         22, "/local_export/download_session/machine_error"},
        {"abort refusal after the other ten",
         R"({"abort_request":{"machine_error":{"stable_exit_code":21}},
             "local_export":{"stream":{"machine_error":{"stable_exit_code":27}}}})",
         27, "/local_export/stream/machine_error"},
        {"abort refusal alone", R"({"abort_request":{"machine_error":{"stable_exit_code":21}}})", 21,
         "/abort_request/machine_error"},
        {"applied flag is set even when absent or of another type",
         R"({"restart_request":{"machine_error":{"stable_exit_code":21,"process_exit_code_applied":"no"}}})", 21,
         "/restart_request/machine_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::Json report = core::Json::parse(c.report);
        const core::Json before = report;
        // The scan edits report in place; before keeps the parsed original for comparison.
        const auto [applies, status] = cli::frontend::apply_command_report_exit_code(report);
        EXPECT_EQ(applies, c.status.has_value());
        if (c.status) {
            EXPECT_EQ(status, *c.status);
        }
        for (const auto& place : summaries_in(before)) {
            core::Json expected = before.at(core::Json::json_pointer(place));
            // Only the marked summary gains the flag, set to true whatever it held, as in the case
            // where it was the text "no".
            if (c.marked && place == *c.marked) expected["process_exit_code_applied"] = true;
            EXPECT_EQ(report.at(core::Json::json_pointer(place)), expected) << place;
        }
        // Nothing but the marked member changes.
        core::Json restored = report;
        // Setting the flag to null in both copies hides the one allowed difference, so a change
        // anywhere else in the report fails the equality below.
        if (c.marked) restored[core::Json::json_pointer(*c.marked + "/process_exit_code_applied")] = nullptr;
        core::Json original = before;
        if (c.marked) original[core::Json::json_pointer(*c.marked + "/process_exit_code_applied")] = nullptr;
        EXPECT_EQ(restored, original);
    }
}

// Each form parses the text afresh, so neither sees the other's mark, and both must still decide
// status 25.
TEST(ExitCodeScan, RenderingAppliesTheSameStatusInBothForms) {
    const char* text = R"({"command":"artifact download","status":"requires_coordinator",
        "machine_error":{"category":"connectivity","stable_exit_code":25,"process_exit_code_applied":false}})";
    const auto as_json = cli::frontend::render_report(core::Json::parse(text), true);
    const auto readable = cli::frontend::render_report(core::Json::parse(text), false);
    EXPECT_EQ(as_json.exit_status, std::optional<std::int32_t>(25));
    EXPECT_EQ(readable.exit_status, std::optional<std::int32_t>(25));
    // The printed JSON already shows the mark; both forms end with exactly one line feed.
    core::Json printed = core::Json::parse(as_json.text);
    EXPECT_EQ(printed["machine_error"]["process_exit_code_applied"], true);
    core::Json expected = core::Json::parse(text);
    expected["machine_error"]["process_exit_code_applied"] = true;
    // The JSON form is the pretty text of the marked report plus exactly one line feed.
    EXPECT_EQ(as_json.text, core::to_pretty_json(expected) + "\n");
    EXPECT_EQ(readable.text,
              "Brindlemoor artifact download\nstatus: requires_coordinator\nerror category: connectivity (exit 25)\n");
    // A report without any summary yields an empty optional status.
    EXPECT_FALSE(cli::frontend::render_report(core::Json::parse(R"({"status":"ok"})"), true).exit_status);
}

// The printer itself ends the process with the decided status; without one it returns.
TEST(ExitCodeScan, EmitReportReturnsTheDecidedStatusForMainToEndWith) {
    // The threadsafe style runs each death test in a freshly started copy of the test binary
    // rather than forking the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The printer returns the status; the process ends only where main returns it, with the same
    // status the report always decided (a negative code wraps as the platform wraps it).
    const core::Json refused =
        core::Json::parse(R"({"command":"process abort","machine_error":{"stable_exit_code":23}})");
    EXPECT_EXIT(std::exit(cli::frontend::emit_report(refused, false)), testing::ExitedWithCode(23), "");
    const core::Json negative = core::Json::parse(R"({"machine_error":{"stable_exit_code":-1}})");
    // With -1 as the code, the parent sees exit status 255.
    EXPECT_EXIT(std::exit(cli::frontend::emit_report(negative, true)), testing::ExitedWithCode(255), "");
    // A code of 0 does not count, so emit_report returns 0 and the process keeps running.
    EXPECT_EQ(cli::frontend::emit_report(core::Json::parse(R"({"machine_error":{"stable_exit_code":0}})"), true), 0);
}
