#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/host/environment.hpp"
#include "testkit.hpp"

using namespace brindlemoor;

// The three readers differ only in what they make of an odd value: presence counts anything,
// the raw reader keeps the bytes, the text reader drops what is not UTF-8.
TEST(Environment, ReadersTellPresenceBytesAndText) {
    constexpr const char* name = "BRINDLEMOOR_UNIT_ENVIRONMENT_PROBE";
    struct Case {
        std::optional<std::string> value;  // none: unset
        std::optional<std::string> text;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, std::nullopt},
                                           {"", ""},
                                           {" spaced value ", " spaced value "},
                                           {"caf\xC3\xA9", "caf\xC3\xA9"},
                                           {"a\xFF"
                                            "b",
                                            std::nullopt},
                                           {"\xED\xA0\x80", std::nullopt}}) {
        const testkit::ScopedEnv probe(name, c.value);
        const std::string shown = testing::PrintToString(c.value);
        EXPECT_EQ(cli::host::environment_variable_set(name), c.value.has_value()) << shown;
        EXPECT_EQ(cli::host::raw_environment_variable(name), c.value) << shown;
        EXPECT_EQ(cli::host::unicode_environment_variable(name), c.text) << shown;
    }
}
