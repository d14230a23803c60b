// The loopback rule: the host text, and when a name must be looked up, every address it
// resolves to. Every lookup goes to a fake resolver, so nothing leaves the machine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/control.hpp"
#include "control_fixture/control_fixture.hpp"

using namespace brindlemoor;
using control_fixture::FakeDns;

TEST(ControlLoopback, ByHostTextOrEveryResolvedAddress) {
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
        {"loopback.test:7000", true},  // resolves to loopback addresses only
        {"mixed.test:7000", false},    // one resolved address is not loopback
        {"remote.test:7000", false},
        {"loopback.test", false},      // no port: no lookup can succeed
        {"unknown.test:7000", false},  // lookup fails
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
