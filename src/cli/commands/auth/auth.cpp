#include "cli/commands/auth/auth.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <variant>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "cli/state/auth_scope.hpp"
#include "cli/state/auth_state.hpp"
#include "cli/coordinator/client.hpp"
#include "cli/state/context.hpp"
#include "cli/frontend/confirm.hpp"
#include "cli/errors/classification.hpp"
#include "cli/host/clock.hpp"
#include "cli/host/environment.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/signals.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::commands::auth {

namespace fs = std::filesystem;
using core::Json;

namespace {

const std::vector<std::string> kLoginLine{"brindlemoor login --browser"};

// The outermost message of the failure being handled, without its causes.
std::string outermost_message_of(const std::exception& e) { return e.what(); }

// ---- login ----------------------------------------------------------------------------------

// Progress lines of the sign-in; a closed standard error does not stop it.
void write_progress(const std::string& text) { (void)core::write_all(STDERR_FILENO, text); }

std::chrono::steady_clock::time_point deadline_after(std::uint64_t seconds) {
    const auto now = std::chrono::steady_clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::time_point::max() - now);
    // A time-out beyond what the clock can hold means no deadline at all.
    if (seconds >= static_cast<std::uint64_t>(room.count())) return std::chrono::steady_clock::time_point::max();
    return now + std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

const std::string& required_started_text(const Json& started, std::string_view key, const char* omitted) {
    const std::string* value = core::text_member(started, key);
    if (!value) throw core::Error(std::string("hosted login transaction omitted ") + omitted);
    return *value;
}

// ---- self-hosted connect ----------------------------------------------------------------------

constexpr const char* kSecretReadFailure = "failed to read self-hosted session secret from stdin";
constexpr std::size_t kSessionSecretLimitBytes = control::kMaxFrameBytes;

// Echo is switched off while a secret is typed at a terminal, and back on afterwards, also
// when a signal (Ctrl-C) ends the client meanwhile.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (::isatty(fd_) != 1 || ::tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        const core::TerminationSignalsHeld held;
        active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
        if (active_) slot_ = core::register_terminal(fd_, saved_);
    }
    ~EchoOff() {
        if (!active_) return;
        const core::TerminationSignalsHeld held;
        ::tcsetattr(fd_, TCSANOW, &saved_);
        core::unregister_terminal(slot_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
    int slot_ = -1;
};

bool blank(std::string_view text) { return core::trim_unicode_space(text).empty(); }

// The text as it shows in a mismatch message: JSON string form, so quotes, backslashes and
// control characters are escaped.
std::string quoted(const std::string& text) { return core::to_compact_json(Json(text)); }

void check_confirmed_scope(const Json& reply, const state::CliScopeArgs& scope) {
    const std::pair<const char*, const std::string*> expected[] = {
        {"tenant", &scope.tenant}, {"project", &scope.project}, {"actor", &scope.user}};
    for (const auto& [field, wanted] : expected) {
        const std::string* returned = core::text_member(reply, field);
        const std::string got = returned ? *returned : std::string();
        if (got != *wanted) {
            throw core::Error(std::string("self-hosted session ") + field + " mismatch: coordinator returned " +
                              quoted(got) + ", expected " + quoted(*wanted));
        }
    }
    const auto authenticated = core::flag_member(reply, "authenticated");
    if (!authenticated || !*authenticated) throw core::Error("self-hosted coordinator did not confirm the CLI session");
}

// ---- account check ----------------------------------------------------------------------------

Json account_status_base(Json reachable) {
    return Json{{"checked", true},
                {"reachable", std::move(reachable)},
                {"source", "public_coordinator_api"},
                {"account_status", "unknown"},
                {"suspension_known", false},
                {"account_state_known", false},
                {"sensitive_moderation_details_exposed", false},
                {"signup_failure_details_exposed", false}};
}

Json failed_account_check(Json reachable, const std::string& error, std::vector<std::string> next_actions,
                          std::uint64_t requests) {
    Json status = account_status_base(std::move(reachable));
    status["machine_error"] = errors::cli_error_summary(error);
    status["error"] = error;
    status["next_actions"] = std::move(next_actions);
    status["coordinator_session_requests"] = requests;
    return status;
}

const std::vector<std::string> kCheckCoordinator{"brindlemoor doctor", "check coordinator status"};

Json accepted_account_status(const Json& reply, bool used_session, std::uint64_t requests) {
    Json status = account_status_base(true);
    auto flag = [&](const char* key) { return core::flag_member(reply, key).value_or(false); };
    const bool suspended = flag("suspended"), disabled = flag("disabled"), deleted = flag("deleted"),
               manual_review = flag("manual_review");
    std::string account;
    if (const std::string* given = core::text_member(reply, "account_status")) {
        account = *given;
    } else {
        account = deleted ? "deleted" : disabled ? "disabled" : suspended ? "suspended" : manual_review ? "manual_review"
                                                                                                       : "active";
    }
    const std::string* reason = core::text_member(reply, "sanitized_reason");
    const std::string* type = core::text_member(reply, "type");
    status["used_cli_session_credential"] = used_session;
    status["account_status"] = account;
    status["suspension_known"] = true;
    status["account_state_known"] = true;
    status["suspended"] = suspended;
    status["disabled"] = disabled;
    status["deleted"] = deleted;
    status["manual_review"] = manual_review;
    status["sanitized_reason"] = reason ? Json(*reason) : Json(nullptr);
    status["coordinator_response_type"] = type ? *type : std::string("auth_status");
    status["next_actions"] = core::text_elements(core::list_member(reply, "next_actions"));
    status["coordinator_session_requests"] = requests;
    return status;
}

// ---- logout -----------------------------------------------------------------------------------

Json revocation_failure(const std::string& coordinator, const std::string& error, std::optional<std::uint64_t> requests) {
    Json outcome{
        {"attempted", true},          {"revoked", false}, {"reachable", false},
        {"coordinator", coordinator}, {"error", error},   {"machine_error", errors::cli_error_summary(error)},
        {"next_actions", kLoginLine}};
    if (requests) outcome["coordinator_session_requests"] = *requests;
    return outcome;
}

// Unlinks the file when its metadata can be read (links followed); a directory of that name
// is never removed. True when something was unlinked.
bool remove_session_file(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    if (::unlink(path.c_str()) != 0) {
        const int error = errno;
        throw core::Error("failed to remove " + core::quoted_part(host::path_display_text(path)),
                          std::make_exception_ptr(core::Error(core::os_error_text(error))));
    }
    return true;
}

}  // namespace

