/*
 * Decides, once per request, whether that request's reply should be dropped. It reads the variable
 * afresh on every call, finds the request's operation text, and on the first match in the process
 * trips a process-wide one-shot switch.
 */
#include "control/response_loss.hpp"

#include <cstdlib>
#include <string>
#include <utility>

#include "core/text.hpp"

namespace brindlemoor::control {

namespace {

// The client is single-threaded: the switch is a plain value.
bool g_response_lost = false;

}  // namespace

bool should_inject_response_loss(const core::Json& request) {
    const char* wanted = std::getenv(kDropResponseVariable);
    // An unset variable, or one whose text is not valid UTF-8, turns dropping off without touching
    // the switch.
    if (wanted == nullptr || !core::valid_utf8(wanted)) return false;
    const core::Json* operation = nullptr;
    if (request.is_object()) {
        auto payload = request.find("payload");
        if (payload != request.end() && payload->is_object()) {
            auto inner = payload->find("request");
            // The nested request's type wins only when that member is an object holding "type";
            // otherwise the payload's own type is used, if present.
            if (inner != payload->end() && inner->is_object() && inner->contains("type")) {
                operation = &(*inner)["type"];
            } else if (payload->contains("type")) {
                operation = &(*payload)["type"];
            }
        }
        if (operation == nullptr && request.contains("type")) operation = &request["type"];
    }
    // An operation that is not a string never matches, whatever the variable says.
    if (operation == nullptr || !operation->is_string() || operation->get_ref<const std::string&>() != wanted) {
        return false;
    }
    // The exchange sets the switch and returns its old value, so only the first matching request
    // gets true; later matches get false until the switch is reset.
    return !std::exchange(g_response_lost, true);
}

void reset_response_loss_switch_for_testing() { g_response_lost = false; }

}  // namespace brindlemoor::control
