/*
 * Checks that unique_id writes the prefix and then each integer of a mixed-type list in decimal
 * after a dash, for 128-bit, unsigned, negative and extreme values; an empty list gives the prefix
 * alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/unique_id.hpp"

using namespace brindlemoor;

TEST(UniqueId, EveryPartFollowsADashInDecimal) {
    // 2^64 + 5 is 18446744073709551621, so the second case shows the 128-bit value written in full
    // rather than cut to 64 bits.
    const unsigned __int128 beyond_64_bits = (static_cast<unsigned __int128>(1) << 64) + 5;
    EXPECT_EQ(core::unique_id("launch", {41, 1700000000123456789LL, std::size_t{1}}),
              "launch-41-1700000000123456789-1");
    EXPECT_EQ(core::unique_id("p", {beyond_64_bits, 7L}), "p-18446744073709551621-7");
    EXPECT_EQ(core::unique_id("p", {static_cast<unsigned __int128>(0), 0}), "p-0-0");
    EXPECT_EQ(core::unique_id(".a.json.tmp", {std::numeric_limits<unsigned>::max(), 0u}), ".a.json.tmp-4294967295-0");
    EXPECT_EQ(core::unique_id("n", {std::numeric_limits<std::uint64_t>::max()}), "n-18446744073709551615");
    // A negative number keeps its sign, so that its dash and the separator both show.
    EXPECT_EQ(core::unique_id("n", {-5L, std::numeric_limits<long long>::min()}), "n--5--9223372036854775808");
    EXPECT_EQ(core::unique_id("bare", {}), "bare");
}
