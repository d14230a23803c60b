// `auth connect-self-hosted` against the scripted coordinator, in process: reading the secret
// and the checks of the connect.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "cli/commands/auth/connect_self_hosted.hpp"
#include "core/json.hpp"
#include "scripted_coordinator.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using core::Json;
using scripted::Action;
using scripted::ScriptedCoordinator;
using testkit::failure_chain;

// ---- the self-hosted secret -------------------------------------------------------------------

namespace {

// What read_session_secret_from makes of these bytes on a pipe.
std::string read_secret(const std::string& input) {
    // Writes all the input into a pipe and closes the write end before reading, so the reader gets
    // end of file after the bytes instead of waiting for more; if no pipe can be made, the
    // returned marker matches no expected value and the case fails.
    int fds[2];
    if (::pipe(fds) != 0) return "<no pipe>";
    (void)!::write(fds[1], input.data(), input.size());
    ::close(fds[1]);
    // A refusal becomes "error: " followed by the whole error chain, so a single table can hold
    // both returned secrets and expected refusals.
    std::string result;
    try {
        result = cli::commands::auth::read_session_secret_from(fds[0]);
    } catch (const std::exception& e) {
        result = "error: " + core::error_chain_text(e);
    }
    ::close(fds[0]);
    return result;
}

}  // namespace

// Only the first line is kept. Every carriage return in front of its line feed goes ("abc\r\r\r\n"
// gives "abc"), while inner and trailing spaces and tabs stay. A first line that is blank or only
// whitespace is refused as empty, even when text follows on a later line. Invalid UTF-8 in the
// first line is refused, but bytes after the first line break are not checked.
TEST(SelfHostedSecret, OneLineWithoutItsEndingAndNothingElseTrimmed) {
    const std::string empty = "error: self-hosted session secret from stdin must not be empty";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc\n", "abc"},
        {"abc\r\n", "abc"},
        {"abc\r\r\r\n", "abc"},
        {"abc", "abc"},
        {"  spaced\t \n", "  spaced\t "},
        {"first\nsecond\n", "first"},
        {"first\n\xff\xfe", "first"},
        {"", empty},
        {"\n", empty},
        {"   \t\r\n", empty},
        {"\xe3\x80\x80\n", empty},
        {"\n\nlater", empty},
        {"se\xffret\n",
         "error: failed to read self-hosted session secret from stdin: stream did not contain valid UTF-8"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(read_secret(input), expected);
    }
    // A 10000-byte first line comes back whole and the text after its break is dropped, so a long
    // secret is not cut short partway through.
    EXPECT_EQ(read_secret(std::string(10000, 'k') + "\nrest"), std::string(10000, 'k'));
}

TEST(SelfHostedSecret, UnreadableInputNamesTheCause) {
    // Descriptor -1 is never open, so the read fails at once; the chain carries the context
    // message followed by the operating system's error text and number.
    const std::string chain = failure_chain([] { cli::commands::auth::read_session_secret_from(-1); });
    EXPECT_EQ(chain, "failed to read self-hosted session secret from stdin: Bad file descriptor (os error 9)");
}

TEST(SelfHostedSecret, TypedAtATerminalWithoutEcho) {
    // Opens a pseudo-terminal pair. The master side acts as the person's keyboard and screen, and
    // the other side is what the reader gets, so it sees a real terminal whose echo it can switch;
    // O_NOCTTY keeps it from becoming the test's controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // Reads the current ECHO flag of the reader's side; the assertion after it requires echo to
    // start on, or the later check that it was switched off would prove nothing.
    auto echoing = [&] {
        termios t{};
        ::tcgetattr(terminal, &t);
        return (t.c_lflag & ECHO) != 0;
    };
    ASSERT_TRUE(echoing());

    // The "user" types only once echo is off, as a person would after the prompt.
    std::atomic<bool> echo_was_off{false};
    // Polls every 5 ms until echo goes off or the deadline passes, then types the line in either
    // case, so the blocked read always returns and a reader that never disables echo fails on
    // echo_was_off instead of hanging.
    std::thread user([&] {
        // Bounded far above a loaded machine's start-up, so "late" is not taken for "never".
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (echoing() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        echo_was_off = !echoing();
        (void)!::write(master, "typed-value\n", 12);
    });
    // Blocks until the typed line arrives; the checks below require the typed value, echo off
    // while typing and echo back on afterwards.
    const std::string secret = cli::commands::auth::read_session_secret_from(terminal);
    user.join();
    EXPECT_EQ(secret, "typed-value");
    EXPECT_TRUE(echo_was_off);
    EXPECT_TRUE(echoing()) << "echo comes back after the line";

    // Nothing of what was typed came back to the screen.
    std::string screen;
    // Drains everything the master side can still read, waiting up to 50 ms each time, so a prompt
    // or any echoed text lands in screen; it stops at the first quiet wait or failed read.
    pollfd ready{master, POLLIN, 0};
    while (::poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN)) {
        char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        screen.append(buffer, static_cast<std::size_t>(n));
    }
    // A prompt may be on the screen; only the typed secret must not be.
    EXPECT_EQ(screen.find("typed-value"), std::string::npos) << screen;
    ::close(terminal);
    ::close(master);
}

