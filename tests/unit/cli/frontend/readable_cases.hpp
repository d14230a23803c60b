#pragma once
// Cases of the readable text: a report and the text it reads as, with the lines a command adds.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/frontend/readable_text.hpp"

namespace readable_cases {

struct ReadableCase {
    std::string name;
    const char* report;  // JSON text
    std::string text;    // expected readable form
};

// Each report's readable text, ending with the lines of `readable` (the command's own).
inline void check_readable(brindlemoor::cli::frontend::ReadableLines readable, const std::vector<ReadableCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(brindlemoor::cli::frontend::human_report(brindlemoor::core::Json::parse(c.report), readable), c.text);
    }
}

}  // namespace readable_cases
