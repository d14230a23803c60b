#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/frontend/readable_lines.hpp"

using namespace brindlemoor;

// A refused command's target flattened into "target <key words>: <value>" lines: nested objects
// give longer labels, a key that begins with the label's last word does not say it twice, nulls
// give none.
TEST(ReadableLines, FlattenedValuesHaveNestedLabelsNoNullsAndNoWordTwice) {
    cli::frontend::Lines lines;
    cli::frontend::push_confirmation_target(lines, core::Json::parse(R"({"requires_confirmation":true,
                                     "target":{"b":{"c_d":1,"e":null},"a":true,"target_total":2.5}})"));
    EXPECT_EQ(lines, (std::vector<std::string>{"target a: true", "target b c d: 1", "target total: 2.5"}));
}
