// Endpoint normalisation, the loopback rule and endpoint identity. Every name lookup goes to a
// fake resolver, so nothing leaves the machine.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "control/control.hpp"

using namespace brindlemoor;
namespace {

control::

    ResolvedAddress address(const std::string& ip, int port) {
    control::ResolvedAddress a;
    sockaddr_in v4{};
    if (inet_pton(AF_INET, ip.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        std::memcpy(&a.address, &v4, sizeof v4);
        a.length = sizeof v4;
        return a;
    }
    sockaddr_in6 v6{};
    inet_pton(AF_INET6, ip.c_str(), &v6.sin6_addr);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&a.address, &v6, sizeof v6);
    a.length = sizeof v6;
    return a;
}

// Names this table knows; every other name fails like an unknown host.
class FakeDns {
public:
    FakeDns()
        : scope_([this](const std::string& host, const std::string& port) {
              lookups.push_back(host + ":" + port);
              control::ResolveResult result;
              auto it = names.find(host);
              if (it == names.end()) {
                  result.error = "Name or service not known";
                  return result;
              }
              for (const auto& ip : it->second) result.addresses.push_back(address(ip, std::stoi(port)));
              return result;
          }) {}
    std::map<std::string, std::vector<std::string>> names{
        {"loopback.test", {"127.0.0.1", "::1"}},
        {"mixed.test", {"127.0.0.1", "192.0.2.7"}},
        {"remote.test", {"192.0.2.7"}},
    };
    std::vector<std::string> lookups;

private:
    control::ScopedResolver scope_;
};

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
        {"https://Coord.Example:8443/base?x=1", "/api/v1/control", "https://Coord.Example:8443/base?x=1/api/v1/control"},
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
            EXPECT_EQ(e.kind(), control::ControlTransportError::Kind::InvalidEndpoint);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(ControlEndpoint, LoopbackRule) {
    FakeDns dns;
    struct Case {
        std::string endpoint;
        bool loopback;
    };
    const std::vector<Case> cases = {
        {"localhost", true},
        {"  LocalHost:7000 ", true},
        {"http://localhost:8080/api/v1/control", true},
        {"http://127.0.0.2:8080", true},
        {"127.255.0.1:1", true},
        {"http://[::1]:8080", true},
        {"brindlemoor+tcp://[::1]:7000", true},
        {"https://localhost", true},
        {"http://10.0.0.5:8080", false},
        {"http://[::2]:8080", false},
        {"http://[::1", false},
        {"loopback.test:7000", true},       // resolves to loopback addresses only
        {"mixed.test:7000", false},         // one resolved address is not loopback
        {"remote.test:7000", false},
        {"loopback.test", false},           // no port: no lookup can succeed
        {"unknown.test:7000", false},       // lookup fails
        // User information hides the real host: never loopback, whatever a resolver says.
        {"http://localhost:1@remote.test", false},
        {"http://user@localhost:8080", false},
        {"http://127.0.0.1:80@loopback.test:80", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(control::endpoint_is_loopback(c.endpoint), c.loopback) << "'" << c.endpoint << "'";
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
            EXPECT_EQ(identity.value_or("<" + error + ">"), c.identity) << c.endpoint;
        }
    }
    EXPECT_NE(control::endpoint_identity("localhost:7000"), control::endpoint_identity("127.0.0.1:7000"));
}

TEST(ControlEndpoint, InsecureEndpointsAreRefusedBeforeAnythingIsContacted) {
    FakeDns dns;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://10.0.0.5:8080", "insecure remote coordinator endpoint is forbidden: http://10.0.0.5:8080"},
        {" http://remote.test:8080 ", "insecure remote coordinator endpoint is forbidden: http://remote.test:8080"},
        {"http://localhost:1@remote.test", "insecure remote coordinator endpoint is forbidden: http://localhost:1@remote.test"},
        {"", "insecure remote coordinator endpoint is forbidden: "},
        {"brindlemoor+tcp://mixed.test:7000", "insecure remote coordinator endpoint is forbidden: brindlemoor+tcp://mixed.test:7000"},
        {"HTTPS://localhost.test:443", "insecure remote coordinator endpoint is forbidden: HTTPS://localhost.test:443"},
        {"http://", "invalid coordinator endpoint: http:"},
    };
    for (const auto& [endpoint, message] : cases) {
        try {
            control::ControlSession::connect(endpoint);
            ADD_FAILURE() << "connected to " << endpoint;
        } catch (const control::ControlTransportError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // Only the loopback rule's lookups happened; no connection was tried to any of them.
    for (const auto& lookup : dns.lookups) EXPECT_NE(lookup.find(".test"), std::string::npos) << lookup;
}

TEST(ControlEndpoint, HttpsSessionIsPreparedWithoutContact) {
    FakeDns dns;
    control::ControlSession session = control::ControlSession::connect(" https://coord.example/api/v1/login ");
    EXPECT_FALSE(session.is_tcp());
    EXPECT_EQ(session.url(), "https://coord.example/api/v1/control");
    EXPECT_EQ(session.completed_requests(), 0u);
    control::ControlSession login =
        control::ControlSession::connect_to_api_path("https://coord.example/", control::kLoginPath);
    EXPECT_EQ(login.url(), "https://coord.example/api/v1/login");
    EXPECT_TRUE(dns.lookups.empty());
}
