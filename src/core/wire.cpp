/*
 * Wraps a coordinator payload in the request envelope. The operation is the payload's string
 * "type". The authentication member states which kind of proof the payload carries and copies only
 * the identities, nonce and issue time found beside it, never the signature, proof or session
 * members themselves.
 */
#include "core/wire.hpp"

namespace brindlemoor::core {

namespace {

// Anything other than an object with a string "type", a nested request included, reads as
// "unknown".
std::string type_text(const Json& payload) {
    if (payload.is_object()) {
        const auto it = payload.find("type");
        if (it != payload.end() && it->is_string()) return it->get<std::string>();
    }
    return "unknown";
}

// A copied member holds the payload's text, or null for anything else.
Json copied_text(const Json& payload, const char* name) {
    const auto it = payload.find(name);
    // A missing or non-string member becomes null, so each kind's summary always has the same
    // keys.
    if (it != payload.end() && it->is_string()) return *it;
    return nullptr;
}

// Only a non-negative integer written without fraction or exponent is copied.
Json copied_unsigned(const Json& payload, const char* name) {
    const auto it = payload.find(name);
    if (it == payload.end()) return nullptr;
    if (it->is_number_unsigned()) return *it;
    // A signed integer is copied only when it is non-negative, and then as unsigned; floats,
    // strings and negative numbers become null.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    return nullptr;
}

}  // namespace

std::string coordinator_payload_operation(const Json& payload) { return type_text(payload); }

Json coordinator_authentication_metadata(const Json& payload) {
    const std::string type = type_text(payload);
    Json summary = Json::object();
    // A heartbeat counts as signed only when it carries node_signature, while signed_node always
    // takes this branch.
    if (type == "signed_node" || (type == "node_heartbeat" && has_member(payload, "node_signature"))) {
        summary["kind"] = "node_signature";
        summary["node"] = copied_text(payload, "node");
    } else if ((type == "launch_task" || type == "start_process") && has_member(payload, "agent_signature")) {
        summary["kind"] = "agent_signature";
        summary["agent"] = copied_text(payload, "actor_agent");
        summary["fingerprint"] = copied_text(payload, "agent_public_key_fingerprint");
    } else if ((type == "admin_status" || type == "suspend_tenant") && has_member(payload, "admin_proof")) {
        summary["kind"] = "admin_proof";
        summary["actor"] = copied_text(payload, "actor_user");
        summary["nonce"] = copied_text(payload, "admin_nonce");
        summary["issued_at_epoch_seconds"] = copied_unsigned(payload, "issued_at_epoch_seconds");
    } else if (type == "authenticated") {
        summary["kind"] = "cli_session";
        // Only the fact that there is a session is recorded; the operation is taken from the
        // nested request object.
        summary["session"] = true;
        const auto request = payload.find("request");
        summary["request_operation"] =
            (request != payload.end() && request->is_object()) ? type_text(*request) : std::string("unknown");
    } else if (type == "exchange_node_enrollment_grant") {
        summary["kind"] = "node_enrollment_grant";
        summary["node"] = copied_text(payload, "node");
    } else {
        summary["kind"] = "none";
    }
    return summary;
}

Json coordinator_wire_request(std::string_view request_id, Json payload) {
    Json envelope = Json::object();
    envelope["type"] = "coordinator_request";
    envelope["protocol_version"] = 1;
    envelope["request_id"] = std::string(request_id);
    // Operation and authentication are read before the payload is moved into the envelope; if the
    // move came first, both would read a moved-from value.
    envelope["operation"] = coordinator_payload_operation(payload);
    envelope["authentication"] = coordinator_authentication_metadata(payload);
    envelope["payload"] = std::move(payload);
    return envelope;
}

}  // namespace brindlemoor::core
