#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/frontend/readable_lines.hpp"

using namespace brindlemoor;

// A value flattened into "<label> <key words>: <value>" lines: nested objects give longer
// labels, a key that begins with the label's last word does not say it twice, nulls give none.
TEST(ReadableLines, FlattenedValuesHaveNestedLabelsNoNullsAndNoWordTwice) {
    cli::frontend::Lines lines;
    cli::frontend::push_flattened(lines, "usage",
                                  core::Json::parse(R"({"b":{"c_d":1,"e":null},"a":true,"usage_total":2.5})"));
    EXPECT_EQ(lines, (std::vector<std::string>{"usage a: true", "usage b c d: 1", "usage total: 2.5"}));
}
