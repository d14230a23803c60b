#include <gtest/gtest.h>

#include "core/text.hpp"

using namespace brindlemoor;

// Each maximal invalid subpart becomes exactly one U+FFFD; well-formed text passes unchanged.
TEST(Utf8Text, ValidityAndLossyConversion) {
    const std::string r = "\xef\xbf\xbd";
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    };
    const Case cases[] = {
        {"", true, ""},
        {"plain ascii", true, "plain ascii"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a\xff" "b", false, "a" + r + "b"},
        {"\xc0\xaf", false, r + r},                   // overlong lead bytes start nothing
        {"\xe0\x80\xaf", false, r + r + r},           // overlong three-byte form
        {"\xed\xa0\x80", false, r + r + r},           // a surrogate
        {"\xf4\x90\x80\x80", false, r + r + r + r},   // above U+10FFFF
        {"\xe2\x82", false, r},                       // truncated: one subpart
        {"\xf0\x9f\x98" "x", false, r + "x"},         // truncated before ASCII
        {"\xe2\x82\xe2\x82\xac", false, r + "\xe2\x82\xac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(core::valid_utf8(c.in), c.valid);
        EXPECT_EQ(core::lossy_utf8(c.in), c.lossy);
    }
}

// Every control character but line feed and tab is written as \u and four lowercase hex digits,
// whether it came as one byte (C0, DEL) or as two (C1); an invalid subpart becomes U+FFFD, so no
// lone 0x80..0x9F byte reaches a terminal either.
TEST(Utf8Text, TerminalSafeText) {
    const std::string r = "\xef\xbf\xbd";
    const std::pair<std::string, std::string> cases[] = {
        {"plain text, é and 日本", "plain text, é and 日本"},
        {"two\nlines\tand a tab", "two\nlines\tand a tab"},
        {"\x1b]0;PWNED\x07", "\\u001b]0;PWNED\\u0007"},
        {std::string("nul\0cr\r", 7), "nul\\u0000cr\\u000d"},
        {"\x1f\x7f", "\\u001f\\u007f"},
        {"\xc2\x80\xc2\x9b" "2J\xc2\x9f\xc2\xa0", "\\u0080\\u009b2J\\u009f\xc2\xa0"},
        {"lone \x9b" "31m", "lone " + r + "31m"},
        {"cut \xe6\x97", "cut " + r},
        {"\\u001b stays as typed", "\\u001b stays as typed"},
    };
    for (const auto& [in, shown] : cases) EXPECT_EQ(core::terminal_safe_text(in), shown) << in;
}
