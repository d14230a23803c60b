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
        {"a\xff"
         "b",
         false, "a" + r + "b"},
        {"\xc0\xaf", false, r + r},                  // overlong lead bytes start nothing
        {"\xe0\x80\xaf", false, r + r + r},          // overlong three-byte form
        {"\xed\xa0\x80", false, r + r + r},          // a surrogate
        {"\xf4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
        {"\xe2\x82", false, r},                      // truncated: one subpart
        {"\xf0\x9f\x98"
         "x",
         false, r + "x"},  // truncated before ASCII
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
        {"\xc2\x80\xc2\x9b"
         "2J\xc2\x9f\xc2\xa0",
         "\\u0080\\u009b2J\\u009f\xc2\xa0"},
        {"lone \x9b"
         "31m",
         "lone " + r + "31m"},
        {"cut \xe6\x97", "cut " + r},
        {"\\u001b stays as typed", "\\u001b stays as typed"},
        // The direction controls: marks, embeddings and overrides, isolates; their neighbours stay.
        {"\xe2\x80\x8e\xe2\x80\x8f", "\\u200e\\u200f"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae", "\\u202a\\u202b\\u202c\\u202d\\u202e"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
        {"file\xe2\x80\xaegnp.exe", "file\\u202egnp.exe"},
        // The Arabic letter mark is one of them too.
        {"\xd8\x9c"
         "abc",
         "\\u061cabc"},
        // Their neighbours: the narrow no-break space stays; the joiner, the paragraph separator
        // (a line break that no line feed replaces), the unassigned U+2065 and U+206A do not.
        {"\xe2\x80\x8d\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\\u200d\\u2029\xe2\x80\xaf\\u2065\\u206a"},
    };
    for (const auto& [in, shown] : cases) EXPECT_EQ(core::terminal_safe_text(in), shown) << in;
}

// The invisible format characters are escaped as the direction controls are, so that two names
// that differ only by one of them do not look the same; one above U+FFFF as its surrogate pair,
// as JSON writes it. The characters just outside each range stay.
TEST(Utf8Text, TerminalSafeTextEscapesInvisibleFormatCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"soft\xc2\xadhyphen", "soft\\u00adhyphen"},
        {"\xe1\xa0\x8e", "\\u180e"},
        {"\xe2\x80\x8a\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d", "\xe2\x80\x8a\\u200b\\u200c\\u200d"},
        {"\xe2\x81\x9f\xe2\x81\xa0\xe2\x81\xa4", "\xe2\x81\x9f\\u2060\\u2064"},
        {"\xe2\x81\xaa\xe2\x81\xaf\xe2\x81\xb0", "\\u206a\\u206f\xe2\x81\xb0"},
        {"\xef\xbb\xbf"
         "bom",
         "\\ufeffbom"},
        {"\xef\xbf\xaf\xef\xbf\xb8\xef\xbf\xb9\xef\xbf\xbb\xef\xbf\xbc",
         "\xef\xbf\xaf\\ufff8\\ufff9\\ufffb\xef\xbf\xbc"},
        // Tag characters: the language tag U+E0001 and U+E0020..U+E007F.
        {"\xf3\xa0\x80\x81", "\\udb40\\udc01"},
        {"a\xf3\xa0\x80\xa0\xf3\xa0\x81\xbf"
         "b",
         "a\\udb40\\udc20\\udb40\\udc7fb"},
        // Other characters above U+FFFF are shown as they are.
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"tab\tstays", "tab\tstays"},
    };
    for (const auto& [in, shown] : cases) {
        EXPECT_EQ(core::terminal_safe_text(in), shown) << in;
        EXPECT_EQ(core::terminal_safe_line(in), shown) << in;
        EXPECT_EQ(core::terminal_safe_block(in), shown) << in;
    }
}

