#pragma once
// Text helpers with one UTF-8 decoder beneath them: well-formedness, the lossy conversion shown
// wherever outside bytes (paths, program output) become text (each maximal invalid subpart
// becomes one U+FFFD), Unicode white-space trimming, and ASCII case folding. The decoder
// rejects overlong forms, surrogates and anything above U+10FFFF. Beside them the plain
// helpers on bytes: the decimal number parse, joining, searching.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlemoor::core {

// One character read at `i` (i < text.size()): a well-formed character and its code point, or
// (`valid` false, code point U+FFFD) the longest prefix that could start one, at least a byte.
struct Utf8Char {
    char32_t code_point;
    std::size_t length;
    bool valid;
};
Utf8Char decode_utf8(std::string_view text, std::size_t i);

bool valid_utf8(std::string_view text);
std::string lossy_utf8(std::string_view text);
// Appends the UTF-8 form of a code point (at most U+10FFFF, no surrogate).
void append_utf8(std::string& out, char32_t code_point);

// An inclusive range of code points; a table of them is sorted by `first` and has no overlaps.
struct CodeRange {
    uint32_t first;
    uint32_t last;
};

// Whether `c` lies in one of the ranges of such a table.
template <std::size_t N>
bool in_ranges(const CodeRange (&table)[N], uint32_t c) {
    // The first range that starts after `c`: only the one before it can hold `c`.
    const CodeRange* it =
        std::upper_bound(table, table + N, c, [](uint32_t v, const CodeRange& r) { return v < r.first; });
    return it != table && c <= (it - 1)->last;
}

// The characters with the Unicode White_Space property.
bool is_unicode_space(char32_t c);
// U+0000 to U+001F and U+007F to U+009F.
bool is_control_character(char32_t c);

// The characters that end a line: line feed, carriage return, U+0085 (next line), U+2028 (line
// separator) and U+2029 (paragraph separator).
bool is_line_break(char32_t c);
// Text for a terminal: every control character but line feed and tab (carriage return, the
// rest of C0, DEL and C1), U+2028, U+2029, and every direction control and invisible character
// (is_direction_or_invisible_format_character) written as `\u` and four lowercase hex digits,
// a character above U+FFFF as its surrogate pair (`\udb40\udc01`) as JSON writes it, so that
// text a peer sent cannot move the cursor, retitle the window, hide what came before, show
// itself reordered or make two different names look the same. Each maximal invalid subpart
// becomes U+FFFD as in lossy_utf8: a lone byte 0x80..0x9F is C1 to a terminal reading 8-bit
// controls.
std::string terminal_safe_text(std::string_view text);
// The same for text that must stay one line: the line feed is written as `\u` too.
std::string terminal_safe_line(std::string_view text);
// The same for another program's lines quoted inside a line of the client's: line feeds stay,
// each followed by two blanks, so that no line of it starts where a line of the client's would;
// every other line break is written as `\u`.
std::string terminal_safe_block(std::string_view text);

// The characters that show nothing themselves or change how the text around them is shown:
// Unicode's Default_Ignorable_Code_Point set (soft hyphen, U+034F, the bidirectional marks,
// embeddings, overrides and isolates, the Hangul fillers, the zero widths and joiners, the
// Mongolian and all other variation selectors, U+FEFF, the tags, the reserved ranges of the
// set) and the interlinear annotation marks U+FFF9..U+FFFB: one table, which the terminal
// escaping and the check of the sign-in URL share.
bool is_direction_or_invisible_format_character(char32_t c);

// Length of the white space character at the start (the end) of `text`, 0 when there is none.
std::size_t leading_space_length(std::string_view text);
std::size_t trailing_space_length(std::string_view text);
// The text without white space (ASCII and Unicode) at both ends.
std::string_view trim_unicode_space(std::string_view text);
// True when the text is empty or white space alone.
bool blank(std::string_view text);

std::string ascii_lowercase(std::string_view text);

// Plain decimal with an optional leading '+'; none on anything else (a sign alone, '-', white
// space, an empty text) or on overflow. Leading zeros are allowed.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// The parts with `separator` between each two; the empty text for no parts.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// The text as one word a POSIX shell, bash or zsh reads back unchanged: as it is when it holds
// only letters, digits and `@%+=:,./_-` and does not begin with `=` (zsh reads `=ls` as the
// path of ls), else in single quotes (also the empty text), each quote in it written '\''.
std::string shell_word(std::string_view text);

// True when `needle` occurs in `text` (always for an empty needle).
bool contains(std::string_view text, std::string_view needle);

// " at line L, column C" for a byte offset into `text` (both from 1, columns counted in bytes).
std::string line_column_text(std::string_view text, std::size_t offset);

}  // namespace brindlemoor::core
