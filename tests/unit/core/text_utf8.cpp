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
