#pragma once
// Every place a report may hold a machine-error summary at, in one table that the exit-status
// scan and the readable text both read: the code of a summary at any of them may become the
// exit status; the table says where the readable text shows its block of lines.

#include <span>
#include <string_view>

namespace brindlemoor::cli::frontend {

enum class ErrorBlockShown {
    Fixed,     // among the fixed lines, every summary found, equal blocks included
    Added,     // among the lines the command adds, left out when equal to one shown before
    NotShown,  // its report says the outcome in words of its own
};

struct MachineErrorPlace {
    std::string_view pointer;
    ErrorBlockShown shown;
};

// The places in the order of the exit-status scan, which is also the order of their blocks.
std::span<const MachineErrorPlace> machine_error_places();

}  // namespace brindlemoor::cli::frontend
