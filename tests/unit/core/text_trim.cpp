#include <gtest/gtest.h>

#include "core/text.hpp"

using namespace brindlemoor;

TEST(BundleText, LossyUtf8ReplacesEachMaximalInvalidSubsequence) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain", "plain"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {"a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"\xe2\x82", "\xef\xbf\xbd"},  // truncated three-byte form: one replacement
        {"\xe2\x82"
         "x",
         "\xef\xbf\xbd"
         "x"},
        {"\xc0\x80", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong lead, then a lone continuation
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xf0\x9f\x98", "\xef\xbf\xbd"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(core::lossy_utf8(in), out) << testing::PrintToString(in);
}

TEST(BundleText, TrimRemovesAsciiAndUnicodeBlanksAtBothEnds) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"  GIT \t", "GIT"},
        {"\n\r\f\v x y \n", "x y"},
        {"\xc2\xa0git\xe3\x80\x80", "git"},  // no-break space, ideographic space
        {"\xe2\x80\x83\xe2\x80\xa8", ""},
        {"   ", ""},
        {"a\xc2\xa9", "a\xc2\xa9"},  // a copyright sign is no blank
        // Overlong forms of a space or of U+2028 are no characters at all, so no blanks.
        {"\xc0\xa0x\xe0\x80\xa0", "\xc0\xa0x\xe0\x80\xa0"},
        {"x\xe0\x80\xa8", "x\xe0\x80\xa8"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(core::trim_unicode_space(in), out) << testing::PrintToString(in);
    EXPECT_EQ(core::ascii_lowercase("My.PLUGIN-\xc3\x89"), "my.plugin-\xc3\x89");
}
