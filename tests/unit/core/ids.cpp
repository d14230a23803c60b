/*
 * Tests identifier checking. core::validate_id returns nothing for acceptable text, and otherwise
 * an error holding a rule message and the kind name the caller passed in. Each typed id applies
 * the same check through parse, try_new or from_owned. The tables fix which rule wins when a text
 * breaks several, and the exact wording of each message, which names the kind and the rule but
 * never the rejected text.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "core/ids.hpp"
#include "core/json.hpp"

using namespace brindlemoor;

namespace {

// Messages are compared whole, so any change in the validator's wording must be copied here.
constexpr const char* kEmpty = "value must not be empty or whitespace-only";
constexpr const char* kLong = "value exceeds the 255-byte limit";
constexpr const char* kControl = "control characters are forbidden";
constexpr const char* kCharset = "only ASCII letters, digits, '-', '_', '.', ':', '/', '@', and '+' are allowed";

// Builds texts whose byte count differs from their character count, such as 128 two-byte sequences
// making 256 bytes.
std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

struct Case {
    std::string label;
    std::string text;
    const char* message;  // nullptr: valid
};

TEST(Identifiers, RulesApplyInOrder) {
    // The expectations fix the order of the rules: blank text first, so 300 spaces report
    // emptiness rather than length. The byte length comes next: 128 two-byte characters give 256
    // bytes and kLong, while 127 of them plus a letter give 255 bytes and fall through to the
    // charset rule. Control characters are checked over the whole text before the charset.
    const Case cases[] = {
        {"empty", "", kEmpty},
        {"spaces", "   ", kEmpty},
        {"tabs and newlines", "\t\n\r\n\x0b\x0c", kEmpty},
        {"ideographic space", "\xE3\x80\x80\xE3\x80\x80", kEmpty},
        {"next line only", "\xC2\x85", kEmpty},
        {"no-break and thin spaces", "\xC2\xA0\xE2\x80\x89\xE2\x80\xAF", kEmpty},
        {"255 letters", std::string(255, 'a'), nullptr},
        {"256 letters", std::string(256, 'a'), kLong},
        {"300 spaces", std::string(300, ' '), kEmpty},
        {"128 e-acute (256 bytes)", repeat("\xC3\xA9", 128), kLong},
        {"127 e-acute and a letter (255 bytes)", repeat("\xC3\xA9", 127) + "a", kCharset},
        {"256 letters holding a tab", std::string(128, 'a') + "\t" + std::string(127, 'a'), kLong},
        {"tab between letters", "a\tb", kControl},
        {"letter then next line", "a\xC2\x85", kControl},
        {"NUL", std::string("a\0b", 3), kControl},
        {"DEL", "a\x7F", kControl},
        {"U+009F", "a\xC2\x9F", kControl},
        {"space between letters", "a b", kCharset},
        {"leading space", " a", kCharset},
        {"trailing e-acute", "ab\xC3\xA9", kCharset},
        {"space then tab: whole text scanned first", "a b\tc", kControl},
        {"U+00A0 between letters",
         "a\xC2\xA0"
         "b",
         kCharset},
        {"stray byte", "a\xFF", kCharset},
        {"each allowed punctuation", "a-b_c.d:e/f@g+h0Z9", nullptr},
        {"single letter", "x", nullptr},
        {"disallowed ASCII punctuation", "a,b", kCharset},
        {"quote", "a\"b", kCharset},
    };
    for (const auto& c : cases) {
        const auto result = core::validate_id(c.text, "Kind");
        if (c.message == nullptr) {
            EXPECT_FALSE(result.has_value()) << c.label;
        } else {
            ASSERT_TRUE(result.has_value()) << c.label;
            EXPECT_EQ(result->message, c.message) << c.label;
            // The kind is whatever string the caller supplies, so every rejection is also checked
            // to echo it.
            EXPECT_EQ(result->kind, "Kind") << c.label;
        }
    }
}

// Checks one id type end to end. Valid text survives parse and text(). try_new reports failure
// through its out-parameter instead of throwing. parse throws an IdError whose what() reads
// "<kind> is invalid: <rule>".
template <typename Id>
void expect_kind(const char* kind) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(Id::parse("ok-1").text(), "ok-1");
    core::IdParseError error;
    EXPECT_FALSE(Id::try_new("a b", &error).has_value());
    EXPECT_EQ(error.kind, kind);
    try {
        Id::parse("");
        ADD_FAILURE() << "accepted the empty text";
    } catch (const core::IdError& e) {
        EXPECT_EQ(std::string(e.what()), std::string(kind) + " is invalid: " + kEmpty);
        EXPECT_EQ(e.detail().kind, kind);
    }
}

TEST(Identifiers, EachTypeNamesItsKind) {
    expect_kind<core::TaskInstanceId>("TaskInstanceId");
    expect_kind<core::TaskDefinitionId>("TaskDefinitionId");
    expect_kind<core::ProcessId>("ProcessId");
    expect_kind<core::ProjectId>("ProjectId");
    expect_kind<core::NodeId>("NodeId");
    expect_kind<core::AgentId>("AgentId");
    // Compile-time checks that distinct id types do not convert into one another, so a ProjectId
    // cannot be passed where a ProcessId is taken.
    static_assert(!std::is_convertible_v<core::ProjectId, core::ProcessId>);
    static_assert(!std::is_convertible_v<core::NodeId, core::AgentId>);
}

TEST(Identifiers, ErrorTextNamesKindAndRuleButNotTheText) {
    try {
        core::ProjectId::parse(std::string(256, 'q'));
        FAIL();
    } catch (const core::Error& e) {
        EXPECT_EQ(std::string(e.what()), "ProjectId is invalid: value exceeds the 255-byte limit");
    }
    try {
        core::TaskDefinitionId::from_owned("two words");
        FAIL();
    } catch (const core::Error& e) {
        EXPECT_EQ(std::string(e.what()), std::string("TaskDefinitionId is invalid: ") + kCharset);
        // The rejected text must not leak into the message.
        EXPECT_EQ(std::string(e.what()).find("words"), std::string::npos);
    }
    EXPECT_EQ(core::TaskDefinitionId::from_owned("crate::task").text(), "crate::task");
    // An id placed in a Json writes as a plain string.
    EXPECT_EQ(core::to_compact_json(core::Json{{"node", core::NodeId::parse("n@1")}}), R"({"node":"n@1"})");
}

}  // namespace
