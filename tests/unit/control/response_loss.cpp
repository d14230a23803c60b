// The lost-reply switch over every form: which request it drops, and that it fires once.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "control/control.hpp"
#include "control_fixture/control_fixture.hpp"
#include "scripted_coordinator.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using control_fixture::kForms;
using control_fixture::request_of_size;
using control_fixture::transport_error;
using scripted::Action;
using scripted::ScriptedCoordinator;

namespace {

// The variable for the guard's lifetime, and the one reply the process may lose not yet lost.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : variable_(name, value) {
        control::reset_response_loss_switch_for_testing();
    }
    ~EnvGuard() { control::reset_response_loss_switch_for_testing(); }

private:
    testkit::ScopedEnv variable_;
};

}  // namespace

TEST(ControlResponseLoss, LostReplySwitchDropsExactlyOneMatchingRequest) {
    for (const auto& form : kForms) {
        SCOPED_TRACE(form.name);
        EnvGuard env(control::kDropResponseVariable, "list_processes");
        ScriptedCoordinator coordinator;
        coordinator.script("list_processes", Action::reply({{"type", "processes"}}));
        coordinator.script("other", Action::reply({{"type", "ok"}}));
        control::ControlSession session = control::ControlSession::connect(form.endpoint(coordinator));
        auto envelope = [](core::Json payload) {
            return core::Json{{"type", "coordinator_request"}, {"payload", std::move(payload)}};
        };

        // Too large: refused before the switch is looked at, so it stays armed.
        core::Json big = request_of_size(control::kMaxFrameBytes + 1);
        big["type"] = "list_processes";
        EXPECT_EQ(transport_error([&] { session.request(big); }), "coordinator control frame exceeds 1048576 bytes");
        // The inner request decides for a wrapper, even when the payload's own type matches.
        core::Json wrapped = envelope({{"type", "list_processes"}, {"request", {{"type", "other"}}}});
        EXPECT_EQ(session.request(wrapped)["type"], "ok");

        core::Json listing = envelope({{"type", "authenticated"}, {"request", {{"type", "list_processes"}}}});
        EXPECT_EQ(transport_error([&] { session.request(listing); }),
                  "coordinator closed the local control session without a response");
        EXPECT_EQ(session.completed_requests(), 1u);
        ASSERT_TRUE(coordinator.wait_for_frames(2));
        EXPECT_EQ(coordinator.frames()[1].operation, "list_processes") << "the dropped request was sent";

        control::ControlSession second = control::ControlSession::connect(form.endpoint(coordinator));
        EXPECT_EQ(second.request(listing)["type"], "processes");
        EXPECT_EQ(second.completed_requests(), 1u);
    }
}
