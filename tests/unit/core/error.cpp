#include <gtest/gtest.h>

#include "core/error.hpp"

using namespace brindlemoor;

TEST(ErrorChain, OutermostFirstAndJoined) {
    try {
        core::with_context("failed to read /x", [] {
            core::with_context("middle", []() -> int { throw std::runtime_error("No such file"); });
            return 0;
        });
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(core::error_chain(e), (std::vector<std::string>{"failed to read /x", "middle", "No such file"}));
        EXPECT_EQ(core::error_chain_text(e), "failed to read /x: middle: No such file");
        EXPECT_EQ(core::outermost_message(std::current_exception()), "failed to read /x");
    }
}

TEST(ErrorChain, SingleLinkAndForeignException) {
    core::Error plain("alone");
    EXPECT_EQ(core::error_chain_text(plain), "alone");
    EXPECT_EQ(core::error_chain_text(std::make_exception_ptr(42)), "unknown error");
}
