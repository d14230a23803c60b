/*
 * Exercises the Wasm binary reader, which lists custom sections with name, data, depth and offset,
 * descending into modules and components nested in a component. Binaries are assembled with the
 * wasm_fixture builders, so each test spells out its structure directly. Further tests cover
 * LEB128 decoding and encoding, UTF-8 section names, malformed and truncated input, the nesting
 * limit and building a custom section.
 */
#include <gtest/gtest.h>

#include "wasm_fixture/wasm_fixture.hpp"
#include "core/wasm.hpp"

using namespace brindlemoor;
using namespace wasm_fixture;

namespace {

// Reduces the reader's result to name and depth pairs so that a whole walk compares with one
// vector; a WasmReadError from the reader passes through uncaught.
std::vector<std::pair<std::string, int>> names_and_depths(const std::string& bytes) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& s : core::wasm_custom_sections(bytes)) out.emplace_back(s.name, s.depth);
    return out;
}

// Wraps innermost in `levels` components, each holding only the previous bytes as a nested
// component. Zero levels return innermost unchanged, and each level adds one to the depth of every
// section inside.
std::string nest_components(int levels, const std::string& innermost) {
    std::string bytes = innermost;
    for (int i = 0; i < levels; ++i) bytes = component({nested_component(bytes)});
    return bytes;
}

}  // namespace

// Depth counts enclosing nested binaries: sections of the outer component are 0, those in its
// nested module 1, and "e" sits in a module inside a nested component, so 2. A nested binary's
// sections are reported where it appears, before the outer sections that follow it.
TEST(WasmReader, WalksNestedModulesAndComponentsInOrder) {
    // substr(8) drops small_module's eight-byte preamble so that its sections sit between "b" and
    // "b2" in the new module.
    const std::string inner_module = core_module({custom("b", "1"), small_module.substr(8), custom("b2", "")});
    const std::string deep = component({custom("d", ""), nested_module(core_module({custom("e", "xyz")}))});
    const std::string bytes = component(
        {custom("a", ""), nested_module(inner_module), custom("c", ""), nested_component(deep), custom("f", "")});
    const std::vector<std::pair<std::string, int>> expected{{"a", 0}, {"b", 1}, {"b2", 1}, {"c", 0},
                                                            {"d", 1}, {"e", 2}, {"f", 0}};
    EXPECT_EQ(names_and_depths(bytes), expected);

    const auto sections = core::wasm_custom_sections(bytes);
    EXPECT_EQ(sections[1].data, "1");
    EXPECT_EQ(sections[5].data, "xyz");
    // Offsets are those of the section id byte in the outermost bytes.
    EXPECT_EQ(static_cast<unsigned char>(bytes[sections[5].offset]), 0);
    // sections[5] is "e". The +3 skips the id byte, the one-byte size (content is 1 + 1 + 3 = 5)
    // and the one-byte name length, landing on the name.
    EXPECT_EQ(bytes.substr(sections[5].offset + 3, 1), "e");
}

TEST(WasmReader, CoreModulesAreNotDescended) {
    // In a core module, id 1 is the type section: its content is never read as a module.
    const std::string bytes = core_module({section(1, core_module({custom("hidden", "")})), custom("seen", "")});
    EXPECT_EQ(names_and_depths(bytes), (std::vector<std::pair<std::string, int>>{{"seen", 0}}));
    // The same reader tells the two kinds apart, so the builders' preambles must match what
    // wasm_binary_kind expects.
    EXPECT_EQ(core::wasm_binary_kind(bytes), core::WasmBinaryKind::CoreModule);
    EXPECT_EQ(core::wasm_binary_kind(component({})), core::WasmBinaryKind::Component);
}

