// The transport against the scripted coordinator: exact frames, the counter, every failure
// the transport reports, and the lost-reply switch.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cli/errors/classification.hpp"
#include "control/control.hpp"
#include "scripted_coordinator.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using scripted::Action;
using scripted::ScriptedCoordinator;
using namespace std::chrono_literals;

namespace {

// A request whose compact text is exactly `bytes` long: {"pad":"aaa…","type":"ping"}.
core::Json request_of_size(std::size_t bytes) {
    // The skeleton with an empty pad is the fixed part, and the pad fills the rest. Here the
    // skeleton is 24 bytes, so request_of_size(1048576) carries 1048552 'a's. This only works
    // because compact output puts "pad" before "type" with no spaces. Callers must pass at least
    // 24, since the subtraction is unsigned.
    const std::size_t overhead = std::string(R"({"pad":"","type":"ping"})").size();
    return core::Json{{"pad", std::string(bytes - overhead, 'a')}, {"type", "ping"}};
}

// Runs f and returns the what() text of the ControlTransportError it throws, also storing the
// error's kind when asked. If f throws nothing, it returns "<no error>", so a comparison against
// an expected message fails with a readable value. Other exception types pass through uncaught.
std::string transport_error(const std::function<void()>& f, control::ControlTransportError::Kind* kind = nullptr) {
    try {
        f();
    } catch (const control::ControlTransportError& e) {
        if (kind) *kind = e.kind();
        return e.what();
    }
    return "<no error>";
}

// One way of writing the same coordinator's address. The tests loop over kForms so each behaviour
// is checked on bare TCP, the prefixed TCP scheme and HTTP alike.
struct Form {
    std::string name;
    std::function<std::string(const ScriptedCoordinator&)> endpoint;
};
const std::vector<Form> kForms = {
    {"tcp", [](const ScriptedCoordinator& c) { return c.tcp_endpoint(); }},
    {"tcp-prefixed", [](const ScriptedCoordinator& c) { return "brindlemoor+tcp://" + c.tcp_endpoint(); }},
    {"http", [](const ScriptedCoordinator& c) { return c.http_endpoint(); }},
};

class EnvGuard {
public:
    // Resetting the lost-reply switch after setting the variable, and again after unsetting it,
    // ties the switch's state to this guard's lifetime. A switch armed or spent in one test
    // therefore does not carry into the next.
    EnvGuard(const char* name, const char* value) : name_(name) {
        ::setenv(name, value, 1);
        control::reset_response_loss_switch_for_testing();
    }
    ~EnvGuard() {
        ::unsetenv(name_);
        control::reset_response_loss_switch_for_testing();
    }

private:
    // Only the pointer is kept, so the name passed in must outlive the guard; the test passes a
    // named constant.
    const char* name_;
};

}  // namespace

TEST(ControlTransport, SendsCompactFramesAndCountsParsedReplies) {
    for (const auto& form : kForms) {
        SCOPED_TRACE(form.name);
        ScriptedCoordinator coordinator;
        // Two scripted replies, told apart by n, show that each request gets its own reply in
        // order over the one connection.
        coordinator.script("ping", {Action::reply({{"type", "pong"}, {"n", 1}}), Action::reply({{"type", "pong"}, {"n", 2}})});
        control::ControlSession session = control::ControlSession::connect(form.endpoint(coordinator));
        // The counter starts at zero and rises only for a reply that was received and parsed.
        EXPECT_EQ(session.completed_requests(), 0u);
        core::Json request = {{"type", "ping"}, {"b", {1, 2}}, {"a", "x y"}};
        EXPECT_EQ(session.request(request), (core::Json{{"type", "pong"}, {"n", 1}}));
        EXPECT_EQ(session.request(request)["n"], 2);
        EXPECT_EQ(session.completed_requests(), 2u);
        ASSERT_EQ(coordinator.frames().size(), 2u);
        // The request was built as type, b, a. The frame shows keys sorted and no whitespace
        // between tokens, while the space inside the "x y" string value is kept.
        EXPECT_EQ(coordinator.frames()[0].bytes, R"({"a":"x y","b":[1,2],"type":"ping"})");
        EXPECT_EQ(coordinator.connections_accepted(), 1u) << "one session, one connection";
    }
}

