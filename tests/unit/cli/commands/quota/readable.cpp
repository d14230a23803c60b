/*
 * Checks that quota status prints the whole usage object as compact JSON with its keys sorted,
 * then one line for each non-null leaf. Each line's label is the leaf's path joined by spaces,
 * with underscores split into words and a repeated word dropped, so usage_total reads "usage
 * total".
 */
#include <gtest/gtest.h>

#include "cli/commands/quota/readable.hpp"
#include "tests/unit/cli/frontend/readable_cases.hpp"

using namespace brindlemoor::cli::commands;
using readable_cases::check_readable;

TEST(QuotaReadable, Status) {
    check_readable(quota::quota_status_readable, {
        {"flattened values: nested labels, no nulls, no word twice",
         R"({"command":"quota status","current_usage":{"b":{"c_d":1,"e":null},"a":true,"usage_total":2.5}})",
         "Brindlemoor quota status\nquota usage: {\"a\":true,\"b\":{\"c_d\":1,\"e\":null},\"usage_total\":2.5}\n"
         "usage a: true\nusage b c d: 1\nusage total: 2.5"},
    });
}