// Decoding "\xe5\x8e\x26": 0x65 + (0x0e << 7) + (0x26 << 14) = 101 + 1792 + 622592 = 624485. It
// stops after three bytes because 0x26 has no continuation bit, leaving \xaa unread. A fifth byte
// may carry only the low four bits of a u32: 0x1f sets bit 32 and 0x4f sets a higher bit, so both
// must throw.
TEST(WasmReader, Uleb128DecodesWithinFiveBytes) {
    struct Case {
        std::string bytes;
        bool ok;
        uint32_t value;
        size_t consumed;
    };
    const std::vector<Case> cases{
        {std::string("\x00", 1), true, 0, 1},
        {"\x7f", true, 127, 1},
        {"\x80\x01", true, 128, 2},
        {"\xe5\x8e\x26\xaa", true, 624485, 3},
        {"\xff\xff\xff\xff\x0f", true, 0xffffffffu, 5},
        {std::string("\x80\x80\x80\x80\x00", 5), true, 0, 5},       // padded zero is allowed
        {"\xff\xff\xff\xff\x1f", false, 0, 0},                      // bit 32 set
        {"\xff\xff\xff\xff\x4f", false, 0, 0},                      // bits beyond 32 set
        {std::string("\x80\x80\x80\x80\x80\x00", 6), false, 0, 0},  // sixth byte
        {"\x80", false, 0, 0},                                      // runs off the end
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        size_t pos = 0;
        if (c.ok) {
            EXPECT_EQ(core::read_uleb128_u32(c.bytes, pos), c.value);
            EXPECT_EQ(pos, c.consumed);
        } else {
            EXPECT_THROW(core::read_uleb128_u32(c.bytes, pos), core::WasmReadError);
        }
    }
    // The encoder writes the shortest form, so zero is one zero byte even though the decoder also
    // accepts a padded zero.
    EXPECT_EQ(core::encode_uleb128(0), std::string("\x00", 1));
    EXPECT_EQ(core::encode_uleb128(127), "\x7f");
    EXPECT_EQ(core::encode_uleb128(128), "\x80\x01");
    EXPECT_EQ(core::encode_uleb128(624485), "\xe5\x8e\x26");
}

TEST(WasmReader, CustomSectionNamesMustBeUtf8) {
    struct Case {
        std::string name;
        bool ok;
    };
    const std::vector<Case> cases{
        {"brindlemoor.tasks", true},
        {"\xc3\xa9t\xc3\xa9", true},  // é t é
        {"\xf0\x9f\x98\x80", true},   // four-byte sequence
        {"", true},
        {"\xc0\x80", false},          // overlong NUL
        {"\x80", false},              // lone continuation byte
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
        {"ab\xc3", false},            // truncated sequence
        {"\xff", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        // Each name goes in the only custom section of a core module; a malformed name makes the
        // whole walk throw instead of skipping that section.
        const std::string bytes = core_module({custom(c.name, "data")});
        if (c.ok) {
            const auto sections = core::wasm_custom_sections(bytes);
            ASSERT_EQ(sections.size(), 1u);
            EXPECT_EQ(sections[0].name, c.name);
            EXPECT_EQ(sections[0].data, "data");
        } else {
            EXPECT_THROW(core::wasm_custom_sections(bytes), core::WasmReadError);
        }
    }
}

// Each error must start with the common prefix and contain the case's text, which names the
// failure and, where given, the offset at which it was found.
TEST(WasmReader, MalformedBinariesAreReaderErrors) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    // A section id byte and then a five-byte size that decodes to 0xffffffff; it must give the
    // same "section runs past" error as a small overlong size.
    const std::string huge_size = "\x0a\xff\xff\xff\xff\x0f";
    const std::vector<Case> cases{
        {"empty", "", "offset 0: truncated preamble"},
        {"short preamble", std::string("\0asm\x01", 5), "offset 0: truncated preamble"},
        {"bad magic", std::string("\0wasm\x01\x00\x00", 8), "offset 0: missing \\0asm magic"},
        {"version 2", std::string("\0asm\x02\x00\x00\x00", 8), "offset 4: unsupported version"},
        {"component layer 0 with version 13", std::string("\0asm\x0d\x00\x00\x00", 8), "unsupported version"},
        {"section past end", core_preamble + "\x0a\x05\x00", "offset 8: section runs past"},
        {"size larger than memory", core_preamble + huge_size, "offset 8: section runs past"},
        {"section length cut off", core_preamble + "\x0a\x80", "offset 9: unexpected end of data"},
        {"section length over five bytes", core_preamble + "\x0a\x80\x80\x80\x80\x80\x00",
         "LEB128 number longer than 5 bytes"},
        {"custom name past its section",
         core_preamble + section(0,
                                 "\x05"
                                 "ab"),
         "name runs past"},
        {"custom name length missing", core_preamble + section(0, ""), "unexpected end of data"},
        {"unknown core section id", core_preamble + section(14, ""), "offset 8: unknown section id 14"},
        {"unknown component section id", component_preamble + section(13, ""), "unknown section id 13"},
        {"component in a core module section", component({nested_module(component({}))}),
         "offset 10: nested binary has the wrong kind"},
        {"core module in a component section", component({nested_component(core_module({}))}), "wrong kind"},
        {"nested binary with a bad preamble", component({nested_module("\0asm")}), "offset 10: truncated preamble"},
        // The inner section claims bytes that lie outside the nested module but inside the outer one.
        {"nested section escapes its module",
         component({section(1, core_preamble + std::string("\x00\x05\x01x", 4)), custom("after", "")}),
         "section runs past the end of its enclosing binary"},
        {"nested name length escapes its section",
         component({section(1, core_preamble + std::string("\x00\x01\x85", 3)), custom("after", "")}),
         "unexpected end of data"},
    };
    // ADD_FAILURE is non-fatal, so one accepted case does not stop the rest of the table.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            core::wasm_custom_sections(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const core::WasmReadError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("malformed Wasm binary at offset ", 0), 0u) << e.what();
        }
    }
}

