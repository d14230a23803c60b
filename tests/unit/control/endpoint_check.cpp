// What a session refuses of an endpoint's text alone: the check opening a session starts with
// (and callers run to refuse before they write anything), and the HTTP library's refusal of a
// URL, held against what the library's own transfer reports. Every name lookup goes to a fake
// resolver, so nothing leaves the machine.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "control/control.hpp"
#include "control/http_library.hpp"
#include "control_fixture/control_fixture.hpp"

using namespace brindlemoor;
using control_fixture::FakeDns;
using control_fixture::transport_error;

TEST(ControlEndpointCheck, RefusesOnItsFaceWhatConnectRefusesAndNothingElse) {
    FakeDns dns;
    const auto insecure = [](const std::string& endpoint) {
        return "insecure remote coordinator endpoint is forbidden: " + endpoint;
    };
    const auto io = [](const std::string& text) {
        return "coordinator transport I/O failed: invalid socket address " + text;
    };
    struct Case {
        std::string endpoint;
        std::string message;  // empty: passes, left to what a lookup or a connection shows
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:99999", io("127.0.0.1:99999: invalid port value")},
        {" [::1]:abc ", io("[::1]:abc: invalid port value")},
        {"localhost", io("localhost: missing port")},
        {"brindlemoor+tcp://127.0.0.1:7000/x", io("127.0.0.1:7000/x: invalid port value")},
        // The loopback rule comes before the port.
        {"10.0.0.5:99999", insecure("10.0.0.5:99999")},
        {":8080", insecure(":8080")},  // an empty host: nothing to look up
        {"", insecure("")},
        {"remote.test", insecure("remote.test")},  // no port: no lookup can succeed
        {"ftp://x", insecure("ftp://x")},
        {"http://", "invalid coordinator endpoint: http:"},
        {"https:///", "invalid coordinator endpoint: https:"},
        {"http://10.0.0.5:8080", insecure("http://10.0.0.5:8080")},
        {"http://example.com", insecure("http://example.com")},
        {"http://user@localhost:8080", insecure("http://user@localhost:8080")},
        {"remote.test:7000", ""},
        {"http://remote.test:8080", ""},
        {"https://remote.test", ""},
        {"127.0.0.1:7000", ""},
        {"localhost:7000", ""},
        {"http://localhost:99999", ""},  // the HTTP library refuses it when a request is made
    };
    for (const auto& c : cases) {
        const std::string face = transport_error([&] { control::refuse_endpoint_on_its_face(c.endpoint); });
        if (c.message.empty()) {
            EXPECT_EQ(face, "<no error>") << "'" << c.endpoint << "'";
            continue;
        }
        EXPECT_EQ(face, c.message) << "'" << c.endpoint << "'";
        EXPECT_EQ(transport_error([&] { control::ControlSession::connect(c.endpoint); }), c.message)
            << "'" << c.endpoint << "'";
    }
    EXPECT_EQ(dns.lookups, std::vector<std::string>{});
}

namespace {

int sockets_asked = 0;

curl_socket_t refuse_socket(void*, curlsocktype, curl_sockaddr*) {
    ++sockets_asked;
    return CURL_SOCKET_BAD;
}

// What the library's own transfer reports for a POST to `url` that may open no socket: the
// code and the text of its error buffer.
std::pair<CURLcode, std::string> transfer_outcome(const std::string& url) {
    const control::CurlLibrary& lib = control::curl_library();
    control::CurlHandle handle(lib.easy_init());
    char error[CURL_ERROR_SIZE] = {0};
    CURL* c = handle.get();
    lib.easy_setopt(c, CURLOPT_URL, url.c_str());
    lib.easy_setopt(c, CURLOPT_POSTFIELDS, "{}");
    lib.easy_setopt(c, CURLOPT_NOPROXY, "*");
    lib.easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    lib.easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, refuse_socket);
    control::CurlMulti multi(lib.multi_init());
    lib.multi_add_handle(multi.get(), c);
    CURLcode code = CURLE_FAILED_INIT;
    for (int running = 1; running != 0;) {
        if (lib.multi_perform(multi.get(), &running) != CURLM_OK) break;
        if (running != 0) lib.multi_poll(multi.get(), nullptr, 0, 100, nullptr);
    }
    int left = 0;
    while (CURLMsg* message = lib.multi_info_read(multi.get(), &left))
        if (message->msg == CURLMSG_DONE) code = message->data.result;
    lib.multi_remove_handle(multi.get(), c);
    return {code, error};
}

}  // namespace

TEST(ControlEndpointCheck, HttpUrlRefusalIsWhatTheTransferReports) {
    struct Case {
        std::string url;
        bool refused;
    };
    // Hosts the transfer would look up are all refused before the lookup; the others are
    // literal addresses, so that no lookup is ever made.
    const std::vector<Case> cases = {
        {"http://localhost:99999/api/v1/control", true},
        {"http://127.0.0.1:abc/api/v1/control", true},
        {"https://bad host.invalid/api/v1/control", true},
        {"https://[zz]:443/api/v1/control", true},
        {"https://:8080/api/v1/control", true},
        {"https://h.invalid/a b/api/v1/control", true},
        {"https://h.invalid:1:2/api/v1/control", true},
        {"https://ex\xC3\xA4mple.invalid/api/v1/control", true},  // no ASCII form in this locale
        {"http://127.0.0.1:1/api/v1/control", false},
        {"http://127.0.0.1:/api/v1/control", false},
        {"https://[::1]:1/base?x=1/api/v1/control", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<control::ControlTransportError> refusal = control::http_url_refusal(c.url);
        sockets_asked = 0;
        const auto [code, error] = transfer_outcome(c.url);
        EXPECT_EQ(refusal.has_value(), c.refused);
        if (!c.refused) {
            EXPECT_NE(code, CURLE_URL_MALFORMAT) << error;
            continue;
        }
        EXPECT_EQ(code, CURLE_URL_MALFORMAT);
        EXPECT_EQ(sockets_asked, 0);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->kind(), control::ControlTransportError::Kind::Http);
        const auto reported =
            control::ControlTransportError::http(control::describe_http_client_failure(code, 0, error));
        EXPECT_EQ(std::string(refusal->what()), reported.what());
    }

    // A session to such an endpoint opens, and every request ends in the refusal, uncounted.
    control::ControlSession session = control::ControlSession::connect("http://localhost:99999");
    const std::string expected = control::request_refusal_on_its_face("http://localhost:99999").value().what();
    EXPECT_EQ(expected, "coordinator HTTP request failed: URL using bad/illegal format or missing URL");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(transport_error([&] { session.request({{"type", "ping"}}); }), expected);
    EXPECT_EQ(session.completed_requests(), 0u);
    EXPECT_EQ(control::request_refusal_on_its_face("localhost:99"), std::nullopt);
}
