#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"

using namespace brindlemoor;

TEST(PlainText, UnsignedDecimalTakesDigitsAndOneLeadingPlus) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> value;
    };
    for (const auto& c : std::vector<Case>{{"0", 0},
                                           {"+0", 0},
                                           {"007", 7},
                                           {"+30", 30},
                                           {"18446744073709551615", UINT64_MAX},
                                           {"+18446744073709551615", UINT64_MAX},
                                           {"00018446744073709551615", UINT64_MAX},  // zeros never overflow
                                           {"18446744073709551616", std::nullopt},
                                           {"99999999999999999999", std::nullopt},
                                           {"", std::nullopt},
                                           {"+", std::nullopt},
                                           {"++5", std::nullopt},
                                           {"-5", std::nullopt},
                                           {"-0", std::nullopt},
                                           {" 5", std::nullopt},
                                           {"5 ", std::nullopt},
                                           {"5+", std::nullopt},
                                           {"1.5", std::nullopt},
                                           {"0x10", std::nullopt},
                                           {"1e3", std::nullopt},
                                           {"\xEF\xBC\x93", std::nullopt},  // a full-width digit is no digit
                                           {std::string("5\0", 2), std::nullopt}})
        EXPECT_EQ(core::parse_unsigned_decimal(c.text), c.value) << testing::PrintToString(c.text);
}

TEST(PlainText, JoinPutsTheSeparatorBetweenPartsOnly) {
    EXPECT_EQ(core::join({}, ", "), "");
    EXPECT_EQ(core::join({"a"}, ", "), "a");
    EXPECT_EQ(core::join({"a", "", "c"}, ": "), "a: : c");
    EXPECT_EQ(core::join({"a", "b"}, ""), "ab");
}
