// Built into each test program: every test must leave the process as it found it (see
// process_state.hpp). One that does not fails, naming what it changed, and the state is put
// back so that the tests after it run as they would alone.

#include <gtest/gtest.h>

#include "process_state.hpp"

namespace {

class ProcessStateCheck : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { before_ = testkit::capture_process_state(); }

    // End events reach the listeners in reverse order, so the result printer, appended first,
    // sees this failure.
    void OnTestEnd(const testing::TestInfo&) override {
        const auto changes = testkit::process_state_changes(before_, testkit::capture_process_state());
        if (changes.empty()) return;
        std::string listed;
        for (const auto& change : changes) listed += "\n  " + change;
        ADD_FAILURE() << "the test left the process changed:" << listed;
        testkit::restore_process_state(before_);
    }

    testkit::ProcessState before_;
};

const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateCheck);
    return true;
}();

}  // namespace
