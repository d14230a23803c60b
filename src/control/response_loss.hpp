#pragma once
// The lost-reply switch, for tests of what callers do when a reply never comes: while
// BRINDLEMOOR_TEST_DROP_RESPONSE_AFTER_OPERATION names an operation, the first request of the
// process for that operation is sent and its reply dropped, as if the connection had failed
// after the coordinator received it. The variable is read at every request.

#include "core/json.hpp"

namespace brindlemoor::control {

inline constexpr const char* kDropResponseVariable = "BRINDLEMOOR_TEST_DROP_RESPONSE_AFTER_OPERATION";

// Whether this request's reply is to be dropped. Its operation is the first of the members
// /payload/request/type, /payload/type and /type that exists; the first request of the process
// whose operation is the variable's text uses up the switch.
bool should_inject_response_loss(const core::Json& request);

// Re-arms the lost-reply switch of this process (tests only).
void reset_response_loss_switch_for_testing();

}  // namespace brindlemoor::control