TEST(ControlTransport, HttpPostsToTheControlPathWithTheTwoHeaders) {
    ScriptedCoordinator coordinator;
    coordinator.script("ping", Action::reply({{"type", "pong"}}));
    // The endpoint carries the login path, yet the first frame checked below went to
    // /api/v1/control: connect posts to the control path whatever path the endpoint names. Only
    // connect_to_api_path chooses another path.
    control::ControlSession control = control::ControlSession::connect(coordinator.http_endpoint() + "/api/v1/login/");
    control.request({{"type", "ping"}});
    control::ControlSession login =
        control::ControlSession::connect_to_api_path(coordinator.http_endpoint(), control::kLoginPath);
    login.request({{"type", "ping"}});
    auto frames = coordinator.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].path, "/api/v1/control");
    EXPECT_EQ(frames[1].path, "/api/v1/login");
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.method, "POST");
        EXPECT_EQ(frame.header("Content-Type").value_or(""), "application/json");
        EXPECT_EQ(frame.header("Accept").value_or(""), "application/json");
        // Every frame goes out without an Expect header, so the coordinator never has to answer
        // 100-continue before the body arrives.
        EXPECT_FALSE(frame.header("Expect")) << frame.head;
        EXPECT_NE(frame.head.find(" HTTP/1.1\r\n"), std::string::npos);
        EXPECT_EQ(frame.bytes, R"({"type":"ping"})");
    }
}

TEST(ControlTransport, FrameLimitIsExactInBothDirections) {
    for (const auto& form : kForms) {
        SCOPED_TRACE(form.name);
        ScriptedCoordinator coordinator;
        coordinator.script("ping", Action::reply({{"type", "pong"}}));
        control::ControlSession session = control::ControlSession::connect(form.endpoint(coordinator));

        // Exactly 1048576 bytes goes out whole; one more is refused before anything is sent.
        session.request(request_of_size(control::kMaxFrameBytes));
        ASSERT_EQ(coordinator.frames().size(), 1u);
        EXPECT_EQ(coordinator.frames()[0].bytes.size(), control::kMaxFrameBytes);
        EXPECT_FALSE(coordinator.frames()[0].header("Expect")) << "a large body goes without 100-continue";
        // Value-initialised here; transport_error overwrites it only when an error is thrown.
        control::ControlTransportError::Kind kind{};
        EXPECT_EQ(transport_error([&] { session.request(request_of_size(control::kMaxFrameBytes + 1)); }, &kind),
                  "coordinator control frame exceeds 1048576 bytes");
        EXPECT_EQ(kind, control::ControlTransportError::Kind::FrameTooLarge);
        // The refused request never reached the coordinator, and the counter did not move.
        EXPECT_EQ(coordinator.frames().size(), 1u);
        EXPECT_EQ(session.completed_requests(), 1u);
    }
}

TEST(ControlTransport, ReplyLimitTcpCountsTheNewline) {
    ScriptedCoordinator coordinator;
    // sized(n) makes a reply whose JSON text is n bytes, a string of n-2 characters. Over TCP the
    // newline makes it n+1 bytes on the wire. So sized(1048575) gives a 1048576-byte line and is
    // accepted, while sized(1048576) gives 1048577 bytes and is refused. The third reply is not
    // reached.
    coordinator.script("ping", {Action::sized(control::kMaxFrameBytes - 1), Action::sized(control::kMaxFrameBytes), Action::reply({{"type", "pong"}})});
    control::ControlSession session = control::ControlSession::connect(coordinator.tcp_endpoint());
    // 1048575 bytes of JSON less the two quotes leaves 1048573 string characters, which is
    // kMaxFrameBytes - 3.
    EXPECT_EQ(session.request({{"type", "ping"}}).get<std::string>().size(), control::kMaxFrameBytes - 3);
    EXPECT_EQ(transport_error([&] { session.request({{"type", "ping"}}); }), "coordinator control frame exceeds 1048576 bytes");
    EXPECT_EQ(session.completed_requests(), 1u);
}

TEST(ControlTransport, ReplyLimitHttpBody) {
    ScriptedCoordinator coordinator;
    // An HTTP body has no newline, so the limit falls one step later than over TCP: a 1048576-byte
    // body is accepted, one byte more is refused.
    coordinator.script("ping", {Action::sized(control::kMaxFrameBytes), Action::sized(control::kMaxFrameBytes + 1)});
    control::ControlSession session = control::ControlSession::connect(coordinator.http_endpoint());
    EXPECT_EQ(session.request({{"type", "ping"}}).get<std::string>().size(), control::kMaxFrameBytes - 2);
    EXPECT_EQ(transport_error([&] { session.request({{"type", "ping"}}); }), "coordinator control frame exceeds 1048576 bytes");
    EXPECT_EQ(session.completed_requests(), 1u);
}

