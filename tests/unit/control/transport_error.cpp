// The transport's failure texts: each kind's fixed message and cause, and the description of
// an HTTP client failure, which the error classifier must read as a connectivity failure.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "cli/errors/classification.hpp"
#include "control/control.hpp"
#include "core/error.hpp"

using namespace brindlemoor;

// Each kind's fixed message with the carried text after it; only the I/O and JSON failures
// have a cause, so a printed chain shows their text a second time.
TEST(ControlTransportError, EveryKindHasItsFixedMessageAndOnlyIoAndJsonACause) {
    using E = control::ControlTransportError;
    using K = E::Kind;
    struct Case {
        E error;
        K kind;
        std::string message, detail;
    };
    const std::vector<Case> cases = {
        {E::invalid_endpoint("https:"), K::InvalidEndpoint, "invalid coordinator endpoint: https:", "https:"},
        {E::insecure_remote("http://10.0.0.5:8080"), K::InsecureRemote,
         "insecure remote coordinator endpoint is forbidden: http://10.0.0.5:8080", "http://10.0.0.5:8080"},
        {E::io("Connection reset by peer (os error 104)"), K::Io,
         "coordinator transport I/O failed: Connection reset by peer (os error 104)",
         "Connection reset by peer (os error 104)"},
        {E::json(core::JsonError("unexpected end of input at line 1, column 1")), K::Json,
         "coordinator transport JSON failed: unexpected end of input at line 1, column 1",
         "unexpected end of input at line 1, column 1"},
        {E::http(core::MessageText("coordinator returned HTTP 204 No Content")), K::Http,
         "coordinator HTTP request failed: coordinator returned HTTP 204 No Content",
         "coordinator returned HTTP 204 No Content"},
        {E::frame_too_large(), K::FrameTooLarge, "coordinator control frame exceeds 1048576 bytes", ""},
        {E::closed(), K::Closed, "coordinator closed the local control session without a response", ""},
        {E::unavailable_in_wasm(), K::UnavailableInWasm,
         "coordinator network transport is unavailable inside a Wasm guest", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(std::string(c.error.what()), c.message);
        EXPECT_EQ(c.error.detail(), c.detail);
        std::vector<std::string> chain{c.message};
        if (c.kind == K::Io || c.kind == K::Json) chain.push_back(c.detail);
        EXPECT_EQ(core::error_chain(c.error), chain);
    }
}

// The endpoint in an endpoint failure is the user's text: a name that spells a category's word
// leaves the failure to the fixed words ("forbidden" reads as authorization).
TEST(ControlTransportError, TheEndpointInItsMessageDecidesNoCategory) {
    using E = control::ControlTransportError;
    for (const std::string endpoint : {"http://quota-tools.example", "http://dns-timeout.example"}) {
        SCOPED_TRACE(endpoint);
        const E insecure = E::insecure_remote(endpoint);
        EXPECT_EQ(cli::errors::classify_cli_error_message(insecure.message_text().unquoted_text()), "authorization");
        const E invalid = E::invalid_endpoint(endpoint);
        EXPECT_EQ(cli::errors::classify_cli_error_message(invalid.message_text().unquoted_text()), "unknown");
    }
}

// Curl's text is quoted: the client's words and the system's must name the failure on their
// own, and a host whose name spells another category's word changes nothing.
TEST(ControlTransportError, HttpClientFailureDescriptionsCarryClassifierWords) {
    struct Case {
        int code;
        long os_errno;
        std::string buffer;
    };
    const std::vector<Case> cases = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, "Could not resolve host: coord.example"},
        {CURLE_COULDNT_RESOLVE_HOST, 0, "Could not resolve host: quota-policy.example"},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, "Could not resolve proxy: proxy.example"},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED,
         "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED,
         "Failed to connect to quota-tools.localhost port 9 after 0 ms: Couldn't connect to server"},
        {CURLE_COULDNT_CONNECT, EHOSTUNREACH,
         "Failed to connect to permission.example port 9 after 3 ms: Couldn't connect to server"},
        {CURLE_COULDNT_CONNECT, 0,
         "Failed to connect to denied.localhost port 9 after 0 ms: Couldn't connect to server"},
        {CURLE_OPERATION_TIMEDOUT, 0, ""},
        {CURLE_OPERATION_TIMEDOUT, 0, "Operation timed out after 500 milliseconds with 0 bytes received"},
        {CURLE_OPERATION_TIMEDOUT, ETIMEDOUT,
         "Failed to connect to quota.localhost port 9 after 500 ms: Timeout was reached"},
    };
    for (const auto& c : cases) {
        const core::MessageText text = control::describe_http_client_failure(c.code, c.os_errno, c.buffer);
        const core::MessageText message = "coordinator HTTP request failed: " + text;
        EXPECT_EQ(cli::errors::classify_cli_error_message(message.unquoted_text()), "connectivity") << text.text();
        EXPECT_NE(text.text().find(c.buffer), std::string::npos) << text.text();
    }
    // A refusal the system names keeps its message as it was.
    EXPECT_EQ(control::describe_http_client_failure(CURLE_COULDNT_CONNECT, ECONNREFUSED,
                                                    "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't "
                                                    "connect to server")
                  .text(),
              "Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to "
              "server (Connection refused (os error 111))");
}
