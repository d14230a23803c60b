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

// The parts quoted from a path or an endpoint are left out of the words the classifier reads,
// wherever they stand and however the message was put together; what() keeps them.
TEST(ErrorChain, OwnWordsLeaveOutQuotedParts) {
    const core::MessageText message = "failed to read " + core::quoted_part("/home/ann/quota-tools/src/lib.rs") +
                                      " from " + core::quoted_part("dns.example:7") + ": denied";
    EXPECT_EQ(message.text(), "failed to read /home/ann/quota-tools/src/lib.rs from dns.example:7: denied");
    EXPECT_EQ(message.unquoted_text(), "failed to read  from : denied");

    const auto raised = [](auto throw_it) {
        try {
            throw_it();
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    };
    const auto with_cause = raised([&] {
        core::with_context(message, []() -> int { throw std::runtime_error("quota inside the cause"); });
    });
    EXPECT_EQ(core::outermost_message(with_cause), message.text());
    EXPECT_EQ(core::outermost_own_words(with_cause), "failed to read  from : denied");
    EXPECT_EQ(core::outermost_own_words(raised([] { throw core::Error("quota at /q"); })), "quota at /q");
    EXPECT_EQ(core::outermost_own_words(raised([] { throw std::runtime_error("plain"); })), "plain");
    EXPECT_EQ(core::outermost_own_words(raised([] { throw core::Error(core::quoted_part("/policy")); })), "");
}
