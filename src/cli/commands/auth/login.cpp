#include "cli/commands/auth/login.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include <unistd.h>

#include "cli/commands/auth/shared.hpp"
#include "cli/coordinator/client.hpp"
#include "cli/host/clock.hpp"
#include "cli/host/environment.hpp"
#include "cli/state/auth_scope.hpp"
#include "cli/state/lock.hpp"
#include "control/control.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::commands::auth {

using core::Json;

namespace {

constexpr std::uint64_t kDefaultBrowserLoginTimeoutSeconds = 300;
constexpr std::string_view kScopedCredentialKind = "CliDeviceSession";

// The first of the two members that is present, whatever it holds.
const core::Json* first_present(const core::Json& object, std::string_view first, std::string_view second) {
    if (const core::Json* value = core::member(object, first)) return value;
    return core::member(object, second);
}

// Whether a character of `text` is one that `unsafe` names. The URL comes from a JSON reply,
// which is valid UTF-8 throughout.
bool holds(std::string_view text, bool (*unsafe)(char32_t)) {
    for (std::size_t i = 0; i < text.size();) {
        const core::Utf8Char c = core::decode_utf8(text, i);
        if (c.valid && unsafe(c.code_point)) return true;
        i += c.length;
    }
    return false;
}

// Any Unicode white space, or a control character (C0, DEL, C1).
bool is_space_or_control(char32_t c) { return core::is_control_character(c) || core::is_unicode_space(c); }

// Progress lines of the sign-in; a closed standard error does not stop it.
void write_progress(const std::string& text) { (void)core::write_all(STDERR_FILENO, text); }

std::chrono::steady_clock::time_point deadline_after(std::uint64_t seconds) {
    const auto now = std::chrono::steady_clock::now();
    const auto room =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::time_point::max() - now);
    // A time-out beyond what the clock can hold means no deadline at all.
    if (seconds >= static_cast<std::uint64_t>(room.count())) return std::chrono::steady_clock::time_point::max();
    return now + std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

constexpr std::chrono::milliseconds kPollInterval{500};
constexpr std::string_view kTimedOut = "timed out waiting for hosted browser login completion";

// Whether the failure, or one of its causes, is a transport step that ran out of time.
bool ran_out_of_time(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const control::ControlTransportError& error) {
        return error.timed_out();
    } catch (const core::Error& error) {
        return error.cause() && ran_out_of_time(error.cause());
    } catch (...) {
        return false;
    }
}

// The session of the sign-in, its connect ended by the sign-in's deadline as its requests are.
cli::coordinator::JsonLineSession connect_by(std::string_view coordinator,
                                             std::chrono::steady_clock::time_point deadline) {
    try {
        return cli::coordinator::JsonLineSession::connect_browser_login(coordinator, deadline);
    } catch (...) {
        if (ran_out_of_time(std::current_exception()) && std::chrono::steady_clock::now() >= deadline)
            throw core::Error(std::string(kTimedOut));
        throw;
    }
}

// One request of the sign-in, ended by the sign-in's deadline: a request that runs out of time
// once the deadline has passed fails as the wait itself does. A request sent with less than a
// poll interval left (the poll after the sleep that crosses the deadline always is) still gets
// a whole interval, so a coordinator that answers within one sees the requests it always saw.
Json request_by(cli::coordinator::JsonLineSession& session, const Json& payload,
                std::chrono::steady_clock::time_point deadline) {
    session.control().set_request_deadline(std::max(deadline, std::chrono::steady_clock::now() + kPollInterval));
    try {
        return session.request(payload);
    } catch (const control::ControlTransportError& error) {
        if (error.timed_out() && std::chrono::steady_clock::now() >= deadline)
            throw core::Error(std::string(kTimedOut));
        throw;
    }
}

const std::string& required_started_text(const Json& started, std::string_view key, const char* omitted) {
    const std::string* value = core::text_member(started, key);
    if (!value) throw core::Error(std::string("hosted login transaction omitted ") + omitted);
    return *value;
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
    browser["authorization_url"] = core::text_or_null(b.authorization_url);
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
            if (is_provider_token_field(it.key()) || contains_provider_token_field(it.value())) return true;
        }
    } else if (value.is_array()) {
        for (const auto& element : value)
            if (contains_provider_token_field(element)) return true;
    }
    return false;
}

std::uint64_t browser_login_timeout_seconds(const std::optional<std::string>& setting) {
    if (!setting) return kDefaultBrowserLoginTimeoutSeconds;
    const auto seconds = core::parse_unsigned_decimal(*setting);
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
    if (holds(url, is_space_or_control))
        throw core::Error("hosted login authorization URL must not contain spaces or control characters");
    // Shown in the progress line and the report, such a character would make the URL read as another.
    if (holds(url, core::is_direction_or_invisible_format_character))
        throw core::Error(
            "hosted login authorization URL must not contain bidirectional or invisible format characters");
}