// A line stays one line: the line feed is escaped as well, and everything else is as
// terminal_safe_text shows it.
TEST(Utf8Text, TerminalSafeLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\nb", "a\\u000ab"},
        {"a\rb", "a\\u000db"},
        {"a\xc2\x85"
         "b",
         "a\\u0085b"},
        {"a\xe2\x80\xa8"
         "b",
         "a\\u2028b"},
        {"a\xe2\x80\xa9"
         "b",
         "a\\u2029b"},
        {"a\xd8\x9c"
         "b",
         "a\\u061cb"},
        {"tab\tstays, \x1b[2J and \xe2\x80\xae go", "tab\tstays, \\u001b[2J and \\u202e go"},
        {"cut \xe6\x97", "cut \xef\xbf\xbd"},
        {"plain, é", "plain, é"},
    };
    for (const auto& [in, shown] : cases) EXPECT_EQ(core::terminal_safe_line(in), shown) << in;
    // Text of several lines keeps its line feeds, and its line breaks of other kinds are shown
    // escaped: a terminal or a reader of the text may start a line at one.
    EXPECT_EQ(core::terminal_safe_text("a\nb\xe2\x80\xa8"
                                       "c\xe2\x80\xa9"
                                       "d\r\xc2\x85"),
              "a\nb\\u2028c\\u2029d\\u000d\\u0085");
}

// Every character of Unicode's Default_Ignorable_Code_Point set shows nothing: the variation
// selectors, the Hangul fillers, the combining grapheme joiner, the Khmer inherent vowels, the
// shorthand and musical format controls, the reserved code points of the set, all its tags.
// Each range's first and last character is escaped, the characters just outside stay.
TEST(Utf8Text, TerminalSafeTextEscapesEveryDefaultIgnorableCharacter) {
    const std::pair<char32_t, char32_t> ranges[] = {
        {0x034F, 0x034F},   {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F}, {0x2065, 0x2065},
        {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}, {0xE0100, 0xE01EF},
    };
    auto utf8 = [](char32_t c) {
        std::string out;
        core::append_utf8(out, c);
        return out;
    };
    for (const auto& [first, last] : ranges) {
        for (const char32_t c : {first, last}) {
            const std::string in = utf8(c);
            EXPECT_EQ(core::terminal_safe_text(in).rfind("\\u", 0), 0u) << std::hex << static_cast<unsigned>(c);
            EXPECT_TRUE(core::is_direction_or_invisible_format_character(c)) << std::hex << static_cast<unsigned>(c);
        }
    }
    // Just outside the ranges.
    for (const char32_t c : {0x180A, 0x1161, 0x17B6, 0x3165, 0xFE10, 0xFFA1, 0xFFFC, 0x1BCA4, 0x1D17B, 0xE1000, 0x034E,
                             0x115E, 0x17B3, 0xFDFF, 0x1D172}) {
        const std::string in = utf8(c);
        EXPECT_EQ(core::terminal_safe_text(in), in) << std::hex << static_cast<unsigned>(c);
        EXPECT_FALSE(core::is_direction_or_invisible_format_character(c)) << std::hex << static_cast<unsigned>(c);
    }
}

// Another program's lines inside one of the client's: each line feed stays and the next line is
// indented, so none of them starts where a line of the client's would; every other line break
// is escaped as on one line.
TEST(Utf8Text, TerminalSafeBlock) {
    const std::pair<std::string, std::string> cases[] = {
        {"one line", "one line"},
        {"a\nError (authentication, exit 20): b", "a\n  Error (authentication, exit 20): b"},
        {"a\n\nb\n", "a\n  \n  b\n  "},
        {"a\r\nb", "a\\u000d\n  b"},
        {"a\xc2\x85"
         "b\xe2\x80\xa8"
         "c\xe2\x80\xa9"
         "d",
         "a\\u0085b\\u2028c\\u2029d"},
        {"  --> src/lib.rs:2:1\n   |", "  --> src/lib.rs:2:1\n     |"},
        {"\x1b[31merror\x1b[0m\tx", "\\u001b[31merror\\u001b[0m\tx"},
    };
    for (const auto& [in, shown] : cases) EXPECT_EQ(core::terminal_safe_block(in), shown) << in;
}
