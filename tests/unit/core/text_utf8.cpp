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

// Every control character but line feed and tab, and every direction control, is written as \u
// and four lowercase hex digits, whether it came as one byte (C0, DEL), two (C1) or three; an
// invalid subpart becomes U+FFFD, so no lone 0x80..0x9F byte reaches a terminal either.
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
        // The direction controls: marks, embeddings and overrides, isolates; their neighbours stay.
        {"\xe2\x80\x8e\xe2\x80\x8f", "\\u200e\\u200f"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae", "\\u202a\\u202b\\u202c\\u202d\\u202e"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
        {"file\xe2\x80\xaegnp.exe", "file\\u202egnp.exe"},
        // The Arabic letter mark is one of them too.
        {"\xd8\x9c" "abc", "\\u061cabc"},
        {"\xe2\x80\x8d\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\x8d\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
    };
    for (const auto& [in, shown] : cases) EXPECT_EQ(core::terminal_safe_text(in), shown) << in;
}

// A line stays one line: every line break is escaped as well (the separators U+2028 and U+2029
// too, which terminal_safe_text leaves), and everything else is as terminal_safe_text shows it.
TEST(Utf8Text, TerminalSafeLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\nb", "a\\u000ab"},
        {"a\rb", "a\\u000db"},
        {"a\xc2\x85" "b", "a\\u0085b"},
        {"a\xe2\x80\xa8" "b", "a\\u2028b"},
        {"a\xe2\x80\xa9" "b", "a\\u2029b"},
        {"a\xd8\x9c" "b", "a\\u061cb"},
        {"tab\tstays, \x1b[2J and \xe2\x80\xae go", "tab\tstays, \\u001b[2J and \\u202e go"},
        {"cut \xe6\x97", "cut \xef\xbf\xbd"},
        {"plain, é", "plain, é"},
    };
    for (const auto& [in, shown] : cases) EXPECT_EQ(core::terminal_safe_line(in), shown) << in;
    // Text of several lines keeps its line feeds and separators.
    EXPECT_EQ(core::terminal_safe_text("a\nb\xe2\x80\xa8" "c"), "a\nb\xe2\x80\xa8" "c");
}