TEST(ControlTransport, FailuresLeaveTheCounterAndTheSessionUsable) {
    using K = control::ControlTransportError::Kind;
    struct Case {
        std::string form;  // "tcp" or "http"
        Action action;
        K kind;
        std::string message_start;
    };
    // A reply that parses but is followed by trailing text counts as a JSON failure, and so does
    // an empty reply. Any HTTP status other than a plain success fails, including 204. A 302 is
    // reported rather than followed, even when its body is valid. The 401 message starts with the
    // request URL.
    const std::vector<Case> cases = {
        {"tcp", Action::close(), K::Closed, "coordinator closed the local control session without a response"},
        {"tcp", Action::malformed(), K::Json, "coordinator transport JSON failed: "},
        {"tcp", Action::raw("{\"type\":\"pong\"} trailing"), K::Json, "coordinator transport JSON failed: "},
        {"tcp", Action::raw(""), K::Json, "coordinator transport JSON failed: "},
        {"http", Action::malformed(), K::Json, "coordinator transport JSON failed: "},
        {"http", Action::raw(""), K::Json, "coordinator transport JSON failed: "},
        {"http", Action::http_status(204, "No Content"), K::Http,
         "coordinator HTTP request failed: coordinator returned HTTP 204 No Content"},
        {"http", Action::http_status(302, "Found", "{\"type\":\"pong\"}").with_header("Location", "/api/v1/other"), K::Http,
         "coordinator HTTP request failed: coordinator returned HTTP 302 Found"},
        {"http", Action::http_status(401, "Unauthorized", "{\"type\":\"error\"}"), K::Http,
         "coordinator HTTP request failed: http://127.0.0.1:"},
        {"http", Action::close(), K::Http, "coordinator HTTP request failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form + " " + c.message_start);
        ScriptedCoordinator coordinator;
        coordinator.script("bad", c.action);
        coordinator.script("ping", Action::reply({{"type", "pong"}}));
        control::ControlSession session = control::ControlSession::connect(c.form == "tcp" ? coordinator.tcp_endpoint() : coordinator.http_endpoint());
        // A first successful ping puts the counter at 1, so the check below shows that the failed
        // request left it unchanged.
        session.request({{"type", "ping"}});
        K kind{};
        std::string message = transport_error([&] { session.request({{"type", "bad"}}); }, &kind);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(message.substr(0, c.message_start.size()), c.message_start) << message;
        EXPECT_EQ(session.completed_requests(), 1u);
        // After a closed connection the session is not used again. For every other failure, a
        // following ping must still succeed and raise the counter to 2.
        if (c.action.kind != Action::Kind::Close) {
            EXPECT_EQ(session.request({{"type", "ping"}}), (core::Json{{"type", "pong"}}));
            EXPECT_EQ(session.completed_requests(), 2u);
        }
    }
}

TEST(ControlTransport, StatusFourHundredNamesUrlAndStatus) {
    ScriptedCoordinator coordinator;
    coordinator.script("ping", Action::http_status(503, "Service Unavailable", "{\"type\":\"error\"}"));
    control::ControlSession session = control::ControlSession::connect(coordinator.http_endpoint());
    EXPECT_EQ(transport_error([&] { session.request({{"type", "ping"}}); }),
              "coordinator HTTP request failed: " + coordinator.http_endpoint() + "/api/v1/control: status code 503");
    // A single received frame shows the failing reply was neither retried nor redirected.
    EXPECT_EQ(coordinator.frames().size(), 1u) << "no redirect or retry";
}

TEST(ControlTransport, SelfSignedHttpsCoordinatorIsRefused) {
    ScriptedCoordinator::Options options;
    options.https = true;
    ScriptedCoordinator coordinator(options);
    coordinator.script("ping", Action::reply({{"type", "pong"}}));
    control::ControlSession session = control::ControlSession::connect(coordinator.https_endpoint());
    control::ControlTransportError::Kind kind{};
    // The self-signed certificate is rejected during the TLS handshake. That surfaces as an
    // HTTP-kind failure whose text mentions the certificate.
    std::string message = transport_error([&] { session.request({{"type", "ping"}}); }, &kind);
    EXPECT_EQ(kind, control::ControlTransportError::Kind::Http);
    EXPECT_NE(message.find("certificate"), std::string::npos) << message;
    EXPECT_EQ(session.completed_requests(), 0u);
    EXPECT_TRUE(coordinator.frames().empty()) << "nothing may be sent over an unverified connection";
    // At least one accepted connection with zero frames shows the session reached the listener but
    // stopped before sending any request bytes.
    EXPECT_GE(coordinator.connections_accepted(), 1u) << "the refusal happened at the handshake";
}

TEST(ControlTransport, UnreachableCoordinatorFailuresClassifyAsConnectivity) {
    const testkit::RefusingPort refusing;
    const int port = refusing.port();
    // For this scope every name lookup fails with a temporary resolution error, so "localhost"
    // cannot resolve.
    control::ScopedResolver no_dns([](const std::string&, const std::string&) {
        control::ResolveResult r;
        r.error = "Temporary failure in name resolution";
        return r;
    });
    std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"tcp refused", [&] { control::ControlSession::connect("127.0.0.1:" + std::to_string(port)); }},
        {"http refused", [&] {
             // The TCP cases fail in connect itself, while the HTTP case fails only once a request
             // is made, hence the extra request call here.
             control::ControlSession::connect("http://127.0.0.1:" + std::to_string(port)).request({{"type", "ping"}}); }},
        {"tcp lookup", [&] { control::ControlSession::connect("localhost:7000"); }},
    };
    for (const auto& [name, attempt] : cases) {
        std::string message = transport_error(attempt);
        EXPECT_EQ(cli::errors::classify_cli_error_message(message), "connectivity") << name << ": " << message;
    }
    EXPECT_NE(transport_error(cases[0].second).find("Connection refused"), std::string::npos);
    // The lookup failure's message contains "dns", one of the words the classifier reads as
    // connectivity.
    EXPECT_NE(transport_error(cases[2].second).find("dns"), std::string::npos);
    // A host with no port still fails as a transport I/O error. The 34 characters compared are
    // exactly "coordinator transport I/O failed: ".
    EXPECT_EQ(transport_error([] { control::ControlSession::connect("localhost"); }).substr(0, 34),
              "coordinator transport I/O failed: ");
}

