/*
 * Tests the host program helpers and lossy UTF-8 decoding. command_available must report whether a
 * program can be started, not whether it succeeds, so an executable script that exits 1 counts as
 * available. A file without execute permission, a missing path, an unknown name and a directory do
 * not. lossy_utf8 must emit one replacement for each invalid sequence, and dap_binary_path must
 * return BRINDLEMOOR_DAP_BIN unchanged.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/host/programs.hpp"
#include "core/text.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
namespace fs = std::filesystem;

TEST(CliTools, CommandAvailableMeansStartable) {
    testkit::TempDir dir;
    const auto quiet_failure = dir.path() / "quiet";
    testkit::write_file(quiet_failure, "#!/bin/sh\nexit 1\n");
    // owner_all grants execute, so this script can start even though it exits with 1; the plain
    // file gets no such call.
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
    // U+FFFD encoded as UTF-8, the replacement character.
    const std::string r = "\xEF\xBF\xBD";
    // An overlong form such as C0 AF gets one replacement per byte, while a cut-short four-byte
    // start such as F0 9F 98 gets a single one.
    for (const auto& c : std::vector<Case>{{"/usr/bin/dap", "/usr/bin/dap"},
                                           {"caf\xC3\xA9", "caf\xC3\xA9"},
                                           {"a\xFF"
                                            "b",
                                            "a" + r + "b"},
                                           {"a\xE2\x82"
                                            "b",
                                            "a" + r + "b"},              // cut-short sequence: one replacement
                                           {"\xED\xA0\x80", r + r + r},  // a surrogate is three bad bytes
                                           {"\xF0\x9F\x98", r},
                                           {"\xC0\xAF", r + r}})
        EXPECT_EQ(core::lossy_utf8(c.bytes), c.text);
}

// The variable is taken exactly as given: not trimmed, not checked, an empty value kept.
TEST(CliTools, DapVariableIsTakenAsGiven) {
    // The empty value is included to show that it becomes an empty path and is not treated as
    // unset.
    for (const std::string value : {"/nowhere/brindlemoor-debug-dap", " spaced adapter ", "bare-name", ""}) {
        const testkit::ScopedEnv dap("BRINDLEMOOR_DAP_BIN", value);
        EXPECT_EQ(cli::host::dap_binary_path(), fs::path(value)) << "'" << value << "'";
    }
}
