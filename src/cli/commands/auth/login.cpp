#include "cli/commands/auth/login.hpp"

#include <array>
#include <cstdlib>

#include "cli/frontend/command_table.hpp"
#include "cli/host/clock.hpp"
#include "control/control.hpp"
#include "core/error.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::commands::auth {

namespace {

constexpr std::uint64_t kDefaultBrowserLoginTimeoutSeconds = 300;
constexpr std::string_view kScopedCredentialKind = "CliDeviceSession";

constexpr std::array<std::string_view, 5> kProviderTokenFields{"id_token", "oauth_token", "access_token",
                                                                "refresh_token", "provider_token"};
constexpr std::array<std::string_view, 3> kSessionSecretFields{"cli_session_secret", "session_secret",
                                                               "polling_secret"};

template <std::size_t N>
bool named_in(const std::array<std::string_view, N>& names, std::string_view key) {
    for (const auto name : names)
        if (name == key) return true;
    return false;
}

// The first of the two members that is present, whatever it holds.
const core::Json* first_present(const core::Json& object, std::string_view first, std::string_view second) {
    if (const core::Json* value = core::member(object, first)) return value;
    return core::member(object, second);
}

// A space (any Unicode white space) or a control character (C0, DEL, C1) at `i`; 0 otherwise.
std::size_t unsafe_character_length(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return 1;
    if (c == 0xc2 && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9f) return 2;
    }
    return core::leading_space_length(text.substr(i));
}

bool holds_space_or_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (unsafe_character_length(text, i) != 0) return true;
    return false;
}

}  // namespace

LoginArgs login_args_for_project(LoginArgs options, const state::CommandContext& context) {
    const std::optional<state::ProjectConfig>& link = context.project_link();
    if (!link) return options;
    options.project = state::effective_scope_value(options.project, link->project, state::kDefaultProject);
    if (options.coordinator == state::kHostedCoordinatorEndpoint && link->coordinator) {
        options.coordinator = *link->coordinator;
    }
    return options;
}

LoginPlan login_plan(const LoginArgs& completed) {
    LoginPlan plan;
    plan.coordinator = completed.coordinator;
    return plan;
}

core::Json to_json(const HumanLoginFlow& flow) {
    const auto& b = flow.browser;
    core::Json browser = core::Json::object();
    browser["authorization_url"] = b.authorization_url ? core::Json(*b.authorization_url) : core::Json(nullptr);
    browser["server_owns_state"] = b.server_owns_state;
    browser["server_owns_nonce"] = b.server_owns_nonce;
    browser["pkce_required"] = b.pkce_required;
    browser["hosted_callback"] = b.hosted_callback;
    browser["cli_receives_provider_authorization_code"] = b.cli_receives_provider_authorization_code;
    browser["cli_submits_identity_claims"] = b.cli_submits_identity_claims;
    return core::Json{{"Browser", std::move(browser)}};
}

core::Json to_report_json(const LoginPlan& plan) {
    core::Json out = core::Json::object();
    out["coordinator"] = plan.coordinator;
    out["human_flow"] = to_json(plan.human_flow);
    return out;
}

core::Json to_json(const LoginCompletionBoundaryEvidence& b) {
    core::Json out = core::Json::object();
    out["cli_contacted_coordinator"] = b.cli_contacted_coordinator;
    out["coordinator_address"] = b.coordinator_address;
    out["scoped_cli_session_received"] = b.scoped_cli_session_received;
    out["local_cli_session_file_written"] = b.local_cli_session_file_written;
    out["provider_tokens_persisted_locally"] = b.provider_tokens_persisted_locally;
    out["provider_tokens_exposed_to_cli"] = b.provider_tokens_exposed_to_cli;
    out["provider_tokens_sent_to_nodes"] = b.provider_tokens_sent_to_nodes;
    out["coordinator_session_requests"] = b.coordinator_session_requests;
    return out;
}

core::Json to_report_json(const LoginCompletionReport& report) {
    core::Json out = core::Json::object();
    out["plan"] = to_report_json(report.plan);
    out["boundary"] = to_json(report.boundary);
    out["coordinator_response"] = report.coordinator_response;
    return out;
}

bool contains_provider_token_field(const core::Json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (named_in(kProviderTokenFields, it.key()) || contains_provider_token_field(it.value())) return true;
        }
    } else if (value.is_array()) {
        for (const auto& element : value)
            if (contains_provider_token_field(element)) return true;
    }
    return false;
}

core::Json redact_secret_members(core::Json value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (named_in(kProviderTokenFields, it.key()) || named_in(kSessionSecretFields, it.key())) {
                it.value() = "[redacted]";
            } else {
                it.value() = redact_secret_members(std::move(it.value()));
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value) element = redact_secret_members(std::move(element));
    }
    return value;
}

