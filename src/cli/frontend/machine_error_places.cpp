#include "cli/frontend/machine_error_places.hpp"

namespace brindlemoor::cli::frontend {

namespace {

using enum ErrorBlockShown;

constexpr MachineErrorPlace kPlaces[] = {
    {"/machine_error", true, Fixed},
    {"/run_start/machine_error", true, Fixed},
    {"/restart_request/machine_error", true, NotShown},
    {"/cancel_request/machine_error", true, NotShown},
    {"/task_restart/machine_error", true, NotShown},
    {"/download_session/machine_error", true, Fixed},
    {"/export_plan/machine_error", true, Fixed},
    {"/local_export/machine_error", true, Fixed},
    {"/local_export/download_session/machine_error", true, Fixed},
    {"/local_export/stream/machine_error", true, Fixed},
    // The places the client added: their blocks come with its own lines, after the fixed ones.
    {"/local_download/machine_error", true, Added},
    // After the others: only a refused abort puts a summary here.
    {"/abort_request/machine_error", true, Added},
};

}  // namespace

std::span<const MachineErrorPlace> machine_error_places() { return kPlaces; }

}  // namespace brindlemoor::cli::frontend
