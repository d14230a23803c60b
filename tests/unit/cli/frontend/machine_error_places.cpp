#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/commands/process/readable.hpp"
#include "cli/frontend/machine_error_places.hpp"
#include "cli/frontend/output.hpp"
#include "cli/frontend/readable_text.hpp"

using namespace brindlemoor;
using cli::frontend::ErrorBlockShown;

namespace {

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

// What each place does, written out here rather than read from the table: a report with one
// summary there ends with its code and marks it, and the readable text shows its block among
// the fixed lines (before the report's own next actions), after them, or not at all.
TEST(MachineErrorPlaces, EachPlaceSetsTheStatusAndShowsItsBlockWhereItShould) {
    enum Shown { AmongTheFixedLines, AfterTheFixedLines, Nowhere };
    struct Case {
        const char* pointer;
        Shown shown;
        cli::frontend::ReadableLines readable = nullptr;
    };
    const Case cases[] = {
        {"/machine_error", AmongTheFixedLines},
        {"/run_start/machine_error", AmongTheFixedLines},
        {"/restart_request/machine_error", Nowhere},
        {"/cancel_request/machine_error", Nowhere},
        {"/task_restart/machine_error", Nowhere},
        {"/download_session/machine_error", AmongTheFixedLines},
        {"/export_plan/machine_error", AmongTheFixedLines},
        {"/local_export/machine_error", AmongTheFixedLines},
        {"/local_export/download_session/machine_error", AmongTheFixedLines},
        {"/local_export/stream/machine_error", AmongTheFixedLines},
        {"/local_download/machine_error", AfterTheFixedLines},
        // Its block comes with the lines of the abort command, which alone makes such a report.
        {"/abort_request/machine_error", AfterTheFixedLines, cli::commands::process::process_abort_readable},
    };
    const std::string block = "error category: quota (exit 22)\nerror next: wait";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer);
        core::Json report{{"status", "held"}, {"next_actions", {"retry"}}};
        report[core::Json::json_pointer(c.pointer)] =
            core::Json{{"category", "quota"}, {"stable_exit_code", 22}, {"next_actions", {"wait"}}};
        core::Json scanned = report;
        EXPECT_EQ(cli::frontend::apply_command_report_exit_code(scanned), (std::pair<bool, std::int32_t>{true, 22}));
        EXPECT_EQ(scanned[core::Json::json_pointer(std::string(c.pointer) + "/process_exit_code_applied")], true);

        const auto rendered = cli::frontend::render_report(report, false, c.readable);
        EXPECT_EQ(rendered.exit_status, 22);
        const std::string head = "Brindlemoor report\nstatus: held\n";
        const std::string text = c.shown == AmongTheFixedLines   ? head + block + "\nnext: retry\n"
                                 : c.shown == AfterTheFixedLines ? head + "next: retry\n" + block + "\n"
                                                                 : head + "next: retry\n";
        EXPECT_EQ(rendered.text, text);
    }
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
