#include "cli/frontend/machine_error_places.hpp"

namespace brindlemoor::cli::frontend {

namespace {

using enum ErrorBlockShown;

constexpr MachineErrorPlace kPlaces[] = {
    {"/machine_error", Fixed},
    {"/run_start/machine_error", Fixed},
    {"/restart_request/machine_error", NotShown},
    {"/cancel_request/machine_error", NotShown},
    // No report of this client has a `task_restart` member (task restart reports its request
    // under `restart_request`); the place stays in the scan as the fixed list of places has it.
    {"/task_restart/machine_error", NotShown},
    {"/download_session/machine_error", Fixed},
    {"/export_plan/machine_error", Fixed},
    {"/local_export/machine_error", Fixed},
    {"/local_export/download_session/machine_error", Fixed},
    {"/local_export/stream/machine_error", Fixed},
    // The places the client added: their blocks come with its own lines, after the fixed ones.
    {"/local_download/machine_error", Added},
    // After the others: only a refused abort puts a summary here.
    {"/abort_request/machine_error", Added},
};

}  // namespace

std::span<const MachineErrorPlace> machine_error_places() { return kPlaces; }

}  // namespace brindlemoor::cli::frontend
