// Endpoint normalisation and endpoint identity. Every name lookup goes to a fake resolver, so
// nothing leaves the machine.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "control/control.hpp"
#include "control_fixture/control_fixture.hpp"

using namespace brindlemoor;
using control_fixture::FakeDns;

namespace {

// Turns the transport error into nullopt plus its message, so one table can hold both identities
// and errors; other exception types pass through.
std::optional<std::string> identity_or_error(const std::string& endpoint, std::string* error) {
    try {
        return control::endpoint_identity(endpoint);
    } catch (const control::ControlTransportError& e) {
        *error = e.what();
        return std::nullopt;
    }
}

}  // namespace

TEST(ControlEndpoint, ApiUrlNormalisesEveryAcceptedSpelling) {
    struct Case {
        std::string endpoint, path, expected;
    };
    // Surrounding blanks and repeated trailing slashes go, and so do the leading and trailing
    // characters of the last case; one known API suffix is replaced by the requested path, while
    // host case, port and query text are kept.
    const std::vector<Case> cases = {
        {"https://coord.example", "/api/v1/control", "https://coord.example/api/v1/control"},
        {"https://coord.example/", "/api/v1/control", "https://coord.example/api/v1/control"},
        {"  https://coord.example/api/v1/control/ \n", "/api/v1/control", "https://coord.example/api/v1/control"},
        {"https://coord.example/api/v1/login", "/api/v1/control", "https://coord.example/api/v1/control"},
        {"https://coord.example/api/v1/control", "/api/v1/login", "https://coord.example/api/v1/login"},
        {"https://coord.example/api/v1/login", "/api/v1/login", "https://coord.example/api/v1/login"},
        // Only one suffix goes, and nothing else is touched.
        {"https://coord.example/api/v1/login/api/v1/control", "/api/v1/login",
         "https://coord.example/api/v1/login/api/v1/login"},
        {"https://Coord.Example:8443/base?x=1", "/api/v1/control",
         "https://Coord.Example:8443/base?x=1/api/v1/control"},
        {"http://127.0.0.1:7000///", "/api/v1/control", "http://127.0.0.1:7000/api/v1/control"},
        {"\xC2\xA0https://coord.example\xE3\x80\x80", "/api/v1/control", "https://coord.example/api/v1/control"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(control::endpoint_api_url(c.endpoint, c.path), c.expected) << c.endpoint;
    }
}

TEST(ControlEndpoint, ApiUrlRefusals) {
    struct Case {
        std::string endpoint, path, message;
    };
    const std::vector<Case> cases = {
        {"", "/api/v1/control", "invalid coordinator endpoint: "},
        {" /// ", "/api/v1/control", "invalid coordinator endpoint: "},
        {"http://", "/api/v1/control", "invalid coordinator endpoint: http:"},
        {"https:///", "/api/v1/control", "invalid coordinator endpoint: https:"},
        {"HTTPS://coord.example", "/api/v1/control", "invalid coordinator endpoint: HTTPS://coord.example"},
        {"https://coord.example", "", "invalid coordinator endpoint: "},
        {"https://coord.example", "api/v1/control", "invalid coordinator endpoint: api/v1/control"},
    };
    for (const auto& c : cases) {
        try {
            control::endpoint_api_url(c.endpoint, c.path);
            ADD_FAILURE() << "accepted " << c.endpoint;
        } catch (const control::ControlTransportError& e) {
            // Every refusal here carries Kind::InvalidEndpoint, whatever its cause.
            EXPECT_EQ(e.kind(), control::ControlTransportError::Kind::InvalidEndpoint);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(ControlEndpoint, IdentityMatchesOnlyTheSameAddressForm) {
    FakeDns dns;
    struct Case {
        std::string endpoint;
        std::string identity;  // empty: the error below
        std::string error;
    };
    const std::vector<Case> cases = {
        {"localhost:7000", "brindlemoor+tcp://localhost:7000", ""},
        {" brindlemoor+tcp://localhost:7000 ", "brindlemoor+tcp://localhost:7000", ""},
        {"127.0.0.1:7000", "brindlemoor+tcp://127.0.0.1:7000", ""},
        {"brindlemoor+tcp://127.0.0.1:7000/x", "brindlemoor+tcp://127.0.0.1:7000/x", ""},
        {"https://coord.example/", "https://coord.example/api/v1/control", ""},
        {"https://coord.example/api/v1/login", "https://coord.example/api/v1/control", ""},
        {"http://localhost:8080", "http://localhost:8080/api/v1/control", ""},
        {"http://10.0.0.5:8080", "", "insecure remote coordinator endpoint is forbidden: http://10.0.0.5:8080"},
        {"http://", "", "insecure remote coordinator endpoint is forbidden: http://"},
        {"remote.test:7000", "", "insecure remote coordinator endpoint is forbidden: remote.test:7000"},
        {"brindlemoor+tcp://remote.test:7000", "",
         "insecure remote coordinator endpoint is forbidden: brindlemoor+tcp://remote.test:7000"},
        {"  ", "", "insecure remote coordinator endpoint is forbidden: "},
        {"https:///", "", "invalid coordinator endpoint: https:"},
    };
    for (const auto& c : cases) {
        std::string error;
        auto identity = identity_or_error(c.endpoint, &error);
        if (c.identity.empty()) {
            EXPECT_FALSE(identity) << c.endpoint;
            EXPECT_EQ(error, c.error) << c.endpoint;
        } else {
            // When an identity was expected but the call threw, value_or shows the error in angle
            // brackets in the failure output.
            EXPECT_EQ(identity.value_or("<" + error + ">"), c.identity) << c.endpoint;
        }
    }
    EXPECT_NE(control::endpoint_identity("localhost:7000"), control::endpoint_identity("127.0.0.1:7000"));
}
