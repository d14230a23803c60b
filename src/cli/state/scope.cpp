/*
 * Turns an endpoint into its identity, returning none when the control layer throws its transport
 * error for it.
 */
#include "cli/state/scope.hpp"

#include "control/control.hpp"

namespace brindlemoor::cli::state {

std::optional<std::string> endpoint_identity_or_none(std::string_view endpoint) {
    try {
        return control::endpoint_identity(endpoint);
    } catch (const control::ControlTransportError&) {
        return std::nullopt;
    }
}

}  // namespace brindlemoor::cli::state
