/*
 * Checks three plain-text helpers against tables of inputs and expected results: the unsigned
 * decimal parser, the joiner and the shell-word quoter. Each row goes through its helper, and the
 * input is printed with PrintToString on failure so that an unprintable byte stays visible.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text.hpp"

using namespace brindlemoor;

// Only ASCII digits with at most one leading plus are accepted. Anything else gives no value: a
// sign other than one plus, blanks, a point, a hex or exponent form, or a trailing byte.
// "18446744073709551616" is one more than UINT64_MAX, so it overflows, while leading zeros before
// UINT64_MAX still parse.
TEST(PlainText, UnsignedDecimalTakesDigitsAndOneLeadingPlus) {
    struct Case {
        std::string text;
        // nullopt means the text must be rejected; a value means it must parse to exactly that
        // number.
        std::optional<std::uint64_t> value;
    };
    // std::string("5\0", 2) keeps the NUL as a second byte, so the parser must read the whole
    // length and not stop at the first NUL.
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

// The separator goes only between parts: zero parts give "", one part gives no separator, an empty
// middle part still gets a separator on each side ("a: : c"), and an empty separator simply
// concatenates.
TEST(PlainText, JoinPutsTheSeparatorBetweenPartsOnly) {
    EXPECT_EQ(core::join({}, ", "), "");
    EXPECT_EQ(core::join({"a"}, ", "), "a");
    EXPECT_EQ(core::join({"a", "", "c"}, ": "), "a: : c");
    EXPECT_EQ(core::join({"a", "b"}, ""), "ab");
}

// Inside single quotes a shell takes every byte as it is but the quote itself. Unquoted, zsh
// expands a word that begins with `=`, and any shell one that begins with `~` or `#`.
TEST(PlainText, ShellWordQuotesAllButPlainAddressesAndUrls) {
    // Letters, digits and the characters of plain addresses and URLs (. : / + - _ % @ , =) stay
    // bare. Any other character, an empty word or a risky first character wraps the whole word in
    // single quotes. An inner quote becomes '\'' (close, escaped quote, reopen), so "it's" yields
    // 'it'\''s'.
    for (const auto& [text, word] : std::vector<std::pair<std::string, std::string>>{
             {"127.0.0.1:7000", "127.0.0.1:7000"},
             {"brindlemoor+tcp://127.0.0.1:7000", "brindlemoor+tcp://127.0.0.1:7000"},
             {"https://coordinator.example/a_b-c%20d@x,y=z", "https://coordinator.example/a_b-c%20d@x,y=z"},
             {"", "''"},
             {"[::1]:7000", "'[::1]:7000'"},
             {"https://c.example/?a=1&b=2", "'https://c.example/?a=1&b=2'"},
             {"host:1; rm -rf ~", "'host:1; rm -rf ~'"},
             {"it's", "'it'\\''s'"},
             {"$(id)`x`\"\\", "'$(id)`x`\"\\'"},
             {"a\nb", "'a\nb'"},
             {"=ls", "'=ls'"},
             {"a=ls", "a=ls"},
             {"~root", "'~root'"},
             {"#x", "'#x'"},
             {"-x", "-x"}}) {
        EXPECT_EQ(core::shell_word(text), word) << testing::PrintToString(text);
    }
}