TEST(ControlTransport, HttpClientFailureDescriptionsCarryClassifierWords) {
    struct Case {
        int code;
        long os_errno;
        std::string buffer;
    };
    const std::vector<Case> cases = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, "Could not resolve host: coord.example"},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, "Could not resolve proxy: proxy.example"},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"},
        {CURLE_OPERATION_TIMEDOUT, 0, ""},
        {CURLE_OPERATION_TIMEDOUT, 0, "Operation timed out after 500 milliseconds with 0 bytes received"},
    };
    for (const auto& c : cases) {
        // Each description is prefixed as the transport would prefix it. An empty client buffer
        // for a time-out must still carry words the classifier maps to connectivity.
        std::string text = control::describe_http_client_failure(c.code, c.os_errno, c.buffer);
        EXPECT_EQ(cli::errors::classify_cli_error_message("coordinator HTTP request failed: " + text), "connectivity")
            << text;
    }
}

TEST(ControlTransport, ReadTimeoutsBoundEveryForm) {
    for (const auto& form : kForms) {
        SCOPED_TRACE(form.name);
        ScriptedCoordinator coordinator;
        // The reply is held back 3 s, and both time-outs given below are far shorter. Each form
        // must give up well before the reply would come: the bound of 2500 ms leaves room for the
        // 500 ms and 300 ms limits plus scheduling.
        coordinator.script("ping", Action::reply({{"type", "pong"}}).after(3000ms));
        control::ControlSession session =
            control::ControlSession::connect_with_timeouts(form.endpoint(coordinator), 500ms, 300ms);
        auto start = std::chrono::steady_clock::now();
        std::string message = transport_error([&] { session.request({{"type", "ping"}}); });
        auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_NE(message.find("timed out"), std::string::npos) << message;
        EXPECT_EQ(cli::errors::classify_cli_error_message(message), "connectivity");
        EXPECT_LT(waited, 2500ms);
    }
}

