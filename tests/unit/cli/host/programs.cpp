#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "cli/host/clock.hpp"
#include "cli/host/programs.hpp"
#include "core/text.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
namespace fs = std::filesystem;

TEST(CliTools, NonceIsPrefixNanosecondsAndProcessId) {
    EXPECT_EQ(cli::host::nonce_text("node-heartbeat", 0, 42), "node-heartbeat-0-42");
    // Beyond 64 bits the middle field keeps every digit.
    const unsigned __int128 big = static_cast<unsigned __int128>(1) << 64;
    EXPECT_EQ(cli::host::nonce_text("p", big + 5, 7), "p-18446744073709551621-7");

    const std::string nonce = cli::host::command_nonce("admin-status");
    const std::string pid = std::to_string(::getpid());
    ASSERT_EQ(nonce.rfind("admin-status-", 0), 0u);
    ASSERT_GT(nonce.size(), pid.size() + 1);
    EXPECT_EQ(nonce.substr(nonce.size() - pid.size() - 1), "-" + pid);
    const std::string middle = nonce.substr(13, nonce.size() - 13 - pid.size() - 1);
    EXPECT_GE(middle.size(), 19u) << nonce;  // nanoseconds since 1970 have 19 digits today
    EXPECT_EQ(middle.find_first_not_of("0123456789"), std::string::npos) << nonce;
    EXPECT_GT(cli::host::unix_timestamp_seconds(), 1700000000u);
}

TEST(CliTools, CommandAvailableMeansStartable) {
    testkit::TempDir dir;
    const auto quiet_failure = dir.path() / "quiet";
    testkit::write_file(quiet_failure, "#!/bin/sh\nexit 1\n");
    fs::permissions(quiet_failure, fs::perms::owner_all);
    const auto not_executable = dir.path() / "plain";
    testkit::write_file(not_executable, "#!/bin/sh\nexit 0\n");

    struct Case {
        std::string program;
        bool available;
    };
    for (const auto& c : std::vector<Case>{{quiet_failure.string(), true},
                                           {"sh", true},
                                           {not_executable.string(), false},
                                           {(dir.path() / "absent").string(), false},
                                           {"brindlemoor-no-such-program-here", false},
                                           {dir.path().string(), false}})
        EXPECT_EQ(cli::host::command_available(c.program), c.available) << c.program;
}

TEST(CliTools, LossyTextReplacesEachBadSequenceOnce) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::string r = "\xEF\xBF\xBD";
    for (const auto& c : std::vector<Case>{{"/usr/bin/dap", "/usr/bin/dap"},
                                           {"caf\xC3\xA9", "caf\xC3\xA9"},
                                           {"a\xFF" "b", "a" + r + "b"},
                                           {"a\xE2\x82" "b", "a" + r + "b"},  // cut-short sequence: one replacement
                                           {"\xED\xA0\x80", r + r + r},         // a surrogate is three bad bytes
                                           {"\xF0\x9F\x98", r},
                                           {"\xC0\xAF", r + r}})
        EXPECT_EQ(core::lossy_utf8(c.bytes), c.text);
}

// The variable is taken exactly as given: not trimmed, not checked, an empty value kept.
TEST(CliTools, DapVariableIsTakenAsGiven) {
    for (const std::string value : {"/nowhere/brindlemoor-debug-dap", " spaced adapter ", "bare-name", ""}) {
        ASSERT_EQ(::setenv("BRINDLEMOOR_DAP_BIN", value.c_str(), 1), 0);
        EXPECT_EQ(cli::host::dap_binary_path(), fs::path(value)) << "'" << value << "'";
    }
    ::unsetenv("BRINDLEMOOR_DAP_BIN");
}