std::uint64_t browser_login_timeout_seconds(const std::optional<std::string>& setting) {
    if (!setting) return kDefaultBrowserLoginTimeoutSeconds;
    const auto seconds = frontend::parse_unsigned_decimal(*setting);
    return seconds && *seconds != 0 ? *seconds : kDefaultBrowserLoginTimeoutSeconds;
}

void check_authorization_url(std::string_view coordinator, std::string_view url) {
    const bool https = url.starts_with("https://");
    const bool loopback_http = coordinator.starts_with("http://") && control::endpoint_is_loopback(coordinator) &&
                               url.starts_with("http://") && control::endpoint_is_loopback(url);
    if (!https && !loopback_http) {
        throw core::Error(
            "hosted login authorization URL must use HTTPS (plain HTTP is accepted only when both coordinator and "
            "identity provider are loopback test services)");
    }
    // The URL is never quoted here: what makes it unsafe would reach the terminal.
    if (holds_space_or_control(url))
        throw core::Error("hosted login authorization URL must not contain spaces or control characters");
}

void start_browser_opener(const std::string& url) {
    const char* configured = std::getenv("BRINDLEMOOR_BROWSER_OPEN_COMMAND");
    core::SpawnOptions options;
    options.argv = {configured ? std::string(configured) : std::string("xdg-open"), url};
    options.stdin_mode = core::StdinMode::Null;
    options.stdout_mode = core::OutputMode::Null;
    options.stderr_mode = core::OutputMode::Null;
    // Started and forgotten: the sign-in goes on whether or not a browser really opens.
    core::with_context("failed to start browser opener for " + url, [&] { core::spawn_process(options); });
}

bool is_scoped_cli_session(const core::Json& final_reply) {
    const core::Json* kind = core::find_pointer(final_reply, "/session/cli_session_credential_kind");
    return kind && kind->is_string() && kind->get_ref<const std::string&>() == kScopedCredentialKind;
}

ScopedSessionRecords scoped_session_records(const std::string& coordinator, const core::Json& final_reply) {
    static const core::Json kNoSession = core::Json::object();
    const core::Json* found = core::member(final_reply, "session");
    const core::Json& session = found ? *found : kNoSession;

    std::optional<std::string> expiry;
    const core::Json* expiry_text = first_present(session, "expires_at", "token_expires_at");
    if (expiry_text && expiry_text->is_string()) {
        expiry = expiry_text->get<std::string>();
    } else if (auto epoch = core::count_member(session, "expires_at_epoch_seconds")) {
        expiry = std::to_string(*epoch);
    }

    auto required_text = [&](std::string_view key, const char* omitted) {
        const std::string* value = core::text_member(session, key);
        if (!value) throw core::Error(std::string("hosted login session omitted ") + omitted);
        return *value;
    };
    const std::string tenant = required_text("tenant", "tenant");
    const std::string project = required_text("project", "project");
    const std::string user = required_text("user", "user");
    // A malformed first member is not papered over by the second.
    const core::Json* secret = first_present(session, "cli_session_secret", "session_secret");
    if (!secret || !secret->is_string()) throw core::Error("hosted login session omitted CLI session secret");

    ScopedSessionRecords records;
    state::StoredCliSession& stored = records.session;
    stored.kind = "human";
    stored.coordinator = coordinator;
    stored.tenant = tenant;
    stored.project = project;
    stored.user = user;
    stored.cli_session_credential_kind = std::string(kScopedCredentialKind);
    stored.session_secret = secret->get<std::string>();
    stored.token_expiry_posture = expiry ? "expires_at" : "unknown_coordinator_session";
    stored.expires_at = expiry;
    stored.provider_tokens_exposed_to_cli = contains_provider_token_field(final_reply);
    stored.provider_tokens_sent_to_nodes = core::flag_member(session, "provider_tokens_sent_to_nodes").value_or(true);
    stored.created_at_unix_seconds = host::unix_timestamp_seconds();
    records.link = state::ProjectConfig{tenant, project, user, coordinator};
    return records;
}

std::string browser_login_success_text(const LoginCompletionReport& report) {
    const core::Json* session = core::member(report.coordinator_response, "session");
    auto scope_word = [&](std::string_view key) {
        const std::string* value = session ? core::text_member(*session, key) : nullptr;
        return value ? *value : std::string(key);
    };
    std::string text = "Signed in to " + report.plan.coordinator + " as " + scope_word("user") + " for " +
                       scope_word("tenant") + "/" + scope_word("project") + ".\n";
    if (report.boundary.scoped_cli_session_received) text += "Received a scoped CLI session from the coordinator.\n";
    return text;
}

}  // namespace brindlemoor::cli::commands::auth
