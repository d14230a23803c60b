/*
 * Checks core::redact_secret_like_text, which finds secret markers such as "password=" or "bearer
 * " in text, replaces the value after each one with "[redacted]" and reports whether anything
 * changed. Two table tests send fixed inputs through expect_cases. A third test builds twenty
 * thousand random inputs from marker fragments, separators and non-ASCII pieces. It runs each
 * input through both the real function and literal_redaction, a slow restatement of the rule built
 * on decode and ends_value, and requires the same text and flag from both.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/redaction.hpp"

using namespace brindlemoor;

namespace {

// One input, the exact text the redactor must return, and whether it must report a change; changed
// is false when markers are present but no value is replaced.
struct Case {
    std::string input;
    std::string expected;
    bool changed;
};

// Every case runs even after a failure, and PrintToString labels the failure with the input in
// escaped form, so control bytes and split UTF-8 stay readable.
void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const core::RedactedText got = core::redact_secret_like_text(c.input);
        EXPECT_EQ(got.text, c.expected) << testing::PrintToString(c.input);
        EXPECT_EQ(got.changed, c.changed) << testing::PrintToString(c.input);
    }
}

TEST(Redaction, MarkersAndValues) {
    expect_cases({
        {"", "", false},
        {"plain output without secrets", "plain output without secrets", false},
        {"login password=hunter2 then more words", "login password=[redacted] then more words", true},
        {"Authorization: Bearer abc.def-123", "Authorization: Bearer [redacted]", true},
        {"GET /cb?access_token=abc123&user=me", "GET /cb?access_token=[redacted]&user=me", true},
        {"api_key=k1 api-key=k2 apikey=k3", "api_key=[redacted] api-key=[redacted] apikey=k3", true},
        {"API_KEY:k1 Secret:s2 PASSWD=p3 passwd:p4",
         "API_KEY:[redacted] Secret:[redacted] PASSWD=[redacted] passwd:[redacted]", true},
        {"refresh_token=r id_token:i Token:t", "refresh_token=[redacted] id_token:[redacted] Token:[redacted]", true},
        // "token=" matches inside "access_token=" too and meets the replacement there.
        {"access_token=abc", "access_token=[redacted]", true},
        {"token=a token=b;token=c", "token=[redacted] token=[redacted];token=[redacted]", true},
        {"token=a;secret=b,password=c", "token=[redacted];secret=[redacted],password=[redacted]", true},
        // The marker keeps its own bytes and case; only ASCII letters are folded.
        {"BEARER xyz", "BEARER [redacted]", true},
        {"to\xe2\x84\xaa"
         "en=x",
         "to\xe2\x84\xaa"
         "en=x",
         false},  // Kelvin sign, not a k
        {"\xe6\x97\xa5\xe6\x9c\xactoken=x", "\xe6\x97\xa5\xe6\x9c\xactoken=[redacted]", true},
        // A non-ASCII value is replaced whole.
        {"password=p\xc3\xa4sw\xc3\xb6rd\xe6\x97\xa5\xf0\x9f\x94\x91 rest", "password=[redacted] rest", true},
        // No value: at the end, or a value-ending character right after the marker.
        {"token=", "token=", false},
        {"token= x", "token= x", false},
        {"(token=), token=,x", "(token=), token=,x", false},
        {"password: hunter2", "password: hunter2", false},
        {"bearer\tx bearer  y", "bearer\tx bearer  y", false},
        {"token=, then token=x", "token=, then token=[redacted]", true},
        // Already redacted: only the ten bytes "[redacted]" count.
        {"token=[redacted]", "token=[redacted]", false},
        {"access_token=[redacted] token=[redacted]x", "access_token=[redacted] token=[redacted]x", false},
        {"password=[redactedhunter2", "password=[redacted]", true},
        {"password=[redacted", "password=[redacted]", true},
        // Markers are searched one after another: "token=" runs before "password=" and has
        // already shortened the value that "password=" then replaces up to the "]".
        {"password=abctoken=xyz", "password=[redacted]]", true},
    });
}

TEST(Redaction, WhereValuesEnd) {
    std::vector<Case> cases;
    // Ten punctuation characters and every Unicode white space character end a value.
    const std::vector<std::string> enders{
        "\"",
        "&",
        "'",
        ")",
        ",",
        ";",
        "<",
        ">",
        "]",
        "`",
        " ",
        "\t",
        "\n",
        "\v",
        "\f",
        "\r",
        "\xc2\x85",
        "\xc2\xa0",
        "\xe1\x9a\x80",
        "\xe2\x80\x80",
        "\xe2\x80\x85",
        "\xe2\x80\x8a",
        "\xe2\x80\xa8",
        "\xe2\x80\xa9",
        "\xe2\x80\xaf",
        "\xe2\x81\x9f",
        "\xe3\x80\x80",
    };
    // The ender sits between two value bytes, so the value stops at it. Only "ab" is replaced, and
    // the ender and "cd" survive: "token=ab;cd" becomes "token=[redacted];cd".
    for (const auto& e : enders) cases.push_back({"token=ab" + e + "cd", "token=[redacted]" + e + "cd", true});
    // Nothing else does: braces, slashes, equals signs, colons, opening brackets, other
    // controls and non-blank format characters run on (zero width space, Mongolian vowel
    // separator, information separators, NUL).
    const std::vector<std::string> runners{
        "}",
        "{",
        "/",
        "=",
        ":",
        "[",
        "(",
        "|",
        "\\",
        "-",
        "\x1c",
        "\x1f",
        std::string(1, '\0'),
        "\xe2\x80\x8b",
        "\xe1\xa0\x8e",
        "\xc2\xa9",
    };
    // A runner stays inside the value, which then runs on to the space, so "ab", the runner and
    // "cd" are replaced together. The NUL entry uses std::string(1, '\0') because a "\0" literal
    // would convert to an empty string.
    for (const auto& r : runners) cases.push_back({"token=ab" + r + "cd end", "token=[redacted] end", true});
    expect_cases(cases);
}

// ---- the fast pass against a literal reading of the rule ----

// Code point at i of valid UTF-8 and its length.
std::pair<std::uint32_t, std::size_t> decode(const std::string& s, std::size_t i) {
    // Casting through unsigned char first stops bytes of 0x80 and above from sign-extending when
    // char is signed.
    const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k])); };
    // Each branch reads as many bytes as the lead byte announces, with no bounds check, so i must
    // start a complete sequence: below 0xe0 gives two bytes, below 0xf0 three, otherwise four.
    if (b(i) < 0x80) return {b(i), 1};
    if (b(i) < 0xe0) return {((b(i) & 0x1f) << 6) | (b(i + 1) & 0x3f), 2};
    if (b(i) < 0xf0) return {((b(i) & 0x0f) << 12) | ((b(i + 1) & 0x3f) << 6) | (b(i + 2) & 0x3f), 3};
    return {((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3f) << 12) | ((b(i + 2) & 0x3f) << 6) | (b(i + 3) & 0x3f), 4};
}

bool ends_value(std::uint32_t c) {
    const bool white = (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
                       (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
                       c == 0x3000;
    if (white) return true;
    // The c < 0x80 guard is needed because the char cast keeps only the low byte: without it, code
    // point 0x126 would become 0x26, an ampersand, and end a value.
    return c < 0x80 && std::string_view("\"&'),;<>]`").find(static_cast<char>(c)) != std::string_view::npos;
}

// Every pass lowers the whole working text again and searches it from the search position.
core::RedactedText literal_redaction(const std::string& input) {
    // Order matters: the markers that end in "token=" come before "token=" itself, so their values
    // already read "[redacted]" when "token=" later matches inside them.
    static const char* const markers[] = {
        "access_token=", "access_token:", "refresh_token=", "refresh_token:", "id_token=", "id_token:", "api_key=",
        "api_key:",      "api-key=",      "api-key:",       "token=",         "token:",    "secret=",   "secret:",
        "password=",     "password:",     "passwd=",        "passwd:",        "bearer ",
    };
    std::string text = input;
    bool changed = false;
    for (const std::string marker : markers) {
        std::size_t pos = 0;
        while (true) {
            // Only ASCII A to Z change, so the lowered copy keeps every byte position of text, and
            // a match found in it can be replaced in text. It is rebuilt on every pass because
            // each replacement changes the text.
            std::string lower = text;
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            const std::size_t at = lower.find(marker, pos);
            if (at == std::string::npos) break;
            const std::size_t begin = at + marker.size();
            std::size_t end = begin;
            while (end < text.size()) {
                const auto [c, length] = decode(text, end);
                if (ends_value(c)) break;
                end += length;
            }
            // An empty value leaves the text as it is, and the search resumes just past the
            // marker.
            if (end == begin) {
                pos = begin;
            } else if (text.compare(begin, 10, "[redacted]") == 0) {
                // The value run stops before "]", so an existing "[redacted]" shows up as nine
                // value bytes, while the comparison takes ten bytes from begin. For
                // "password=[redacted" only nine bytes remain, they differ, and the value is
                // replaced.
                pos = end;
            } else {
                // Worked: in "token=ab cd" the marker is at 0 and begin is 6. The value stops at
                // the space with end 8, bytes 6 to 8 become "[redacted]", and pos moves to 16,
                // past the placeholder.
                text.replace(begin, end - begin, "[redacted]");
                changed = true;
                pos = begin + 10;
            }
        }
    }
    return {text, changed};
}

TEST(Redaction, AgreesWithTheLiteralRuleOnGeneratedText) {
    const std::vector<std::string> pieces{
        "token",
        "Token",
        "TOKEN",
        "access_",
        "ACCESS_",
        "refresh_",
        "id_",
        "api_key",
        "api-key",
        "Api-Key",
        "secret",
        "password",
        "PassWord",
        "passwd",
        "bearer",
        "Bearer",
        "=",
        "=",
        ":",
        ":",
        " ",
        " ",
        "&",
        ";",
        ",",
        "]",
        "[",
        "[redacted]",
        "[redacted",
        "redacted]",
        "x",
        "abc",
        "42",
        "}",
        "/",
        "\"",
        "'",
        "\t",
        "\n",
        "\xc2\xa0",
        "\xe3\x80\x80",
        "\xe2\x80\x8b",
        "\xe6\x97\xa5",
        "\xc3\xa4",
        "\xf0\x9f\x94\x91",
    };
    // A fixed seed makes every run build the same inputs, so any failure reproduces exactly.
    std::uint64_t state = 0x2545f4914f6cdd1dULL;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string input;
        // Each input joins 0 to 23 random pieces, so the tests meet both empty input and markers
        // formed across piece boundaries, such as "Api-Key" followed by "=".
        const int count = static_cast<int>(next() % 24);
        for (int i = 0; i < count; ++i) input += pieces[next() % pieces.size()];
        const core::RedactedText expected = literal_redaction(input);
        const core::RedactedText got = core::redact_secret_like_text(input);
        // ASSERT stops at the first disagreement, so the report shows a single input.
        ASSERT_EQ(got.text, expected.text) << testing::PrintToString(input);
        ASSERT_EQ(got.changed, expected.changed) << testing::PrintToString(input);
    }
}

}  // namespace
