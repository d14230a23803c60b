#include "cli/commands/auth/connect_self_hosted.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <utility>

#include <termios.h>
#include <unistd.h>

#include "cli/commands/auth/shared.hpp"
#include "cli/coordinator/client.hpp"
#include "cli/host/clock.hpp"
#include "cli/state/config.hpp"
#include "cli/state/lock.hpp"
#include "control/control.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/signals.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::commands::auth {

namespace fs = std::filesystem;
using core::Json;

namespace {

constexpr const char* kSecretReadFailure = "failed to read self-hosted session secret from stdin";
constexpr std::size_t kSessionSecretLimitBytes = control::kMaxFrameBytes;

// Echo is switched off while a secret is typed at a terminal, and back on afterwards, also
// when a signal (Ctrl-C) ends the client meanwhile; after Ctrl-Z and `fg` it is off again.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (::isatty(fd_) != 1 || ::tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        const core::TerminationSignalsHeld held;
        active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
        if (active_) slot_ = core::register_terminal(fd_, saved_, quiet);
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
            // What the coordinator returned is its text: it decides no category.
            throw core::Error(std::string("self-hosted session ") + field + " mismatch: coordinator returned " +
                              core::quoted_part(quoted(got)) + ", expected " + quoted(*wanted));
        }
    }
    const auto authenticated = core::flag_member(reply, "authenticated");
    if (!authenticated || !*authenticated) throw core::Error("self-hosted coordinator did not confirm the CLI session");
}

}  // namespace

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
                throw core::os_error(core::MessageText(kSecretReadFailure), error);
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
    if (core::blank(line)) throw core::Error("self-hosted session secret from stdin must not be empty");
    return line;
}

std::string read_session_secret_from_stdin() { return read_session_secret_from(STDIN_FILENO); }

frontend::CommandReport connect_self_hosted_report(const ConnectSelfHostedArgs& args,
                                                   const state::CommandContext& context,
                                                   const std::string& session_secret) {
    const state::CliScopeArgs& scope = args.scope;
    if (!args.session_secret_stdin)
        throw core::Error("self-hosted session configuration requires --session-secret-stdin");
    if (!scope.coordinator || core::blank(*scope.coordinator))
        throw core::Error("self-hosted session configuration requires --coordinator <host:port>");
    if (core::blank(session_secret)) throw core::Error("self-hosted session secret from stdin must not be empty");
    const std::string& coordinator = *scope.coordinator;
    // Where the session will be stored is settled before the secret goes anywhere: a working
    // directory that is gone, a lock that cannot be had or a directory the session cannot be
    // stored in fails here, with nothing sent. The lock is taken only to store.
    state::PendingStateLock lock(context.directory(), state::kSessionFileName, state::PendingStateLock::Store::Checked);

    // The secret to prove is the new one, so the request is built here, not from a stored session.
    cli::coordinator::JsonLineSession connection = cli::coordinator::JsonLineSession::connect(coordinator);
    Json reply = connection.request(Json{
        {"type", "authenticated"}, {"session_secret", session_secret}, {"request", Json{{"type", "auth_status"}}}});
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
    const fs::path written = state::write_cli_session(std::move(lock).take(), stored);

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

}  // namespace brindlemoor::cli::commands::auth
