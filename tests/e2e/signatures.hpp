#pragma once
// What a coordinator computes to check a signed or proven request: the canonical text of a
// payload, the framed signature messages of nodes and agents, and the admin proof. Written
// here from the wire rules, so that a fault in the client's own builders cannot hide itself
// by being checked against them; only SHA-256 itself is the client's generic helper.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/digest.hpp"

namespace e2e {

// The value with every null member left out at every depth, and at the top level also the
// signature members; arrays keep all their elements.
inline nlohmann::json canonical_value(const nlohmann::json& value, bool top = true) {
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.value().is_null()) continue;
            if (top && (it.key() == "node_signature" || it.key() == "agent_signature")) continue;
            out[it.key()] = canonical_value(it.value(), false);
        }
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value) out.push_back(canonical_value(element, false));
        return out;
    }
    return value;
}

// "sha256:" and the hex SHA-256 of the compact canonical text (keys in byte order, no blanks;
// the payloads signed here hold no floats, whose text form would need more care).
inline std::string payload_digest(const nlohmann::json& request) {
    return brindlemoor::core::Digest::sha256(canonical_value(request).dump()).text();
}

// Each field as its byte length in decimal, a colon, its bytes and a line feed.
inline std::string framed(const std::vector<std::string>& fields) {
    std::string out;
    for (const auto& field : fields) out += std::to_string(field.size()) + ":" + field + "\n";
    return out;
}

inline std::string node_signature_message(const std::string& node, const std::string& operation,
                                          const nlohmann::json& request, const nlohmann::json& signature) {
    return framed({"brindlemoor-node-request-signature:v2", node, operation, payload_digest(request),
                   signature.at("nonce").get<std::string>(),
                   std::to_string(signature.at("issued_at_epoch_seconds").get<std::uint64_t>())});
}

// The scope is read from the payload as sent: a start names its process at the top level, a
// launch names process and task instance in its task spec.
inline std::string agent_signature_message(const nlohmann::json& payload) {
    const std::string kind = payload.at("type");
    const bool launch = kind == "launch_task";
    const nlohmann::json& scope = launch ? payload.at("task_spec") : payload;
    const nlohmann::json& signature = payload.at("agent_signature");
    return framed({"brindlemoor-agent-workflow-signature:v2", payload.at("tenant"), payload.at("project"),
                   payload.at("actor_agent"), kind, scope.at("process"),
                   launch ? scope.at("task_instance").get<std::string>() : std::string(), payload_digest(payload),
                   signature.at("nonce").get<std::string>(),
                   std::to_string(signature.at("issued_at_epoch_seconds").get<std::uint64_t>())});
}

// The tagged multi-part digest: each part as its length in 8 bytes big-endian, then its bytes.
inline std::string parts_digest(const std::vector<std::string>& parts) {
    std::string bytes;
    for (const auto& part : parts) {
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<char>((static_cast<std::uint64_t>(part.size()) >> shift) & 0xff));
        bytes += part;
    }
    return brindlemoor::core::Digest::sha256(bytes).text();
}

inline std::string admin_proof(const std::string& token, const std::string& operation, const std::string& actor_tenant,
                               const std::string& actor_user, const std::string& target_tenant,
                               const std::string& nonce, std::uint64_t issued_at) {
    return parts_digest({"brindlemoor-admin-request-proof:v1", brindlemoor::core::Digest::sha256(token).text(),
                         operation, actor_tenant, actor_user, target_tenant, nonce, std::to_string(issued_at)});
}

}  // namespace e2e