TEST(WasmReader, NestingDepthIsLimited) {
    const std::string leaf = core_module({custom("leaf", "")});
    // The leaf module sits at depth 64 under 63 components below the outermost one.
    const std::string at_limit = nest_components(core::kMaxWasmNestingDepth - 1, component({nested_module(leaf)}));
    const auto sections = core::wasm_custom_sections(at_limit);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].depth, core::kMaxWasmNestingDepth);

    // One more enclosing component puts the leaf past the limit, and the walk must throw.
    const std::string too_deep = component({nested_component(at_limit)});
    try {
        core::wasm_custom_sections(too_deep);
        FAIL() << "accepted";
    } catch (const core::WasmReadError& e) {
        EXPECT_NE(std::string(e.what()).find("nested deeper than 64"), std::string::npos) << e.what();
    }
}

// The three top-level sections end at three cut points, and the end of the preamble is a fourth. A
// cut anywhere else, inside the preamble or in a nested binary, must throw WasmReadError and
// nothing else.
TEST(WasmReader, EveryTruncationIsAnErrorOrAValidPrefix) {
    // Cutting a well-formed binary anywhere must never read out of bounds (checked under the
    // sanitizers); a cut at a section boundary is a valid, shorter binary.
    const std::string bytes = component({custom("a", "payload"), nested_module(small_module + custom("b", "x")),
                                         nested_component(component({custom("c", "")}))});
    size_t accepted = 0;
    for (size_t n = 0; n <= bytes.size(); ++n) {
        try {
            core::wasm_custom_sections(std::string_view(bytes).substr(0, n));
            ++accepted;
        } catch (const core::WasmReadError&) {
        }
    }
    // The preamble alone and after each of the three sections.
    EXPECT_EQ(accepted, 4u);
}

// custom_section_bytes writes id 0, a LEB128 content size, the name length, the name and the data.
// The name has 24 bytes (0x18) and the data "[]" has 2, so the content is 1 + 24 + 2 = 27 (0x1b),
// for 29 bytes in all.
TEST(WasmReader, BuildsCustomSectionBytes) {
    const std::string name = "brindlemoor.environments";
    const std::string appended = core::custom_section_bytes(name, "[]");
    EXPECT_EQ(appended, std::string("\x00\x1b\x18", 3) + name + "[]");
    EXPECT_EQ(appended.size(), 29u);

    const std::string long_data(200, 'x');
    const std::string big = core::custom_section_bytes(name, long_data);
    // With 200 bytes of data the content is 1 + 24 + 200 = 225, which needs two LEB128 bytes, so
    // the name length moves to the fourth byte.
    EXPECT_EQ(big.substr(0, 4), std::string("\x00\xe1\x01\x18", 4));  // 225 = 0xe1 0x01

    // Appending the built sections after small_module must give a binary the reader accepts, with
    // the sections in appended order.
    const std::string module = small_module + appended + big;
    const auto sections = core::wasm_custom_sections(module);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].name, name);
    EXPECT_EQ(sections[0].data, "[]");
    EXPECT_EQ(sections[1].data, long_data);
}
