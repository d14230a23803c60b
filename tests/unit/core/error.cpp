#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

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
    const auto with_cause = raised(
        [&] { core::with_context(message, []() -> int { throw std::runtime_error("quota inside the cause"); }); });
    EXPECT_EQ(core::outermost_message(with_cause), message.text());
    EXPECT_EQ(core::outermost_own_words(with_cause), "failed to read  from : denied");
    EXPECT_EQ(core::outermost_own_words(raised([] { throw core::Error("quota at /q"); })), "quota at /q");
    EXPECT_EQ(core::outermost_own_words(raised([] { throw std::runtime_error("plain"); })), "plain");
    EXPECT_EQ(core::outermost_own_words(raised([] { throw core::Error(core::quoted_part("/policy")); })), "");
}

// The chain with what each link quotes, for the error line: the spans move with their link, a
// block of another program's lines stays marked as one, and a link that is no Error adds its
// message alone. The added lines of every link follow, outermost first.
TEST(ErrorChain, MessageTextAndAddedLinesOfTheWholeChain) {
    core::Error inner("cargo failed: " + core::quoted_block("error: a\nerror: b"));
    inner.add_line("inner line");
    core::Error outer("failed at " + core::quoted_part("/p"), std::make_exception_ptr(inner));
    outer.add_line("outer line");
    const auto chain = std::make_exception_ptr(outer);
    const core::MessageText text = core::error_chain_message_text(chain);
    EXPECT_EQ(text.text(), "failed at /p: cargo failed: error: a\nerror: b");
    ASSERT_EQ(text.quoted().size(), 2u);
    EXPECT_EQ(text.text().substr(text.quoted()[0].begin, text.quoted()[0].end - text.quoted()[0].begin), "/p");
    EXPECT_FALSE(text.quoted()[0].keeps_lines);
    EXPECT_EQ(text.text().substr(text.quoted()[1].begin), "error: a\nerror: b");
    EXPECT_TRUE(text.quoted()[1].keeps_lines);
    EXPECT_EQ(core::error_chain_added_lines(chain), (std::vector<std::string>{"outer line", "inner line"}));

    const auto foreign =
        std::make_exception_ptr(core::Error("outer", std::make_exception_ptr(std::runtime_error("x"))));
    EXPECT_EQ(core::error_chain_message_text(foreign).text(), "outer: x");
    EXPECT_TRUE(core::error_chain_message_text(foreign).quoted().empty());
    EXPECT_TRUE(core::error_chain_added_lines(foreign).empty());
}

// The system's text of a failed step is its words, not the client's: a SystemError's message
// is quoted whole, so "Permission denied" leaves the classifier nothing to read.
TEST(ErrorChain, TheSystemsWordsAreQuoted) {
    const auto denied = std::make_exception_ptr(core::SystemError(EACCES));
    EXPECT_EQ(core::outermost_message(denied), std::strerror(EACCES));
    EXPECT_EQ(core::outermost_own_words(denied), "");
    const core::MessageText part = "failed to read x: " + core::system_error_part(EDQUOT);
    EXPECT_EQ(part.text(), std::string("failed to read x: ") + std::strerror(EDQUOT));
    EXPECT_EQ(part.unquoted_text(), "failed to read x: ");
    // A message of the client's own that carries an error number keeps its words.
    EXPECT_EQ(core::outermost_own_words(std::make_exception_ptr(core::SystemError("no program to start", ENOENT))),
              "no program to start");
}
