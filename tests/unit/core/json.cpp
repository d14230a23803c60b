/*
 * Tests the core JSON layer built on nlohmann's types: float formatting, the compact and pretty
 * writers, the lenient parse_json and strict parse_json_strict readers, and the member and pointer
 * lookups. Most tests are tables of input and exact expected output. A round trip through reader
 * and writer is checked wherever both apply. Strict read errors must give a line and column and
 * must never quote the input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json.hpp"
#include "fuzz/json_reader_harness.hpp"
#include "testkit.hpp"

using namespace brindlemoor;

namespace {

struct DoubleCase {
    double value;
    const char* text;
};

TEST(JsonNumbers, FloatForms) {
    // The table pins one float form: the shortest digits that read back to the same double, and
    // ".0" added to whole values. Plain decimals are used for the cases from 0.00001 to 1.5e15,
    // and exponent form outside them. For example, 0.000001 gives "1e-6", and 1e16 gives "1e+16"
    // with a signed exponent.
    const DoubleCase cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {5.0, "5.0"},
        {100.0, "100.0"},
        {0.5, "0.5"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123.456, "123.456"},
        {0.00001, "0.00001"},
        {0.000012, "0.000012"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"},
        {1.5e15, "1500000000000000.0"},
        {1e16, "1e+16"},
        {-1.25e16, "-1.25e+16"},
        {1e100, "1e+100"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::format_json_double(c.value), c.text) << c.text;
        // The same form inside documents, compact and pretty alike.
        EXPECT_EQ(core::to_compact_json(core::Json::array({c.value})), std::string("[") + c.text + "]");
        EXPECT_EQ(core::to_pretty_json(core::Json::array({c.value})), std::string("[\n  ") + c.text + "\n]");
        // Every form reads back to the very same double.
        const core::Json back = core::parse_json(c.text);
        // Without this check a whole-valued form such as "5.0" could come back as an integer.
        ASSERT_TRUE(back.is_number_float()) << c.text;
        EXPECT_EQ(back.get<double>(), c.value) << c.text;
        // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign bit is compared separately to keep
        // "-0.0" from reading back as zero.
        EXPECT_EQ(std::signbit(back.get<double>()), std::signbit(c.value)) << c.text;
    }
}

// NaN and infinity have no JSON form, so the writer emits null for them.
TEST(JsonNumbers, NonFiniteFloatsWriteNull) {
    EXPECT_EQ(core::to_compact_json(core::Json(std::nan(""))), "null");
    EXPECT_EQ(core::to_compact_json(core::Json(std::numeric_limits<double>::infinity())), "null");
}

struct ReadCase {
    const char* input;
    // type is the nlohmann value_t the reader must choose; written is the text both writers must
    // produce from the result.
    nlohmann::detail::value_t type;
    const char* written;
};

TEST(JsonNumbers, ReadKeepsIntegersApartFromFloatsAndRoundTrips) {
    using nlohmann::detail::value_t;
    // Non-negative whole numbers read as unsigned and negative ones as signed, while "-0" reads as
    // signed zero and writes as "0". Anything beyond the 64-bit ranges, or with a fraction or
    // exponent, becomes a float. "1e-400" quietly underflows to 0.0, unlike "1e999", which the
    // strict reader rejects as out of range.
    const ReadCase cases[] = {
        {"0", value_t::number_unsigned, "0"},
        {"-1", value_t::number_integer, "-1"},
        {"9223372036854775807", value_t::number_unsigned, "9223372036854775807"},
        {"-9223372036854775808", value_t::number_integer, "-9223372036854775808"},
        {"18446744073709551615", value_t::number_unsigned, "18446744073709551615"},
        {"-0", value_t::number_integer, "0"},
        // Beyond 64 bits the number can only be held as a float.
        {"18446744073709551616", value_t::number_float, "1.8446744073709552e+19"},
        {"-9223372036854775809", value_t::number_float, "-9.223372036854776e+18"},
        {"5.0", value_t::number_float, "5.0"},
        {"5", value_t::number_unsigned, "5"},
        {"1e16", value_t::number_float, "1e+16"},
        {"1E2", value_t::number_float, "100.0"},
        {"1.5E-7", value_t::number_float, "1.5e-7"},
        {"0.00001", value_t::number_float, "0.00001"},
        {"-0.0", value_t::number_float, "-0.0"},
        {"1e-400", value_t::number_float, "0.0"},
    };
    for (const auto& c : cases) {
        // Both readers must agree on type and written form for every valid number.
        for (const bool strict : {false, true}) {
            const core::Json value = strict ? core::parse_json_strict(c.input) : core::parse_json(c.input);
            EXPECT_EQ(value.type(), c.type) << c.input;
            EXPECT_EQ(core::to_compact_json(value), c.written) << c.input;
            EXPECT_EQ(core::to_pretty_json(value), c.written) << c.input;
        }
    }
    // The extremes must come back exactly, which a detour through double could not give.
    EXPECT_EQ(core::parse_json("-9223372036854775808").get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(core::parse_json("18446744073709551615").get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
}

// Integers put in from C++ write as digits without ".0". is_number_integer holds for the unsigned
// maximum too, while 5.0 stays a float.
TEST(JsonNumbers, IntegersBuiltInCodeWriteAsDigits) {
    core::Json values =
        core::Json::array({0, -1, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::uint64_t>::max()});
    EXPECT_EQ(core::to_compact_json(values), "[0,-1,9223372036854775807,-9223372036854775808,18446744073709551615]");
    EXPECT_TRUE(values[0].is_number_integer());
    EXPECT_TRUE(values[4].is_number_integer());
    EXPECT_FALSE(core::Json(5.0).is_number_integer());
}

struct EscapeCase {
    std::string raw;
    std::string written;
};

TEST(JsonStrings, CanonicalEscapes) {
    const EscapeCase cases[] = {
        {"\t\"\x01\xC3\xA9", "\"\\t\\\"\\u0001\xC3\xA9\""},
        {"a\\b", "\"a\\\\b\""},
        {"\b\f\n\r", "\"\\b\\f\\n\\r\""},
        {std::string("\x00\x1f\x0b", 3), "\"\\u0000\\u001f\\u000b\""},
        // The solidus, DEL and everything outside ASCII stay as they are.
        {"/\x7F", "\"/\x7F\""},
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        // Stray bytes cannot be written as JSON; they become U+FFFD.
        {"a\xFF"
         "b\xC3",
         "\"a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::to_compact_json(core::Json(c.raw)), c.written);
        EXPECT_EQ(core::to_pretty_json(core::Json(c.raw)), c.written);
        // Keys take the same escapes.
        core::Json object = core::Json::object();
        // The raw text is used as a key, so keys are written through the same escaping as values.
        object[c.raw] = 1;
        EXPECT_EQ(core::to_compact_json(object), "{" + c.written + ":1}");
    }
}

TEST(JsonStrings, ReadEscapesBackToTheSameText) {
    const core::Json value = core::parse_json_strict(R"(["\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\\u0001"])");
    EXPECT_EQ(value[0].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80/\b\f\n\r\t\"\\\x01");
    EXPECT_EQ(core::to_compact_json(value), "[\"\xC3\xA9\xF0\x9F\x98\x80/\\b\\f\\n\\r\\t\\\"\\\\\\u0001\"]");
}

TEST(JsonStrings, LongPlainRunsStopAtEverySpecialByte) {
    // The reader takes plain ASCII in runs; a special byte at any place of a run must still be
    // seen: written forms read back, and a raw control byte or a stray byte is refused.
    for (std::size_t at = 0; at < 20; ++at) {
        SCOPED_TRACE(at);
        // Each special piece is placed at every offset 0 to 19 of a 20-byte run, so a special byte
        // is seen wherever it falls in a run; the two-byte piece also straddles run boundaries.
        for (const std::string special : {"\"", "\\", "\n", "\x7F", "\xC3\xA9"}) {
            std::string text(20, 'x');
            text.insert(at, special);
            EXPECT_EQ(core::parse_json(core::to_compact_json(core::Json(text))).get<std::string>(), text);
        }
        for (const std::string& bad : {std::string("\x01"), std::string("\xFF"), std::string(1, '\0')}) {
            std::string raw = "\"" + std::string(20, 'x') + "\"";
            // Offset 1 + at skips the opening quote, so the bad byte lands inside the string at
            // the same offsets as above.
            raw.insert(1 + at, bad);
            EXPECT_THROW(core::parse_json(raw), core::JsonError);
        }
    }
}

TEST(JsonWriter, CompactSortsKeysByBytesAndKeepsDeclaredOrder) {
    core::Json sorted = core::Json::object();
    // Json orders keys by byte value: "B" (0x42) sorts before "a", and a key starting with a byte
    // above 0x7F sorts after every ASCII one.
    for (const char* key : {"b", "a1", "a", "B", "\xC3\xA9"}) sorted[key] = nullptr;
    EXPECT_EQ(core::to_compact_json(sorted), "{\"B\":null,\"a\":null,\"a1\":null,\"b\":null,\"\xC3\xA9\":null}");

    // OrderedJson writes keys in insertion order, not sorted.
    core::OrderedJson declared = core::OrderedJson::object();
    declared["nonce"] = "n";
    declared["issued_at_epoch_seconds"] = 7;
    declared["signature"] = core::OrderedJson::array({1.0, true, false, nullptr});
    EXPECT_EQ(core::to_compact_json(declared),
              R"({"nonce":"n","issued_at_epoch_seconds":7,"signature":[1.0,true,false,null]})");
    EXPECT_EQ(core::to_compact_json(core::Json::object()), "{}");
    EXPECT_EQ(core::to_compact_json(core::Json::array()), "[]");
}

TEST(JsonWriter, PrettyLayout) {
    // The pretty form indents two spaces per level, separates key and value with ": ", and puts
    // each element on its own line. Empty containers stay as {} and [] on one line.
    core::Json value = core::Json::object();
    value["z"] = core::Json::array({1, 2.0, "x"});
    value["a"] = core::Json::object({{"inner", core::Json::object()}, {"list", core::Json::array()}});
    value["m"] = nullptr;
    EXPECT_EQ(core::to_pretty_json(value),
              "{\n"
              "  \"a\": {\n"
              "    \"inner\": {},\n"
              "    \"list\": []\n"
              "  },\n"
              "  \"m\": null,\n"
              "  \"z\": [\n"
              "    1,\n"
              "    2.0,\n"
              "    \"x\"\n"
              "  ]\n"
              "}");
    EXPECT_EQ(core::to_pretty_json(core::Json::object()), "{}");

    core::OrderedJson declared = core::OrderedJson::object();
    declared["second"] = 1;
    declared["first"] = core::OrderedJson::array({core::OrderedJson::object({{"k", "v"}})});
    EXPECT_EQ(core::to_pretty_json(declared),
              "{\n  \"second\": 1,\n  \"first\": [\n    {\n      \"k\": \"v\"\n    }\n  ]\n}");
}

TEST(JsonReader, ReadsDocumentsIntoValues) {
    // Whitespace before, inside and after the document is skipped, and -12.5e1 reads as a float
    // written as -125.0.
    const char* text = " \r\n\t{\"b\": [true, false, null, {}, []], \"a\": \"x\", \"n\": -12.5e1}\n";
    for (const core::Json& value : {core::parse_json(text), core::parse_json_strict(text)}) {
        EXPECT_EQ(core::to_compact_json(value), R"({"a":"x","b":[true,false,null,{},[]],"n":-125.0})");
    }
}

TEST(JsonReader, LenientReaderAcceptsWhatStoredFilesMayNot) {
    // Replies: a byte order mark is skipped and the last of duplicate keys wins.
    EXPECT_EQ(core::to_compact_json(core::parse_json("\xEF\xBB\xBF{\"a\":1}")), R"({"a":1})");
    EXPECT_EQ(core::to_compact_json(core::parse_json(R"({"a":1,"a":2})")), R"({"a":2})");
}

struct BadCase {
    std::string input;
    std::string message;  // complete message
    // Whether parse_json takes the input that the strict reader refuses.
    bool lenient_accepts;
};

TEST(JsonReader, StrictFailuresGivePositionAndNeverQuoteInput) {
    const BadCase cases[] = {
        {"\xEF\xBB\xBF{\"token\":\"hunter2\"}", "byte order mark is not allowed at line 1, column 1", true},
        {"{\"token\":\"hunter2\",\n \"token\":\"hunter3\"}", "duplicate key at line 2, column 2", true},
        {"{\"token\":\"hun\xFFter2\"}", "invalid UTF-8 at line 1, column 14", false},
        {"{\"token\":\"\xC0\xAFhunter2\"}", "invalid UTF-8 at line 1, column 11", false},
        {"{\"token\":\"\xED\xA0\x80hunter2\"}", "invalid UTF-8 at line 1, column 11", false},
        {"{\"token\":\"hunter2\"} hunter2", "trailing characters at line 1, column 21", false},
        {"{\"token\":\"hunter2\",}", "expected string key at line 1, column 20", false},
        {"{\n  \"token\": hunter2\n}", "expected value at line 2, column 12", false},
        {"{\"token\" \"hunter2\"}", "expected ':' at line 1, column 10", false},
        {"[\"hunter2\" 1]", "expected ',' or ']' at line 1, column 12", false},
        {"{\"token\":\"hunter2\"", "unexpected end of input while parsing an object at line 1, column 19", false},
        {"{\"token\":\"hunter2", "unexpected end of input while parsing a string at line 1, column 18", false},
        {"{\"token\":\"hunt\ter2\"}", "control character in string at line 1, column 15", false},
        {"{\"token\":\"\\xhunter2\"}", "invalid escape at line 1, column 11", false},
        {"{\"token\":\"\\ud800hunter2\"}", "unpaired surrogate in \\u escape at line 1, column 11", false},
        {"{\"token\":\"\\udc00\"}", "unpaired surrogate in \\u escape at line 1, column 11", false},
        {"{\"token\":01234}", "invalid number at line 1, column 11", false},
        {"{\"token\":-}", "invalid number at line 1, column 11", false},
        {"{\"token\":1.}", "invalid number at line 1, column 12", false},
        {"{\"token\":1e999}", "number out of range at line 1, column 10", false},
        {"", "unexpected end of input while parsing a value at line 1, column 1", false},
        {"  \n", "unexpected end of input while parsing a value at line 2, column 1", false},
    };
    for (const auto& c : cases) {
        try {
            core::parse_json_strict(c.input);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const core::JsonError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(std::string(e.what()).find("hunter"), std::string::npos);
        }
        // Only the byte order mark and the duplicate key separate the readers; every other
        // malformed input fails in both.
        if (c.lenient_accepts) {
            EXPECT_NO_THROW(core::parse_json(c.input)) << c.message;
        } else {
            EXPECT_THROW(core::parse_json(c.input), core::JsonError) << c.message;
        }
    }
}

TEST(JsonReader, DeepNestingFailsInsteadOfOverflowingTheStack) {
    // 100000 levels must throw JsonError instead of recursing until the stack runs out, while 100
    // levels read and write back unchanged.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_THROW(core::parse_json(deep), core::JsonError);
    const std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_EQ(core::to_compact_json(core::parse_json_strict(fine)), fine);
}

// Whole numbers are what the reader holds as integers; 5.0 and 1e3 are floats.
TEST(JsonMembers, SignedWholeNumbers) {
    // signed_member gives a value only for an integer member that fits int64. 9223372036854775808
    // reads as unsigned above the int64 maximum, so "beyond" gives nothing. So do whole-valued
    // floats, strings, null, absent keys and a non-object root.
    const core::Json object = core::parse_json(R"({"neg": -9, "max": 9223372036854775807,
        "beyond": 9223372036854775808, "min": -9223372036854775808, "float": 5.0, "exp": 1e3, "text": "1", "null": null})");
    EXPECT_EQ(core::signed_member(object, "neg"), -9);
    EXPECT_EQ(core::signed_member(object, "max"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(core::signed_member(object, "min"), std::numeric_limits<std::int64_t>::min());
    for (const char* key : {"beyond", "float", "exp", "text", "null", "absent"})
        EXPECT_EQ(core::signed_member(object, key), std::nullopt) << key;
    EXPECT_EQ(core::signed_member(core::Json{{"built", 7}}, "built"), 7);
    EXPECT_EQ(core::signed_member(core::Json::array({1}), "0"), std::nullopt);
}

TEST(JsonMembers, CopiedMemberKeepsAPresentNull) {
    // member_or copies a present member even when it is null. It gives the default only when the
    // key is absent or the value is not an object.
    const core::Json object = core::parse_json(R"({"null": null, "list": [1]})");
    EXPECT_TRUE(core::member_or(object, "null", "default").is_null());
    EXPECT_EQ(core::member_or(object, "list", nullptr), core::Json::array({1}));
    EXPECT_EQ(core::member_or(object, "absent", "default"), "default");
    EXPECT_EQ(core::member_or(core::Json("text"), "absent", 0), 0);
}

struct PointerCase {
    const char* pointer;
    const char* found;  // the compact text of what it finds, nullptr for nothing
};

// The lookups reports and replies are read with: a step that finds nothing, an index that is not
// a plain decimal within the array, or a pointer that is not one gives nothing, never a failure.
TEST(JsonPointer, FindsWhatEachStepNamesAndNothingElse) {
    // The root holds the keys "", "0", and keys containing "~" and "/" so the pointer escapes and
    // empty steps can be exercised.
    const core::Json root = core::parse_json(R"({"a": {"b": [10, {"c": "x"}, [true]]}, "": {"": 1},
        "t~k": 2, "s/l": 3, "0": "zero", "n": null, "text": "abc", "a~2": 4, "m~1": 5})");
    // Following the JSON Pointer escapes, ~0 stands for "~" and ~1 for "/". "/" names the empty
    // key at the root, and "//" the empty key inside it. Array steps that are "-", have a leading
    // zero or sign, hold other characters or overflow all find nothing.
    const PointerCase cases[] = {
        {"",
         R"({"":{"":1},"0":"zero","a":{"b":[10,{"c":"x"},[true]]},"a~2":4,"m~1":5,"n":null,"s/l":3,"text":"abc","t~k":2})"},
        {"/a/b/0", "10"},
        {"/a/b/1/c", "\"x\""},
        {"/a/b/2/0", "true"},
        {"/a/b", R"([10,{"c":"x"},[true]])"},
        {"/t~0k", "2"},
        {"/s~1l", "3"},
        {"/m~01", "5"},      // ~0 then 1: "m~1", not "m/"
        {"/0", "\"zero\""},  // a number names a member of an object
        {"/", R"({"":1})"},
        {"//", "1"},
        {"/n", "null"},
        {"/a/b/3", nullptr},
        {"/a/b/-", nullptr},
        {"/a/b/01", nullptr},
        {"/a/b/+1", nullptr},
        {"/a/b/1x", nullptr},
        {"/a/b/", nullptr},
        {"/a/b/99999999999999999999999", nullptr},
        {"/a/b/0/c", nullptr},  // a step into a number
        {"/text/0", nullptr},   // or into a string
        {"/n/x", nullptr},
        {"/absent", nullptr},
        {"/a/absent/b", nullptr},
        {"a", nullptr},  // not a pointer: no leading slash
        {"/a/", nullptr},
        {"/a~2", nullptr},  // "~" is followed by 0 or 1 or the pointer is not one
        {"/m~", nullptr},
    };
    for (const auto& c : cases) {
        const core::Json* found = core::find_pointer(root, c.pointer);
        if (c.found == nullptr) {
            EXPECT_EQ(found, nullptr) << c.pointer << " found " << (found ? core::to_compact_json(*found) : "");
        } else if (found == nullptr) {
            ADD_FAILURE() << c.pointer << " found nothing";
        } else {
            EXPECT_EQ(core::to_compact_json(*found), c.found) << c.pointer;
        }
    }
    // The writable lookup finds the same member and creates nothing when it finds nothing.
    core::Json copy = root;
    // resolve_pointer gives a writable pointer into copy. Writing through it and then restoring
    // the value shows that the failed lookups created no members, because copy must equal root
    // again.
    core::Json* inner = core::resolve_pointer(copy, "/a/b/1");
    ASSERT_NE(inner, nullptr);
    (*inner)["c"] = "y";
    EXPECT_EQ(copy["a"]["b"][1]["c"], "y");
    for (const char* pointer : {"/a/b/-", "/a/b/7", "/new", "/a/new/x"})
        EXPECT_EQ(core::resolve_pointer(copy, pointer), nullptr) << pointer;
    copy["a"]["b"][1]["c"] = "x";
    EXPECT_EQ(copy, root);
}

// Every seed and every input the fuzzer ever stopped on: the reader agrees with nlohmann's but
// for the differences the harness names, and its values write back to the same text.
TEST(JsonFuzzInputs, ReplayWithoutFault) {
    // Each file must pass the harness, which returns an empty string when the input passes.
    const auto inputs = testkit::fuzz_inputs("json_reader");
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.string());
        EXPECT_EQ(json_reader_harness::check(testkit::read_file(input)), "");
    }
    // The minimum count keeps an empty or misplaced corpus from passing with nothing replayed.
    EXPECT_GE(inputs.size(), 18u) << "the seed corpus is missing";
}

}  // namespace
