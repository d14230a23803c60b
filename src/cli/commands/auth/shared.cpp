/*
 * Recognises secret-bearing member names by exact, case-sensitive match against two fixed name
 * lists, and rewrites a JSON value so those members read as the redaction marker. Only the
 * provider-token list is offered alone through is_provider_token_field; the session-secret list is
 * used only by the redaction.
 */
#include "cli/commands/auth/shared.hpp"

#include <array>

#include "core/redaction.hpp"

namespace brindlemoor::cli::commands::auth {

namespace {

constexpr std::array<std::string_view, 5> kProviderTokenFields{"id_token", "oauth_token", "access_token",
                                                               "refresh_token", "provider_token"};
constexpr std::array<std::string_view, 3> kSessionSecretFields{"cli_session_secret", "session_secret",
                                                               "polling_secret"};

// A linear scan over lists of five and three names.
template <std::size_t N>
bool named_in(const std::array<std::string_view, N>& names, std::string_view key) {
    for (const auto name : names)
        if (name == key) return true;
    return false;
}

}  // namespace

bool is_provider_token_field(std::string_view key) { return named_in(kProviderTokenFields, key); }

core::Json redact_secret_members(core::Json value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            // The whole value of a matched member is replaced, so an object or array under a
            // secret name is not descended into.
            if (is_provider_token_field(it.key()) || named_in(kSessionSecretFields, it.key())) {
                it.value() = core::kRedactedValue;
            } else {
                it.value() = redact_secret_members(std::move(it.value()));
            }
        }
    } else if (value.is_array()) {
        // Each array element is redacted in turn, so secrets inside lists of objects are caught;
        // scalars come back unchanged.
        for (auto& element : value) element = redact_secret_members(std::move(element));
    }
    return value;
}

}  // namespace brindlemoor::cli::commands::auth
