/*
 * Checks that nested with_context calls build an error chain read outermost first and joined by
 * colons, and that a thrown non-exception value falls back to unknown error.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"

using namespace brindlemoor;

TEST(ErrorChain, OutermostFirstAndJoined) {
    try {
        with_context("failed to read /x", [] {
            // The inner lambda always throws, so return 0 and FAIL are never reached.
            with_context("middle", []() -> int { throw std::runtime_error("No such file"); });
            return 0;
        });
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(error_chain(e), (std::vector<std::string>{"failed to read /x", "middle", "No such file"}));
        EXPECT_EQ(error_chain_text(e), "failed to read /x: middle: No such file");
        EXPECT_EQ(outermost_message(std::current_exception()), "failed to read /x");
    }
}

TEST(ErrorChain, SingleLinkAndForeignException) {
    Error plain("alone");
    EXPECT_EQ(error_chain_text(plain), "alone");
    EXPECT_EQ(error_chain_text(std::make_exception_ptr(42)), "unknown error");
}
