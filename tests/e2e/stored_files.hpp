#pragma once
// The two files the client keeps under `.brindlemoor`, written out byte for byte here rather
// than by the client's own writer: fixtures to start from, and the exact bytes a command
// must leave behind.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace e2e {

// A stored CLI session; the defaults are ada in acme/rocket with a secret, no expiry and no
// creation time.
struct StoredSession {
    std::string kind = "human";
    std::string coordinator;
    std::string tenant = "acme";
    std::string project = "rocket";
    std::string user = "ada";
    std::string credential_kind = "CliDeviceSession";
    std::optional<std::string> secret = "s3cret";  // none: not an authenticated session
    std::string expiry_posture = "expires_at";
    std::optional<std::string> expires_at;
    bool provider_tokens_exposed_to_cli = false;
    bool provider_tokens_sent_to_nodes = false;
    std::uint64_t created_at = 0;

    // session.json: two-space indent, the members in this order, no secret member without a
    // secret, a null expiry without one, no newline after the brace.
    std::string text() const {
        const auto quoted = [](const std::string& value) { return nlohmann::json(value).dump(); };
        std::string out = "{\n";
        out += "  \"kind\": " + quoted(kind) + ",\n";
        out += "  \"coordinator\": " + quoted(coordinator) + ",\n";
        out += "  \"tenant\": " + quoted(tenant) + ",\n";
        out += "  \"project\": " + quoted(project) + ",\n";
        out += "  \"user\": " + quoted(user) + ",\n";
        out += "  \"cli_session_credential_kind\": " + quoted(credential_kind) + ",\n";
        if (secret) out += "  \"session_secret\": " + quoted(*secret) + ",\n";
        out += "  \"token_expiry_posture\": " + quoted(expiry_posture) + ",\n";
        out += "  \"expires_at\": " + (expires_at ? quoted(*expires_at) : std::string("null")) + ",\n";
        out += std::string("  \"provider_tokens_exposed_to_cli\": ") +
               (provider_tokens_exposed_to_cli ? "true" : "false") + ",\n";
        out += std::string("  \"provider_tokens_sent_to_nodes\": ") +
               (provider_tokens_sent_to_nodes ? "true" : "false") + ",\n";
        out += "  \"created_at_unix_seconds\": " + std::to_string(created_at) + "\n";
        return out + "}";
    }
};

// The session of ada in acme/rocket at `coordinator`; no secret makes it unauthenticated.
inline StoredSession session_at(const std::string& coordinator, std::optional<std::string> secret = "s3cret") {
    StoredSession s;
    s.coordinator = coordinator;
    s.secret = std::move(secret);
    return s;
}

// The session of a completed browser sign-in of ada in acme/rocket at `coordinator`, with its
// expiry and creation time; no secret makes it unauthenticated.
inline StoredSession signed_in_session(const std::string& coordinator, std::optional<std::string> secret = "s3cret") {
    StoredSession s = session_at(coordinator, std::move(secret));
    s.expires_at = "2030-01-01T00:00:00Z";
    s.created_at = 1700000000;
    return s;
}

// project.json: two-space indent, tenant, project, user, coordinator (null when none), no
// newline after the brace.
inline std::string link_text(const std::string& tenant, const std::string& project, const std::string& user,
                             const std::optional<std::string>& coordinator) {
    const auto quoted = [](const std::string& value) { return nlohmann::json(value).dump(); };
    return "{\n  \"tenant\": " + quoted(tenant) + ",\n  \"project\": " + quoted(project) +
           ",\n  \"user\": " + quoted(user) +
           ",\n  \"coordinator\": " + (coordinator ? quoted(*coordinator) : std::string("null")) + "\n}";
}

}  // namespace e2e
