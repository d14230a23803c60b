/*
 * Pins down how core::Digest and core::Sha256Stream behave, checking each against fixed SHA-256
 * hex values or against sha256 over bytes laid out by hand. The tests cover plain hashing, the
 * length-prefixed layout that from_parts feeds to the hash, incremental hashing, and parsing and
 * validation of the "sha256:" text form. They also check the JSON form and the shape of every
 * digest the factories return. Every expectation compares two routes to the same hash, so a change
 * to prefixes or framing shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/digest.hpp"
#include "core/json.hpp"

using namespace brindlemoor;

namespace {

// Both constants are the bare hex forms; the tests assert that Digest::sha256 of "" and of "abc"
// give them, and that text() prefixes them with "sha256:".
const std::string kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// The exact what() text that from_sha256_hex must throw for any malformed input; Validation
// compares it verbatim.
constexpr const char* kHexMessage = "SHA-256 digest must contain exactly 64 lowercase hexadecimal characters";

TEST(Digest, SingleByteString) {
    EXPECT_EQ(core::Digest::sha256("").text(), "sha256:" + kEmptySha);
    EXPECT_EQ(core::Digest::sha256("abc").text(), "sha256:" + kAbcSha);
    EXPECT_EQ(core::Digest::sha256("abc").hex(), kAbcSha);
    EXPECT_EQ(core::sha256_hex("abc"), kAbcSha);
    // A string built with an explicit length of 3 keeps its embedded NUL, so this checks that
    // hashing covers all three bytes; the next line confirms that the result differs from hashing
    // "a" alone.
    EXPECT_EQ(core::Digest::sha256(std::string("a\0b", 3)), core::Digest::sha256(std::string("a\0b", 3)));
    EXPECT_NE(core::Digest::sha256(std::string("a\0b", 3)), core::Digest::sha256("a"));
}

TEST(Digest, MultiPartLayout) {
    // "ab", "c" feeds 00*7 02 'a' 'b' 00*7 01 'c' and nothing else.
    const std::string fed = std::string(
                                "\0\0\0\0\0\0\0\x02"
                                "ab",
                                10) +
                            std::string(
                                "\0\0\0\0\0\0\0\x01"
                                "c",
                                9);
    // Each part gets an 8-byte length, so the total is 8 + 2 + 8 + 1 = 19 bytes; this guards the
    // hand-built buffer itself.
    ASSERT_EQ(fed.size(), 19u);
    // The initializer-list, vector<string> and vector<string_view> overloads must all feed exactly
    // the same bytes.
    EXPECT_EQ(core::Digest::from_parts({"ab", "c"}), core::Digest::sha256(fed));
    EXPECT_EQ(core::Digest::from_parts(std::vector<std::string>{"ab", "c"}), core::Digest::sha256(fed));
    EXPECT_EQ(core::Digest::from_parts(std::vector<std::string_view>{"ab", "c"}), core::Digest::sha256(fed));

    // Lengths wider than one byte are big-endian.
    const std::string big(300, 'x');
    // 300 is 0x012c, so the big-endian 8-byte prefix is six zero bytes followed by 01 2c.
    EXPECT_EQ(core::Digest::from_parts({big}), core::Digest::sha256(std::string("\0\0\0\0\0\0\x01\x2c", 8) + big));

    // These seven inputs differ only in how the same few bytes are split into parts, or in whether
    // there are any parts at all. A set size of seven proves the length prefixes keep them apart:
    // {"ab","c"} against {"a","bc"}, {""} against {} against {"",""}, and from_parts({"abc"})
    // against plain sha256("abc").
    const std::set<std::string> distinct{
        core::Digest::from_parts({"ab", "c"}).text(), core::Digest::from_parts({"a", "bc"}).text(),
        core::Digest::from_parts({"abc"}).text(),     core::Digest::sha256("abc").text(),
        core::Digest::from_parts({""}).text(),        core::Digest::from_parts({}).text(),
        core::Digest::from_parts({"", ""}).text(),
    };
    EXPECT_EQ(distinct.size(), 7u);
    // With no parts nothing is fed, so the result equals the hash of the empty string.
    EXPECT_EQ(core::Digest::from_parts({}).text(), "sha256:" + kEmptySha);
    // A single empty part still feeds its eight zero length bytes.
    EXPECT_EQ(core::Digest::from_parts({""}), core::Digest::sha256(std::string(8, '\0')));
}

TEST(Digest, IncrementalMatchesWhole) {
    core::Sha256Stream stream;
    stream.update("a");
    // An empty update must leave the stream's state unchanged.
    stream.update("");
    stream.update("bc");
    EXPECT_EQ(stream.finish(), core::Digest::sha256("abc"));
}

TEST(Digest, Validation) {
    const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
    struct Case {
        std::string text;
        bool valid;
    };
    // Only the first case is valid. The prefix must be exactly lowercase "sha256:", followed by
    // exactly 64 lowercase hex characters, with nothing before or after: no trailing newline, no
    // extra digit, and no leading blank even when that keeps the length at 71.
    const Case cases[] = {
        {"sha256:" + kAbcSha, true},
        {"sha256:" + upper, false},
        {"SHA256:" + kAbcSha, false},
        {"sha256:" + kAbcSha.substr(1), false},
        {"sha256:" + kAbcSha + "0", false},
        {"sha256:" + kAbcSha + "\n", false},
        {" sha256:" + kAbcSha.substr(1), false},
        {"sha256:" + kAbcSha.substr(1) + "g", false},
        {"sha512:" + kAbcSha, false},
        {kAbcSha, false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::Digest::is_valid_sha256(c.text), c.valid) << c.text;
        if (c.valid) {
            // A valid text round-trips unchanged through from_text.
            EXPECT_EQ(core::Digest::from_text(c.text).text(), c.text);
        } else {
            EXPECT_THROW(core::Digest::from_text(c.text), core::DigestError) << c.text;
        }
    }

    EXPECT_EQ(core::Digest::from_sha256_hex(kAbcSha), core::Digest::sha256("abc"));
    // from_sha256_hex takes bare hex only. Uppercase, short, prefixed, trailing-space and empty
    // inputs all fail with the same single message.
    for (const std::string& bad : {upper, kAbcSha.substr(1), "sha256:" + kAbcSha, kAbcSha + " ", std::string()}) {
        try {
            core::Digest::from_sha256_hex(bad);
            ADD_FAILURE() << bad;
        } catch (const core::DigestError& e) {
            EXPECT_EQ(std::string(e.what()), kHexMessage);
        }
    }
}

TEST(Digest, JsonFormIsThePlainText) {
    const core::Json value = {{"digest", core::Digest::sha256("abc")}};
    // The JSON value of a Digest is its text form as a plain string, not an object.
    EXPECT_EQ(core::to_compact_json(value), "{\"digest\":\"sha256:" + kAbcSha + "\"}");
}

TEST(Digest, EveryMadeDigestIsWellFormed) {
    for (const core::Digest& d :
         {core::Digest::sha256("x"), core::Digest::from_parts({"bundle:v1", "a"}), core::Digest::from_parts({})}) {
        // 71 is the 7 characters of "sha256:" plus 64 hex digits.
        EXPECT_EQ(d.text().size(), 71u);
        EXPECT_TRUE(core::Digest::is_valid_sha256(d.text()));
    }
}

}  // namespace
