/*
 * Checks how the task join timeout is read from an optional setting, when an elapsed wait counts
 * as past that limit, and the text and fields of the timeout error. Each test walks a table of
 * cases and streams the input next to any mismatch, so a failing row can be identified from the
 * output alone.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "core/limits.hpp"

using namespace brindlemoor;

namespace {

// One row of the parse table: the raw setting text and the number of seconds the resulting timeout
// must hold.
struct Case {
    std::optional<std::string> value;  // nullopt: unset
    std::uint64_t seconds;
};

TEST(TaskJoinLimit, ParsesTheSetting) {
    // Only ASCII digits, optionally after a single plus sign, with a value from 1 up to the
    // uint64_t maximum are accepted; zero, other signs, spaces, units, decimals, hex and anything
    // past the maximum (one more than it, for example) all fall back to 86400. Leading zeros are
    // allowed, so 0030 gives 30.
    const Case cases[] = {
        {std::nullopt, 86400},
        {"", 86400},
        {"0", 86400},
        {"+0", 86400},
        {"000", 86400},
        {"+", 86400},
        {"-5", 86400},
        {" 30", 86400},
        {"30 ", 86400},
        {"30s", 86400},
        {"1.5", 86400},
        {"++30", 86400},
        {"0x10", 86400},
        {"18446744073709551616", 86400},
        {"99999999999999999999", 86400},
        {"\xEF\xBC\x93", 86400},  // a full-width digit is not a digit
        {"30", 30},
        {"+30", 30},
        {"0030", 30},
        {"1", 1},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
    };
    // value_or gives an unset setting a readable label in the failure output.
    for (const auto& c : cases)
        EXPECT_EQ(core::task_join_timeout_from(c.value).count(), c.seconds) << c.value.value_or("<unset>");
}

TEST(TaskJoinLimit, ExceededOnlyWhenStrictlyGreater) {
    using namespace std::chrono;
    const core::TaskJoinTimeout max_limit(std::numeric_limits<std::uint64_t>::max());
    struct Exceeded {
        nanoseconds elapsed;
        core::TaskJoinTimeout limit;
        bool exceeded;
    };
    // The limit is exclusive: exactly 30 s is within it, while one nanosecond more is past it. A
    // negative elapsed time never exceeds a positive limit.
    const Exceeded cases[] = {
        {seconds(30), core::TaskJoinTimeout(30), false},
        {seconds(30) + nanoseconds(1), core::TaskJoinTimeout(30), true},
        {seconds(29), core::TaskJoinTimeout(30), false},
        {seconds(31), core::TaskJoinTimeout(30), true},
        {nanoseconds(-5), core::TaskJoinTimeout(1), false},
        {nanoseconds::max(), max_limit, false},  // a huge limit must not wrap into a small one
        {nanoseconds::max(), core::TaskJoinTimeout(86400), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::task_join_time_exceeded(c.elapsed, c.limit), c.exceeded)
            << c.elapsed.count() << " vs " << c.limit.count();
    }
}

TEST(TaskJoinLimit, TimeoutMessage) {
    // The message names the wait in seconds and the task, and says the child was left running. The
    // kind, task and waited_seconds accessors must return what timeout was given.
    const core::TaskJoinError error = core::TaskJoinError::timeout(core::TaskInstanceId::parse("t-1"), 86400);
    EXPECT_EQ(std::string(error.what()),
              "timed out after 86400 seconds waiting for task t-1; the child task was left running");
    EXPECT_EQ(error.kind(), core::TaskJoinError::Kind::Timeout);
    EXPECT_EQ(error.task().text(), "t-1");
    EXPECT_EQ(error.waited_seconds(), 86400u);
}

}  // namespace