// ---- self-hosted connect ----------------------------------------------------------------------

TEST(SelfHostedConnect, OptionsAreCheckedBeforeAnythingIsSent) {
    ScriptedCoordinator coordinator;
    testkit::TempDir dir;
    // Builds one option set with a fixed tenant, project and user, varying only the coordinator
    // and whether the stdin flag is set.
    auto args = [&](std::optional<std::string> endpoint, bool flag) {
        cli::commands::auth::ConnectSelfHostedArgs a;
        a.scope.coordinator = std::move(endpoint);
        a.scope.tenant = "tenant";
        a.scope.project = "project";
        a.scope.user = "user";
        a.session_secret_stdin = flag;
        return a;
    };
    const std::string endpoint = coordinator.tcp_endpoint();
    // The first case shows the stdin flag is required even with a good coordinator; a
    // whitespace-only coordinator counts as absent, and a one-space secret is refused as empty.
    const std::vector<std::tuple<cli::commands::auth::ConnectSelfHostedArgs, std::string, std::string>> cases = {
        {args(endpoint, false), "s", "self-hosted session configuration requires --session-secret-stdin"},
        {args(std::nullopt, true), "s", "self-hosted session configuration requires --coordinator <host:port>"},
        {args(" \t", true), "s", "self-hosted session configuration requires --coordinator <host:port>"},
        {args(endpoint, true), " ", "self-hosted session secret from stdin must not be empty"},
    };
    for (const auto& [a, secret, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(failure_chain([&] { cli::commands::auth::connect_self_hosted_report(a, dir.path(), secret); }),
                  message);
    }
    // No frame at the coordinator and no state directory show that each refusal comes before any
    // connection or write.
    EXPECT_TRUE(coordinator.frames().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / ".brindlemoor"));
}

TEST(SelfHostedConnect, ConfirmedScopeMustMatchExactly) {
    struct Case {
        const char* name;
        Json reply;
        std::string message;
    };
    const Json fits{{"type", "auth_status"},
                    {"tenant", "tenant"},
                    {"project", "project"},
                    {"actor", "user"},
                    {"authenticated", true}};
    // Overlays the changes on the matching reply and then erases every member the changes set to
    // null, so null here means "member absent", not a JSON null.
    auto with = [&](Json changes) {
        Json reply = fits;
        reply.update(changes);
        for (auto it = changes.begin(); it != changes.end(); ++it)
            if (it.value().is_null()) reply.erase(it.key());
        return reply;
    };
    // "project before actor" changes two members but expects only the project message, so project
    // is compared before actor and the first mismatch wins. A missing or non-text actor is
    // reported as "". Values are quoted with JSON-style escapes, and authenticated must be the
    // boolean true.
    const std::vector<Case> cases = {
        {"tenant", with({{"tenant", "acme"}}),
         R"(self-hosted session tenant mismatch: coordinator returned "acme", expected "tenant")"},
        {"project before actor", with({{"project", "Project"}, {"actor", "eve"}}),
         R"(self-hosted session project mismatch: coordinator returned "Project", expected "project")"},
        {"missing actor", with({{"actor", nullptr}}),
         R"(self-hosted session actor mismatch: coordinator returned "", expected "user")"},
        {"actor that is not text", with({{"actor", 7}}),
         R"(self-hosted session actor mismatch: coordinator returned "", expected "user")"},
        {"escaped values", with({{"tenant", "a\"b\\c\nd"}}),
         R"(self-hosted session tenant mismatch: coordinator returned "a\"b\\c\nd", expected "tenant")"},
        {"authenticated as text", with({{"authenticated", "true"}}),
         "self-hosted coordinator did not confirm the CLI session"},
        {"authenticated missing", with({{"authenticated", nullptr}}),
         "self-hosted coordinator did not confirm the CLI session"},
        {"authenticated false", with({{"authenticated", false}}),
         "self-hosted coordinator did not confirm the CLI session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh coordinator and directory for each case keep replies and files from carrying
        // over between cases.
        ScriptedCoordinator coordinator;
        coordinator.script("auth_status", Action::reply(c.reply));
        testkit::TempDir dir;
        cli::commands::auth::ConnectSelfHostedArgs args;
        args.scope.coordinator = coordinator.tcp_endpoint();
        args.scope.tenant = "tenant";
        args.scope.project = "project";
        args.scope.user = "user";
        args.session_secret_stdin = true;
        EXPECT_EQ(failure_chain([&] { cli::commands::auth::connect_self_hosted_report(args, dir.path(), "sh-value"); }),
                  c.message);
        // A refused confirmation leaves no session file behind.
        EXPECT_FALSE(std::filesystem::exists(dir / ".brindlemoor/session.json"));
    }
}