TEST(ControlTransport, ResolvedLoopbackNameIsConnectedToTheCheckedAddresses) {
    ScriptedCoordinator coordinator;
    coordinator.script("ping", Action::reply({{"type", "pong"}}));
    // The first answer passes the loopback check; a second lookup would name another
    // loopback address, where nothing listens.
    int lookups = 0;
    control::ScopedResolver dns([&](const std::string& host, const std::string& port) {
        control::ResolveResult result;
        if (host != "rebind.test") {
            result.error = "Name or service not known";
            return result;
        }
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        // The port arrives as text and is stored in network byte order, as sockaddr_in requires.
        v4.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
        v4.sin_addr.s_addr = htonl(lookups++ == 0 ? 0x7F000001 : 0x7F000002);
        control::ResolvedAddress a;
        std::memcpy(&a.address, &v4, sizeof v4);
        a.length = sizeof v4;
        result.addresses.push_back(a);
        return result;
    });
    control::ControlSession session =
        control::ControlSession::connect("brindlemoor+tcp://rebind.test:" + std::to_string(coordinator.tcp_port()));
    EXPECT_EQ(session.request({{"type", "ping"}}), (core::Json{{"type", "pong"}}));
    // A single lookup and a working session show the connection used the same addresses that
    // passed the loopback check, rather than resolving the name again.
    EXPECT_EQ(lookups, 1);
}

TEST(ControlTransport, SeveralSessionsAtOnce) {
    ScriptedCoordinator coordinator;
    coordinator.script("ping", Action::reply({{"type", "pong"}}));
    std::vector<control::ControlSession> sessions;
    for (int i = 0; i < 4; ++i) sessions.push_back(control::ControlSession::connect(coordinator.tcp_endpoint()));
    for (auto& s : sessions) EXPECT_EQ(s.request({{"type", "ping"}}), (core::Json{{"type", "pong"}}));
    // Each session opens its own connection, so four sessions give four accepted connections.
    EXPECT_EQ(coordinator.connections_accepted(), 4u);
}

TEST(ControlTransport, LostReplySwitchDropsExactlyOneMatchingRequest) {
    for (const auto& form : kForms) {
        SCOPED_TRACE(form.name);
        // The variable names the operation whose next reply is to be dropped.
        EnvGuard env(control::kDropResponseVariable, "list_processes");
        ScriptedCoordinator coordinator;
        coordinator.script("list_processes", Action::reply({{"type", "processes"}}));
        coordinator.script("other", Action::reply({{"type", "ok"}}));
        control::ControlSession session = control::ControlSession::connect(form.endpoint(coordinator));
        auto envelope = [](core::Json payload) { return core::Json{{"type", "coordinator_request"}, {"payload", std::move(payload)}}; };

        // Too large: refused before the switch is looked at, so it stays armed.
        core::Json big = request_of_size(control::kMaxFrameBytes + 1);
        big["type"] = "list_processes";
        EXPECT_EQ(transport_error([&] { session.request(big); }), "coordinator control frame exceeds 1048576 bytes");
        // The inner request decides for a wrapper, even when the payload's own type matches.
        core::Json wrapped = envelope({{"type", "list_processes"}, {"request", {{"type", "other"}}}});
        EXPECT_EQ(session.request(wrapped)["type"], "ok");

        core::Json listing = envelope({{"type", "authenticated"}, {"request", {{"type", "list_processes"}}}});
        // The inner request now matches. The request is sent, its reply is discarded, and the
        // session reports a close without a response.
        EXPECT_EQ(transport_error([&] { session.request(listing); }),
                  "coordinator closed the local control session without a response");
        EXPECT_EQ(session.completed_requests(), 1u);
        // The drop can be reported before the coordinator has recorded the frame, so the test
        // waits for it. Frame 0 is the wrapped "other" request and frame 1 the listing; the
        // oversized request was never sent.
        ASSERT_TRUE(coordinator.wait_for_frames(2));
        EXPECT_EQ(coordinator.frames()[1].operation, "list_processes") << "the dropped request was sent";

        // A fresh session sends the same listing and gets its reply, so the switch dropped only
        // the one matching request.
        control::ControlSession second = control::ControlSession::connect(form.endpoint(coordinator));
        EXPECT_EQ(second.request(listing)["type"], "processes");
        EXPECT_EQ(second.completed_requests(), 1u);
    }
}
