/*
 * Tests `push_inline_limit_line`, which appends a size warning to a list of readable lines from a
 * build report. `built` makes a minimal built report with a given module size, and `lines_of`
 * returns only what the call appended. The cases fix the limit at 712704 bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/bundle/inline_limit.hpp"

using namespace brindlemoor;
using Json = core::Json;

namespace {

Json built(Json size) {
    return Json{{"command", "build"}, {"status", "built"}, {"bundle_artifact", {{"module_size_bytes", size}}}};
}

std::vector<std::string> lines_of(const Json& report) {
    std::vector<std::string> lines;
    cli::commands::bundle::push_inline_limit_line(lines, report);
    return lines;
}

}  // namespace

// Only a written module larger than what `run` sends inline gets the line; the limit itself fits.
TEST(BuildInlineLimitLine, OnlyAModuleOverTheLimitGetsIt) {
    // 712705 is one byte over 712704, the largest size `run` sends inline.
    EXPECT_EQ(lines_of(built(712705)),
              (std::vector<std::string>{"module size: 712705 bytes, over the 712704 bytes run sends inline; add "
                                        "strip = \"debuginfo\" to [profile.release] in Cargo.toml"}));
    // A size exactly at the limit or below it adds nothing. So do a float, a string or null size,
    // a report with no artifact, and a status other than "built". The line appears only for an
    // integer size over the limit in a built report.
    for (const Json& report :
         {built(712704), built(36000), built(712705.0), built("900000"), built(nullptr), Json{{"status", "built"}}, [] {
              Json blocked = built(900000);
              blocked["status"] = "blocked_before_schedule";
              return blocked;
          }()}) {
        EXPECT_EQ(lines_of(report), std::vector<std::string>{}) << report;
    }
}
