/*
 * Checks how the process commands turn JSON replies into report lines: the processes a coordinator
 * listed, a refused cancel, and an abort that was refused or still needs confirmation. Each case
 * pairs a name, an input document and the exact expected text, and each call hands one formatter
 * and its cases to check_readable. The heading names the command when the reply carries one and
 * reads "Brindlemoor report" otherwise.
 */
#include <gtest/gtest.h>

#include "cli/commands/process/readable.hpp"
#include "tests/unit/cli/frontend/readable_cases.hpp"

using namespace brindlemoor::cli::commands;
using readable_cases::check_readable;

// The processes a coordinator listed, one line each.
TEST(ProcessReadable, List) {
    // The 7 is skipped; vp-2 has no state, so it shows only its epoch, and the last item has no
    // process and a non-integer epoch of 1.5, so it reads just "queued". When no readable item is
    // left, or the list is empty and the reply has a status but no coordinator, no "processes:"
    // heading is printed.
    check_readable(
        process::process_list_readable,
        {
            {"items leave out absent fields and skip what is not an object",
             R"({"coordinator":"c","processes":[{"process":"vp-1","state":"running"},7,{"process":"vp-2","epoch":3},
             {"state":"queued","epoch":1.5}]})",
             "Brindlemoor report\ncoordinator: c\nprocesses:\n  vp-1: running\n  vp-2: epoch 3\n  queued"},
            {"a list of nothing readable gives no block", R"({"coordinator":"c","processes":[1,"x"]})",
             "Brindlemoor report\ncoordinator: c"},
            {"a list no coordinator gave gives no block", R"({"status":"requires_coordinator","processes":[]})",
             "Brindlemoor report\nstatus: requires_coordinator"},
        });
}

// With no error field of its own, the refusal takes its error line from the nested machine_error
// message, m.
TEST(ProcessReadable, Cancel) {
    check_readable(process::process_cancel_readable,
                   {
                       {"a refusal without its own error text",
                        R"({"cancel_request":{"accepted":false,"machine_error":{"message":"m"}}})",
                        "Brindlemoor report\nerror: m"},
                   });
}

// A refused abort: its target, or its summary block after the fixed lines and the coordinator's word.
TEST(ProcessReadable, Abort) {
    // In the first case the error category carries its exit code and the error's next actions are
    // joined by "; ", followed by the confirmation, the top-level next action and the target. In
    // the second, requires_confirmation false reads as "confirmed" and the abort_request's error
    // lines come after it. In the third, the abort's category line equals the top-level one, so
    // only "error: no" is added.
    check_readable(
        process::process_abort_readable,
        {
            {"confirmation refusal",
             R"({"command":"process abort","status":"confirmation_required","operation":"abort_virtual_process",
             "target":{"process":"vp-current"},"requires_confirmation":true,"destructive":true,
             "next_actions":["brindlemoor process abort --yes"],
             "machine_error":{"category":"policy","stable_exit_code":23,"process_exit_code_applied":false,
                              "next_actions":["brindlemoor doctor","check coordinator policy for this action"]}})",
             "Brindlemoor process abort\nstatus: confirmation_required\nerror category: policy (exit 23)\n"
             "error next: brindlemoor doctor; check coordinator policy for this action\nconfirmation: required\n"
             "next: brindlemoor process abort --yes\ntarget process: vp-current"},
            {"a refused abort's block comes after the fixed lines",
             R"({"command":"process abort","response":{"type":"refused"},"requires_confirmation":false,
             "abort_request":{"accepted":false,"error":"no",
                              "machine_error":{"category":"authorization","stable_exit_code":21,"next_actions":["a"]}}})",
             "Brindlemoor process abort\ncoordinator response: refused\nconfirmation: confirmed\n"
             "error category: authorization (exit 21)\nerror next: a\nerror: no"},
            {"an abort block equal to a fixed one is left out",
             R"({"machine_error":{"category":"authorization","stable_exit_code":21},
             "abort_request":{"accepted":false,"error":"no","machine_error":{"category":"authorization","stable_exit_code":21}}})",
             "Brindlemoor report\nerror category: authorization (exit 21)\nerror: no"},
        });
}
