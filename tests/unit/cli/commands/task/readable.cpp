/*
 * Checks that the task list and task restart renderers turn report JSON into exact plain text.
 * Each case gives check_readable a name, an input document and the full expected output.
 */
#include <gtest/gtest.h>

#include "cli/commands/task/readable.hpp"
#include "tests/unit/cli/frontend/readable_cases.hpp"

using namespace brindlemoor::cli::commands;
using readable_cases::check_readable;

// The task events, redacted; without a coordinator nothing was asked.
TEST(TaskReadable, List) {
    // Each event line takes its reason from a fallback. A stderr_tail is redacted ("token=abc123"
    // shows as "token=[redacted]") and its later lines are re-indented. A cancelled event with no
    // tail reads "task cancelled". An empty tail with status_code 4 reads "task exited with status
    // 4". An event with only a node prints "on n4".
    check_readable(
        task::task_list_readable,
        {
            {"task events with their redacted reasons",
             R"({"events":{"response":{"events":[
              {"task":"t1","node":"n1","terminal_state":"failed","stderr_tail":"token=abc123 rejected\n  at step 2\n"},
              {"task":"t2","terminal_state":"cancelled"},
              {"task":"t3","terminal_state":"failed","status_code":4,"stderr_tail":""},
              {"node":"n4"}]}}})",
             "Brindlemoor report\nevents: 4\ntask events:\n  t1 on n1: failed: token=[redacted] rejected\n      at step 2\n"
             "  t2: cancelled: task cancelled\n  t3: failed: task exited with status 4\n  on n4"},
            {"offline reads say that nothing was asked",
             R"({"command":"task list","process":null,"tasks":[],"events":null})",
             "Brindlemoor task list\ntasks: 0\nno coordinator: nothing was asked (give --coordinator)"},
            {"an online read does not", R"({"command":"task list","tasks":[],"events":{"response":{"events":[]}}})",
             "Brindlemoor task list\ntasks: 0\nevents: 0\ntask events: (none)"},
        });
}

// A reply with accepted false prints "not restarted" with its error. Any
// requires_whole_process_restart flag prints as its own line.
TEST(TaskReadable, Restart) {
    check_readable(task::task_restart_readable,
                   {
                       {"a task not restarted, and the reply asks for the whole process",
                        R"({"restart_request":{"status":"task_restart","accepted":false,"error":"busy"},
             "response":{"requires_whole_process_restart":true}})",
                        "Brindlemoor report\nnot restarted: busy\nwhole-process restart required: true"},
                       {"acceptance that is not a flag says nothing", R"({"restart_request":{"accepted":"yes"}})",
                        "Brindlemoor report"},
                   });
}