void start_browser_opener(const std::string& url) {
    const std::optional<std::string> configured = host::raw_environment_variable(host::kBrowserOpenCommandVariable);
    core::SpawnOptions options;
    options.argv = {configured.value_or("xdg-open"), url};
    options.stdin_mode = core::StdinMode::Null;
    options.stdout_mode = core::OutputMode::Null;
    options.stderr_mode = core::OutputMode::Null;
    // Started and forgotten: the sign-in goes on whether or not a browser really opens.
    // The URL is the coordinator's text.
    core::with_context("failed to start browser opener for " + core::quoted_part(url),
                       [&] { core::spawn_process(options); });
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
        // The coordinator's words stay inside the one line they stand in.
        return value ? core::terminal_safe_line(*value) : std::string(key);
    };
    // So does the coordinator as the project link named it: the connection trims what it ignores.
    std::string text = "Signed in to " + core::terminal_safe_line(report.plan.coordinator) + " as " +
                       scope_word("user") + " for " + scope_word("tenant") + "/" + scope_word("project") + ".\n";
    if (report.boundary.scoped_cli_session_received) text += "Received a scoped CLI session from the coordinator.\n";
    return text;
}

frontend::CommandReport non_interactive_browser_login_report(const LoginArgs& completed) {
    const std::string message = "browser login requires an interactive browser, but non-interactive mode is enabled";
    const std::vector<std::string> next_actions{
        "rerun without --non-interactive to open the browser", "brindlemoor login --browser --plan",
        std::string("use ") + host::kAgentPrivateKeyVariable + " for automation"};
    return Json{{"command", "login"},
                {"status", "authentication_required"},
                {"coordinator", completed.coordinator},
                {"non_interactive", true},
                {"browser_requested", true},
                {"browser_opened", false},
                {"safe_failure", true},
                {"message", message},
                {"next_actions", next_actions},
                {"machine_error", state::non_interactive_auth_machine_error(message, next_actions)}};
}

LoginCompletionReport execute_interactive_browser_login(const LoginArgs& completed,
                                                        const state::CommandContext& context) {
    const std::string& coordinator = completed.coordinator;
    // One deadline for the whole sign-in, the begin request included: no request of it waits
    // past the time-out, however long the transport itself would wait.
    const auto deadline = deadline_after(
        browser_login_timeout_seconds(host::unicode_environment_variable(host::kBrowserLoginTimeoutVariable)));
    // A lock that cannot be had, or a directory the session cannot be stored in, stops the
    // sign-in before it asks for a session it could not store; the lock is taken only to store,
    // so a sign-in waiting on its browser blocks nobody.
    state::PendingStateLock lock(context.directory(), state::kSessionFileName, state::PendingStateLock::Store::Checked);
    cli::coordinator::JsonLineSession session = connect_by(coordinator, deadline);

    const Json started = request_by(session, Json{{"type", "begin_oidc_browser_login"}}, deadline);
    const std::string* started_type = core::text_member(started, "type");
    if (!started_type || *started_type != "oidc_browser_login_started")
        throw core::Error("coordinator did not start a hosted browser login transaction");
    const std::string transaction_id = required_started_text(started, "transaction_id", "transaction id");
    const std::string polling_secret = required_started_text(started, "polling_secret", "polling secret");
    const std::string url = required_started_text(started, "authorization_url", "authorization URL");
    check_authorization_url(coordinator, url);

    LoginCompletionReport report;
    report.plan = login_plan(completed);
    report.plan.human_flow.browser.authorization_url = url;

    write_progress("Opening Brindlemoor browser login: " + url + "\n");
    write_progress("Waiting for the hosted login callback to complete.\n");
    start_browser_opener(url);

    const Json poll{
        {"type", "poll_oidc_browser_login"}, {"transaction_id", transaction_id}, {"polling_secret", polling_secret}};
    Json final_reply;
    for (;;) {
        Json reply = request_by(session, poll, deadline);
        const std::string* type = core::text_member(reply, "type");
        if (type && *type == "oidc_browser_session") {
            final_reply = std::move(reply);
            break;
        }
        if (!type || *type != "oidc_browser_login_pending")
            throw core::Error("coordinator returned an invalid hosted login status");
        if (std::chrono::steady_clock::now() >= deadline) throw core::Error(std::string(kTimedOut));
        std::this_thread::sleep_for(kPollInterval);
    }

    const bool scoped = is_scoped_cli_session(final_reply);
    if (scoped) {
        const ScopedSessionRecords records = scoped_session_records(coordinator, final_reply);
        // Another command's lock is waited for within the deadline too (a session that came
        // at the deadline still gets a poll interval, as its poll did).
        std::optional<state::StateLock> held =
            std::move(lock).take_by(std::max(deadline, std::chrono::steady_clock::now() + kPollInterval));
        if (!held) throw core::Error(std::string(kTimedOut));
        state::write_cli_session_and_link(*held, records.session, records.link);
    }

    LoginCompletionBoundaryEvidence& boundary = report.boundary;
    boundary.coordinator_address = coordinator;
    boundary.scoped_cli_session_received = scoped;
    boundary.local_cli_session_file_written = scoped;
    boundary.provider_tokens_exposed_to_cli = contains_provider_token_field(final_reply);
    const Json* to_nodes = core::find_pointer(final_reply, "/session/provider_tokens_sent_to_nodes");
    boundary.provider_tokens_sent_to_nodes = !(to_nodes && to_nodes->is_boolean()) || to_nodes->get<bool>();
    boundary.coordinator_session_requests = session.completed_requests();
    report.coordinator_response = redact_secret_members(std::move(final_reply));
    return report;
}

void print_browser_login_success(const LoginCompletionReport& report) {
    // The user and tenant are the coordinator's text.
    frontend::write_stdout(core::terminal_safe_text(browser_login_success_text(report)));
}

}  // namespace brindlemoor::cli::commands::auth
