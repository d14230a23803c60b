#pragma once
// What a test may change of the process it runs in and must give back: one test program runs
// every test in one process, in any order, so a variable, a directory, a mask, a signal
// disposition or a limit left behind makes a later test pass or fail by luck.

#include <string>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>

namespace testkit {

struct ProcessState {
    std::vector<std::string> environment;  // "NAME=VALUE", sorted
    std::string working_directory;
    mode_t umask = 0;
    std::vector<struct sigaction> dispositions;  // by signal number; those the system lets read
    sigset_t blocked{};
    std::vector<rlimit> limits;  // by resource number
};

ProcessState capture_process_state();
// One line for each thing that differs ("environment: PATH=/x was PATH=/y"); none when equal.
std::vector<std::string> process_state_changes(const ProcessState& before, const ProcessState& after);
// Puts back what differs from `state` (a hard limit that was lowered only where the system
// lets it rise again).
void restore_process_state(const ProcessState& state);

}  // namespace testkit
