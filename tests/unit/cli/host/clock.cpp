/*
 * Checks the host clock helpers: nonce_text joins a prefix, a nanosecond count and a process id
 * with hyphens. command_nonce fills the last two from the current clock and getpid, and
 * clock_and_process returns both of those values together.
 */
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "cli/host/clock.hpp"
#include "core/unique_id.hpp"

using namespace brindlemoor;

TEST(HostClock, NonceIsPrefixNanosecondsAndProcessId) {
    EXPECT_EQ(cli::host::nonce_text("node-heartbeat", 0, 42), "node-heartbeat-0-42");
    // Beyond 64 bits the middle field keeps every digit.
    const unsigned __int128 big = static_cast<unsigned __int128>(1) << 64;
    // 2^64 is 18446744073709551616, so adding 5 gives ...621; a count past 64 bits must still
    // print every digit.
    EXPECT_EQ(cli::host::nonce_text("p", big + 5, 7), "p-18446744073709551621-7");

    const std::string nonce = cli::host::command_nonce("admin-status");
    const std::string pid = std::to_string(::getpid());
    ASSERT_EQ(nonce.rfind("admin-status-", 0), 0u);
    ASSERT_GT(nonce.size(), pid.size() + 1);
    EXPECT_EQ(nonce.substr(nonce.size() - pid.size() - 1), "-" + pid);
    // 13 is the length of "admin-status-", so the nanosecond digits lie between that prefix and
    // the hyphen before the pid.
    const std::string middle = nonce.substr(13, nonce.size() - 13 - pid.size() - 1);
    EXPECT_GE(middle.size(), 19u) << nonce;  // nanoseconds since 1970 have 19 digits today
    EXPECT_EQ(middle.find_first_not_of("0123456789"), std::string::npos) << nonce;
    EXPECT_GT(cli::host::unix_timestamp_seconds(), 1700000000u);
}

TEST(HostClock, ClockAndProcessAreTodaysAndOurs) {
    const cli::host::ClockAndProcess now = cli::host::clock_and_process();
    EXPECT_EQ(now.pid, static_cast<long>(::getpid()));
    // Nanoseconds since 1970 have 19 digits today.
    EXPECT_EQ(core::UniqueIdPart(now.nanoseconds).text().size(), 19u);
}
