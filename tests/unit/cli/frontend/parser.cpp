// The parse against the program's own table: usage errors, help, version and bare groups, and
// the checks of values.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/command_table.hpp"
#include "cli/frontend/parser.hpp"
#include "core/text.hpp"

using namespace brindlemoor;

namespace {

using Args = std::vector<std::string>;

// Runs the parse against the real command table and returns the early exit it ends with. A parse
// that yields a command instead records a test failure and returns a default-constructed
// ParseExit.
cli::frontend::ParseExit parse_exit(const Args& args) {
    auto outcome = cli::frontend::parse_command_line(cli::command_table(), args);
    if (auto* exit = std::get_if<cli::frontend::ParseExit>(&outcome)) return *exit;
    ADD_FAILURE() << "parse succeeded";
    return {};
}

// Joins the words with single spaces so that a failing case names its command line; an empty list
// gives an empty string.
std::string joined(const Args& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

}  // namespace

// Each case is a usage error of a different kind: unknown or shortened words, repeated or
// misplaced flags, missing values or positionals, and numbers the decimal check refuses. The
// refused numbers include a sign, hex, a leading space, empty text, a lone plus, or
// 18446744073709551616, one past the unsigned 64-bit range.
TEST(CommandLine, UsageErrorsEndWithStatusTwoOnStandardError) {
    const std::vector<Args> cases = {
        {"--json", "process", "list"},  // the root has no --json
        {"node", "--version"},
        {"doctor", "-V"},
        {"process", "list", "--json", "--json"},
        {"auth", "connect-self-hosted"},
        {"node", "enroll", "--ttl-seconds", "-1"},
        {"node", "enroll", "--ttl-seconds=-1"},
        {"node", "enroll", "--ttl-seconds=18446744073709551616"},
        {"node", "enroll", "--ttl-seconds=ten"},
        {"node", "enroll", "--ttl-seconds=0x10"},
        {"node", "enroll", "--ttl-seconds= 5"},
        {"node", "enroll", "--ttl-seconds="},
        {"node", "enroll", "--ttl-seconds=+"},
        {"artifact", "download", "a", "--max-bytes=-1"},
        {"artifact", "download", "a", "--max-bytes=18446744073709551616"},
        {"artifact", "download", "--to=", "a"},
        {"artifact", "download"},
        {"artifact", "export", "a"},
        {"run", "one", "two"},
        {"dap", "--port", "5678"},
        {"dap", "x", "--", "y"},
        {"project", "select"},
        {"process", "list", "--tenant", "-x"},
        {"doctor", "--", "x"},
        {"doctor", "--json=true"},
        {"doctor", "--jso"},
        {"doctor", "--tenant"},
        {"doctor", "--tenant=\xff"},
        {"doctor", "-j"},
        {"nonsense"},
        {"process", "lis"},
        {"agent", "enroll"},
        {"agent", "enroll", "--public-key"},
        {"help", "nonsense"},
        {"--", "doctor"},
        {"node", "attach", "--cap"},
        {"admin", "revoke-node"},
        {"login", "--plan", "--plan"},
        {"node", "revoke", "--node=a", "--node=b"},
    };
    for (const auto& args : cases) {
        const auto exit = parse_exit(args);
        EXPECT_EQ(exit.status, 2) << joined(args);
        EXPECT_FALSE(exit.to_stdout) << joined(args);
        // rfind from position 0 checks that the text begins with "error: ", and the usage line
        // must follow somewhere after it.
        EXPECT_EQ(exit.text.rfind("error: ", 0), 0u) << joined(args) << "\n" << exit.text;
        EXPECT_NE(exit.text.find("Usage: brindlemoor"), std::string::npos) << joined(args);
    }
}

// Help that is asked for goes to standard output with status 0. A bare root or bare group prints
// its page to standard error with status 2, as a usage error does.
TEST(CommandLine, HelpVersionAndBareGroups) {
    struct Case {
        Args args;
        int status;
        bool to_stdout;
        std::string must_contain;
    };
    const std::vector<Case> cases = {
        {{}, 2, false, "Primary workflow:"},
        {{"node"}, 2, false, "Usage: brindlemoor node <COMMAND>"},
        {{"help"}, 0, true, "Primary workflow:"},
        {{"-h"}, 0, true, "Brindlemoor distributed Wasm runtime CLI."},
        {{"--help"}, 0, true, "Use --json on primary commands"},
        {{"help", "process"}, 0, true, "Usage: brindlemoor process <COMMAND>"},
        {{"process", "help", "cancel"}, 0, true, "Usage: brindlemoor process cancel [OPTIONS]"},
        {{"process", "-h"}, 0, true, "Usage: brindlemoor process <COMMAND>"},
        {{"node", "enroll", "--help"}, 0, true, "--ttl-seconds <TTL_SECONDS>"},
        {{"--version"}, 0, true, "brindlemoor 0.1.0\n"},
        {{"-V"}, 0, true, "brindlemoor 0.1.0\n"},
    };
    for (const auto& c : cases) {
        const auto exit = parse_exit(c.args);
        EXPECT_EQ(exit.status, c.status) << joined(c.args);
        EXPECT_EQ(exit.to_stdout, c.to_stdout) << joined(c.args);
        EXPECT_NE(exit.text.find(c.must_contain), std::string::npos) << joined(c.args) << "\n" << exit.text;
    }
    // The version text is a single line with nothing after its line feed.
    EXPECT_EQ(parse_exit({"--version"}).text, "brindlemoor 0.1.0\n");
    // The bare root prints the same page that `help` does, only elsewhere and with status 2.
    EXPECT_EQ(parse_exit({}).text, parse_exit({"help"}).text);
    // A bare group likewise prints exactly the page that help gives for that group.
    EXPECT_EQ(parse_exit({"node"}).text, parse_exit({"help", "node"}).text);
}

// Checks the helpers the parser uses on option values: UTF-8 validity and the unsigned decimal
// reader.
TEST(CommandLine, Utf8AndDecimalChecks) {
    struct Utf8Case {
        std::string text;
        bool valid;
    };
    for (const auto& c : std::vector<Utf8Case>{{"", true},
                                               {"plain", true},
                                               {"caf\xc3\xa9", true},
                                               {"\xf0\x9f\x98\x80", true},
                                               {"\xc0\xaf", false},          // overlong
                                               {"\xed\xa0\x80", false},      // surrogate
                                               {"\xf4\x90\x80\x80", false},  // above U+10FFFF
                                               {"\xe2\x82", false},          // cut short
                                               {"\x80", false}})
        EXPECT_EQ(core::valid_utf8(c.text), c.valid) << c.text;
    // Leading zeros are accepted, while a trailing space, a doubled sign and 99999999999999999999,
    // beyond the unsigned 64-bit range, are all refused.
    EXPECT_EQ(core::parse_unsigned_decimal("007"), 7u);
    EXPECT_FALSE(core::parse_unsigned_decimal("5 "));
    EXPECT_FALSE(core::parse_unsigned_decimal("++5"));
    EXPECT_FALSE(core::parse_unsigned_decimal("99999999999999999999"));
}