// ---- login ----------------------------------------------------------------------------------

frontend::CommandReport non_interactive_browser_login_report(const LoginArgs& completed) {
    const std::string message = "browser login requires an interactive browser, but non-interactive mode is enabled";
    const std::vector<std::string> next_actions{"rerun without --non-interactive to open the browser",
                                                "brindlemoor login --browser --plan",
                                                "use BRINDLEMOOR_AGENT_PRIVATE_KEY for automation"};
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
    cli::coordinator::JsonLineSession session = cli::coordinator::JsonLineSession::connect_browser_login(coordinator);

    const Json started = session.request(Json{{"type", "begin_oidc_browser_login"}});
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

    const auto deadline = deadline_after(
        browser_login_timeout_seconds(host::unicode_environment_variable("BRINDLEMOOR_BROWSER_LOGIN_TIMEOUT_SECONDS")));
    const Json poll{{"type", "poll_oidc_browser_login"},
                    {"transaction_id", transaction_id},
                    {"polling_secret", polling_secret}};
    Json final_reply;
    for (;;) {
        Json reply = session.request(poll);
        const std::string* type = core::text_member(reply, "type");
        if (type && *type == "oidc_browser_session") {
            final_reply = std::move(reply);
            break;
        }
        if (!type || *type != "oidc_browser_login_pending")
            throw core::Error("coordinator returned an invalid hosted login status");
        if (std::chrono::steady_clock::now() >= deadline)
            throw core::Error("timed out waiting for hosted browser login completion");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    const bool scoped = is_scoped_cli_session(final_reply);
    if (scoped) {
        const ScopedSessionRecords records = scoped_session_records(coordinator, final_reply);
        state::write_cli_session(context.directory(), records.session);
        state::write_project_config(context.directory(), records.link);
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

// ---- logout -----------------------------------------------------------------------------------

Json revoke_stored_cli_session_if_possible(const std::optional<state::StoredCliSession>& session) {
    if (!session) return Json{{"attempted", false}, {"revoked", false}, {"reason", "no_parseable_cli_session"}};
    const std::string& coordinator = session->coordinator;
    if (!session->session_secret) {
        return Json{{"attempted", false},
                    {"revoked", false},
                    {"reason", "no_cli_session_secret"},
                    {"coordinator", coordinator}};
    }
    std::optional<cli::coordinator::JsonLineSession> connection;
    try {
        connection.emplace(cli::coordinator::JsonLineSession::connect(coordinator));
    } catch (const std::exception& e) {
        return revocation_failure(coordinator, outermost_message_of(e), std::nullopt);
    }
    Json reply;
    try {
        reply = connection->request_allow_error(Json{{"type", "authenticated"},
                                                     {"session_secret", *session->session_secret},
                                                     {"request", Json{{"type", "revoke_cli_session"}}}});
    } catch (const std::exception& e) {
        return revocation_failure(coordinator, outermost_message_of(e), connection->completed_requests());
    }
    const std::uint64_t requests = connection->completed_requests();
    const std::string* type = core::text_member(reply, "type");
    if (type && *type == "cli_session_revoked") {
        return Json{{"attempted", true},
                    {"revoked", true},
                    {"reachable", true},
                    {"coordinator", coordinator},
                    {"coordinator_response_type", "cli_session_revoked"},
                    {"coordinator_session_requests", requests}};
    }
    const std::string* message = core::text_member(reply, "message");
    return Json{
        {"attempted", true},
        {"revoked", false},
        {"reachable", true},
        {"coordinator", coordinator},
        {"coordinator_response_type", type ? *type : std::string("unknown")},
        {"machine_error", errors::cli_error_summary(message ? *message : "coordinator did not revoke CLI session")},
        {"coordinator_session_requests", requests},
        {"next_actions", kLoginLine}};
}

frontend::CommandReport logout_report(const AuthLogoutArgs& args, const state::CommandContext& context,
                                      std::string_view command) {
    const fs::path path = state::cli_session_path(context.directory());
    if (!args.yes) {
        const Json target{{"session_file", core::path_json_text(path)}, {"node_credentials_untouched", true}};
        return frontend::confirmation_required_report(command, "delete_cli_session", target,
                                                      "brindlemoor " + std::string(command) + " --yes");
    }
    // A session file that cannot be read is still a file to remove; it just cannot be revoked.
    std::optional<state::StoredCliSession> session;
    try {
        session = context.stored_session();
    } catch (const std::exception&) {
        session.reset();
    }
    Json revocation = revoke_stored_cli_session_if_possible(session);
    const bool removed = remove_session_file(path);
    return Json{{"command", std::string(command)},
                {"requires_confirmation", false},
                {"removed_cli_session_file", removed},
                {"server_session_revocation", std::move(revocation)},
                {"node_credentials_untouched", true},
                {"session_file", core::path_json_text(path)}};
}

// ---- auth status ------------------------------------------------------------------------------

Json coordinator_auth_status_summary(std::string_view coordinator, std::string_view tenant, std::string_view project,
                                     std::string_view user, const std::optional<state::StoredCliSession>& session) {
    std::optional<cli::coordinator::JsonLineSession> connection;
    try {
        connection.emplace(cli::coordinator::JsonLineSession::connect(coordinator));
    } catch (const std::exception& e) {
        return failed_account_check(false, outermost_message_of(e), kCheckCoordinator, 0);
    }
    Json request;
    try {
        request = cli::coordinator::authenticated_or_local_trusted_request(
            coordinator, session, cli::coordinator::PublicRequest{Json{{"type", "auth_status"}}},
            cli::coordinator::TrustedRequest{Json{{"type", "auth_status"},
                                                  {"tenant", std::string(tenant)},
                                                  {"project", std::string(project)},
                                                  {"actor_user", std::string(user)}}});
    } catch (const std::exception& e) {
        Json status = failed_account_check("not_checked", outermost_message_of(e), kLoginLine, 0);
        status["checked"] = false;
        status["authenticated_for_current_project"] = false;
        return status;
    }
    Json reply;
    try {
        reply = connection->request_allow_error(std::move(request));
    } catch (const std::exception& e) {
        return failed_account_check(false, outermost_message_of(e), kCheckCoordinator, connection->completed_requests());
    }
    const std::uint64_t requests = connection->completed_requests();
    const std::string* type = core::text_member(reply, "type");
    if (type && *type == "error") {
        const std::string* message = core::text_member(reply, "message");
        Json status = account_status_base(true);
        status["machine_error"] = errors::cli_error_summary(message ? *message : "coordinator rejected auth status");
        status["coordinator_response_type"] = "error";
        status["next_actions"] = std::vector<std::string>{"brindlemoor doctor", "brindlemoor login --browser"};
        status["coordinator_session_requests"] = requests;
        return status;
    }
    const bool used_session = cli::state::stored_session_for_coordinator(coordinator, session) != nullptr;
    return accepted_account_status(reply, used_session, requests);
}

frontend::CommandReport auth_status_report(const state::CliScopeArgs& scope,
                                           const state::CommandContext& context) {
    const std::optional<state::ProjectConfig> link = context.project_link();
    const std::optional<state::StoredCliSession> session = context.stored_session();

    std::optional<std::string> selected = scope.coordinator;
    if (!selected && link && link->coordinator) selected = link->coordinator;
    if (!selected && session) selected = session->coordinator;
    const std::string active = selected.value_or(std::string(state::kHostedCoordinatorEndpoint));

    // A link, when there is one, is the whole fallback: the stored session's values never mix in.
    auto resolved = [&](const std::string& option, std::string state::ProjectConfig::*linked,
                        std::string state::StoredCliSession::*stored, std::string_view default_value) {
        std::optional<std::string> fallback;
        if (link) {
            fallback = (*link).*linked;
        } else if (session) {
            fallback = (*session).*stored;
        }
        return state::effective_scope_value(option, fallback, default_value);
    };
    const std::string tenant =
        resolved(scope.tenant, &state::ProjectConfig::tenant, &state::StoredCliSession::tenant, state::kDefaultTenant);
    const std::string project = resolved(scope.project, &state::ProjectConfig::project,
                                         &state::StoredCliSession::project, state::kDefaultProject);
    const std::string user =
        resolved(scope.user, &state::ProjectConfig::user, &state::StoredCliSession::user, state::kDefaultUser);

    const auto mismatch = state::session_scope_mismatch(session, active, tenant, project, user);
    Json account;
    if (mismatch) {
        account = state::session_scope_mismatch_status(*mismatch);
    } else if (selected) {
        account = coordinator_auth_status_summary(*selected, tenant, project, user, session);
    } else {
        account = Json{{"checked", false},
                       {"reason", "no project or session coordinator configured"},
                       {"account_status", "unknown"},
                       {"suspension_known", false},
                       {"account_state_known", false},
                       {"sensitive_moderation_details_exposed", false},
                       {"signup_failure_details_exposed", false}};
    }

    return Json{{"command", "auth status"},
                {"active_coordinator", active},
                {"tenant", tenant},
                {"project", project},
                {"principal", user},
                {"session", state::auth_state_value(context)},
                {"session_matches_current_project", session.has_value() && !mismatch},
                {"session_scope_mismatch", mismatch ? Json(*mismatch) : Json(nullptr)},
                {"coordinator_account_status", std::move(account)},
                {"project_config", link ? state::project_config_json(*link) : Json(nullptr)}};
}

// ---- self-hosted connect ----------------------------------------------------------------------

std::string read_session_secret_from(int fd) {
    std::string line;
    {
        EchoOff quiet(fd);
        char chunk[4096];
        // A secret longer than a frame could never be sent, so at most one byte more than
        // that is read: an endless input (/dev/zero) ends here instead of filling memory.
        while ((line.empty() || line.back() != '\n') && line.size() <= kSessionSecretLimitBytes) {
            const std::size_t room = std::min(sizeof chunk, kSessionSecretLimitBytes + 1 - line.size());
            const ssize_t n = ::read(fd, chunk, room);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int error = errno;
                throw core::Error(kSecretReadFailure, std::make_exception_ptr(core::Error(core::os_error_text(error))));
            }
            if (n == 0) break;
            const std::string_view got(chunk, static_cast<std::size_t>(n));
            const auto newline = got.find('\n');
            line.append(got.substr(0, newline == std::string_view::npos ? got.size() : newline + 1));
        }
    }
    if (line.size() > kSessionSecretLimitBytes && line.back() != '\n') {
        throw core::Error(kSecretReadFailure,
                          std::make_exception_ptr(core::Error("secret is longer than " +
                                                              std::to_string(kSessionSecretLimitBytes) + " bytes")));
    }
    if (!core::valid_utf8(line)) {
        throw core::Error(kSecretReadFailure,
                          std::make_exception_ptr(core::Error("stream did not contain valid UTF-8")));
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (blank(line)) throw core::Error("self-hosted session secret from stdin must not be empty");
    return line;
}

std::string read_session_secret_from_stdin() { return read_session_secret_from(STDIN_FILENO); }

frontend::CommandReport connect_self_hosted_report(const ConnectSelfHostedArgs& args,
                                                   const state::CommandContext& context,
                                                   const std::string& session_secret) {
    const state::CliScopeArgs& scope = args.scope;
    if (!args.session_secret_stdin)
        throw core::Error("self-hosted session configuration requires --session-secret-stdin");
    if (!scope.coordinator || blank(*scope.coordinator))
        throw core::Error("self-hosted session configuration requires --coordinator <host:port>");
    if (blank(session_secret)) throw core::Error("self-hosted session secret from stdin must not be empty");
    const std::string& coordinator = *scope.coordinator;

    // The secret to prove is the new one, so the request is built here, not from a stored session.
    cli::coordinator::JsonLineSession connection = cli::coordinator::JsonLineSession::connect(coordinator);
    Json reply = connection.request(Json{{"type", "authenticated"},
                                         {"session_secret", session_secret},
                                         {"request", Json{{"type", "auth_status"}}}});
    check_confirmed_scope(reply, scope);

    state::StoredCliSession stored;
    stored.kind = "self_hosted";
    stored.coordinator = coordinator;
    stored.tenant = scope.tenant;
    stored.project = scope.project;
    stored.user = scope.user;
    stored.cli_session_credential_kind = "CliDeviceSession";
    stored.session_secret = session_secret;
    stored.token_expiry_posture = "configured_by_self_hosted_operator";
    stored.expires_at = std::nullopt;
    stored.provider_tokens_exposed_to_cli = false;
    stored.provider_tokens_sent_to_nodes = false;
    stored.created_at_unix_seconds = host::unix_timestamp_seconds();
    const fs::path written = state::write_cli_session(context.directory(), stored);

    return Json{{"command", "auth connect-self-hosted"},
                {"status", "connected"},
                {"coordinator", coordinator},
                {"tenant", stored.tenant},
                {"project", stored.project},
                {"user", stored.user},
                {"session_file", core::path_json_text(written)},
                {"session_secret_read_from_stdin", true},
                {"session_secret_exposed_in_report", false},
                {"provider_tokens_exposed_to_cli", false},
                {"provider_tokens_sent_to_nodes", false},
                {"coordinator_response", redact_secret_members(std::move(reply))},
                {"coordinator_session_requests", connection.completed_requests()}};
}

// ---- dispatch ---------------------------------------------------------------------------------

int dispatch_login(const LoginArgs& args, const state::CommandContext& context) {
    const fs::path directory = context.directory();
    const LoginArgs completed = login_args_for_project(args, context);
    // --plan wins over --non-interactive; --browser changes nothing.
    if (completed.plan) return frontend::emit_report(login_plan(completed), completed.json);
    if (completed.non_interactive)
        return frontend::emit_report(non_interactive_browser_login_report(completed), completed.json);
    const LoginCompletionReport report = execute_interactive_browser_login(completed, directory);
    if (completed.json) return frontend::emit_report(report, true);
    print_browser_login_success(report);
    return 0;
}

int dispatch_logout(const AuthLogoutArgs& args, const state::CommandContext& context) {
    return frontend::emit_report(logout_report(args, context, "logout"), args.scope.json);
}

int dispatch_auth(const AuthCommands& command, const state::CommandContext& context) {
    return std::visit(frontend::overloaded{
                          [&](const AuthStatusArgs& a) {
                              return frontend::emit_report(auth_status_report(a.scope, context), a.scope.json);
                          },
                          [&](const ConnectSelfHostedArgs& a) {
                              // The secret is read before anything else is consulted.
                              const std::string secret = read_session_secret_from_stdin();
                              return frontend::emit_report(connect_self_hosted_report(a, context, secret),
                                                           a.scope.json);
                          },
                          [&](const AuthLogoutArgs& a) {
                              return frontend::emit_report(logout_report(a, context, "auth logout"), a.scope.json);
                          },
                      },
                      command);
}

// ---- the group's rows of the command table ----------------------------------------------

namespace {

using K = frontend::ValueKind;
using frontend::ArgumentDef;
using frontend::ParsedValues;

}  // namespace

namespace {

// `--yes`, then the scope options.
std::vector<ArgumentDef> logout_options() {
    std::vector<ArgumentDef> args{ArgumentDef{.field = "yes", .long_name = "yes"}};
    auto scope = frontend::scope_options();
    args.insert(args.end(), scope.begin(), scope.end());
    return args;
}

AuthLogoutArgs logout_args(const ParsedValues& v) { return AuthLogoutArgs{.yes = v.flag("yes"), .scope = v.scope()}; }

}  // namespace

std::vector<frontend::CommandNode> command_rows() {
    frontend::CommandNode login{
        .name = "login",
        .args = {ArgumentDef{.field = "browser", .long_name = "browser"},
                 ArgumentDef{.field = "non_interactive", .long_name = "non-interactive"},
                 ArgumentDef{.field = "plan", .long_name = "plan"},
                 ArgumentDef{.field = "json", .long_name = "json"},
                 ArgumentDef{.field = "coordinator",
                             .long_name = "coordinator",
                             .kind = K::Text,
                             .default_text = std::string(state::kHostedCoordinatorEndpoint)},
                 ArgumentDef{.field = "project", .long_name = "project-id", .kind = K::Text, .default_text = "project"}},
        .action = frontend::leaf_action(dispatch_login,
                                        [](const ParsedValues& v) {
                                            return LoginArgs{.non_interactive = v.flag("non_interactive"),
                                                             .plan = v.flag("plan"),
                                                             .json = v.flag("json"),
                                                             .coordinator = v.text("coordinator"),
                                                             .project = v.text("project")};
                                        }),
    };
    frontend::CommandNode logout{
        .name = "logout",
        .args = logout_options(),
        .action = frontend::leaf_action(dispatch_logout, logout_args),
    };
    frontend::CommandNode auth{
        .name = "auth",
        .subcommands = {
            frontend::CommandNode{
                .name = "status",
                .args = frontend::scope_options(),
                .action = frontend::leaf_action(
                    dispatch_auth, [](const ParsedValues& v) { return AuthStatusArgs{.scope = v.scope()}; }),
            },
            frontend::CommandNode{
                .name = "connect-self-hosted",
                .args = frontend::scoped({ArgumentDef{
                    .field = "session_secret_stdin", .long_name = "session-secret-stdin", .required = true}}),
                .action = frontend::leaf_action(dispatch_auth,
                                                [](const ParsedValues& v) {
                                                    return ConnectSelfHostedArgs{
                                                        .scope = v.scope(),
                                                        .session_secret_stdin = v.flag("session_secret_stdin")};
                                                }),
            },
            frontend::CommandNode{
                .name = "logout",
                .args = logout_options(),
                .action = frontend::leaf_action(dispatch_auth, logout_args),
            },
        }};
    return {std::move(login), std::move(logout), std::move(auth)};
}

}  // namespace brindlemoor::cli::commands::auth
