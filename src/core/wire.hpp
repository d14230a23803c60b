#pragma once
// The envelope every coordinator request travels in.

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace brindlemoor::core {

// {"authentication", "operation", "payload", "protocol_version": 1, "request_id",
//  "type": "coordinator_request"}; the payload is carried unchanged. Cannot fail.
Json coordinator_wire_request(std::string_view request_id, Json payload);

// The payload's string "type", or "unknown".
std::string coordinator_payload_operation(const Json& payload);

// How the payload is authenticated ("kind" and the identities that go with it); never copies
// a signature, proof or session secret.
Json coordinator_authentication_metadata(const Json& payload);

}  // namespace brindlemoor::core
