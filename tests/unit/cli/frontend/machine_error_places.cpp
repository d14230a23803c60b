#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/frontend/machine_error_places.hpp"
#include "cli/frontend/output.hpp"
#include "cli/frontend/readable_text.hpp"

using namespace brindlemoor;
using cli::frontend::ErrorBlockShown;

namespace {

std::vector<std::string> pointers_shown(ErrorBlockShown shown) {
    std::vector<std::string> found;
    for (const auto& place : cli::frontend::machine_error_places())
        if (place.shown == shown) found.emplace_back(place.pointer);
    return found;
}

// A report with a summary at every place of the table, each of its own category and code.
core::Json report_with_every_place() {
    core::Json report = core::Json::object();
    int code = 40;
    for (const auto& place : cli::frontend::machine_error_places()) {
        const std::string pointer(place.pointer);
        report[core::Json::json_pointer(pointer)] = core::Json{{"category", pointer}, {"stable_exit_code", code++}};
    }
    return report;
}

std::string block_of(std::string_view pointer, int code) {
    return "error category: " + std::string(pointer) + " (exit " + std::to_string(code) + ")";
}

}  // namespace

// The table in the order of the exit-status scan: every place sets the status, seven give their
// block among the fixed lines, the two the client added after them, the three request places
// none (their reports say the outcome in words).
TEST(MachineErrorPlaces, TheTableAsItStands) {
    std::vector<std::string> all;
    for (const auto& place : cli::frontend::machine_error_places()) {
        all.emplace_back(place.pointer);
        EXPECT_TRUE(place.sets_exit_status) << place.pointer;
    }
    EXPECT_EQ(all, (std::vector<std::string>{
                       "/machine_error",
                       "/run_start/machine_error",
                       "/restart_request/machine_error",
                       "/cancel_request/machine_error",
                       "/task_restart/machine_error",
                       "/download_session/machine_error",
                       "/export_plan/machine_error",
                       "/local_export/machine_error",
                       "/local_export/download_session/machine_error",
                       "/local_export/stream/machine_error",
                       "/local_download/machine_error",
                       "/abort_request/machine_error",
                   }));
    EXPECT_EQ(pointers_shown(ErrorBlockShown::Fixed).size(), 7u);
    EXPECT_EQ(pointers_shown(ErrorBlockShown::Added),
              (std::vector<std::string>{"/local_download/machine_error", "/abort_request/machine_error"}));
    EXPECT_EQ(pointers_shown(ErrorBlockShown::NotShown),
              (std::vector<std::string>{"/restart_request/machine_error", "/cancel_request/machine_error",
                                        "/task_restart/machine_error"}));
}

// The exit-status scan walks the table: with a summary at every place, each place decides the
// status once all before it hold none that counts.
TEST(MachineErrorPlaces, TheExitStatusScanFollowsTheTable) {
    core::Json report = report_with_every_place();
    int code = 40;
    for (const auto& place : cli::frontend::machine_error_places()) {
        SCOPED_TRACE(std::string(place.pointer));
        core::Json scanned = report;
        const auto [applies, status] = cli::frontend::apply_command_report_exit_code(scanned);
        EXPECT_TRUE(applies);
        EXPECT_EQ(status, code);
        EXPECT_EQ(scanned[core::Json::json_pointer(std::string(place.pointer) + "/process_exit_code_applied")], true);
        report[core::Json::json_pointer(std::string(place.pointer) + "/stable_exit_code")] = 0;
        ++code;
    }
    EXPECT_FALSE(cli::frontend::apply_command_report_exit_code(report).first);
}

// The readable text shows the block of each fixed place in the table's order among the fixed
// lines, the added places' blocks after them where the command's lines put them (the local
// write's with the fixed lines' last, the abort's with the command's own), and no block of a
// place shown nowhere.
TEST(MachineErrorPlaces, TheShownBlocksFollowTheTable) {
    const core::Json report = report_with_every_place();
    std::string expected = "Brindlemoor report";
    int code = 40;
    for (const auto& place : cli::frontend::machine_error_places()) {
        if (place.shown == ErrorBlockShown::Fixed) expected += "\n" + block_of(place.pointer, code);
        ++code;
    }
    expected += "\n" + block_of("/local_download/machine_error", 50);
    EXPECT_EQ(cli::frontend::human_report(report), expected);
    const auto abort_block = [](cli::frontend::Lines& lines, const core::Json& shown) {
        cli::frontend::push_added_machine_error_block(lines, shown, "/abort_request/machine_error");
    };
    EXPECT_EQ(cli::frontend::human_report(report, abort_block),
              expected + "\n" + block_of("/abort_request/machine_error", 51));
    // A place not marked added gives no block among the command's lines.
    const auto request_block = [](cli::frontend::Lines& lines, const core::Json& shown) {
        cli::frontend::push_added_machine_error_block(lines, shown, "/restart_request/machine_error");
        cli::frontend::push_added_machine_error_block(lines, shown, "/machine_error");
    };
    EXPECT_EQ(cli::frontend::human_report(report, request_block), expected);
}
