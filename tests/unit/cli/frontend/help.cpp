// The help pages and usage lines of the program's own table.

#include <string>

#include <gtest/gtest.h>

#include "cli/command_table.hpp"
#include "cli/frontend/help.hpp"

using namespace brindlemoor;

TEST(CommandLine, HelpShowsValueNamesDefaultsAndTheOnlyHelpText) {
    const std::string download = cli::frontend::help_text(cli::command_table(), {"artifact", "download"});
    EXPECT_NE(download.find("<ARTIFACT>"), std::string::npos) << download;
    EXPECT_NE(download.find("--max-bytes <MAX_BYTES>"), std::string::npos) << download;
    EXPECT_NE(download.find("[default: 67108864]"), std::string::npos) << download;
    EXPECT_NE(download.find("Write the verified artifact bytes to this local path"), std::string::npos) << download;
    EXPECT_NE(download.find("--tenant <TENANT>"), std::string::npos) << download;
    EXPECT_NE(download.find("--project-id <PROJECT>"), std::string::npos) << download;
    EXPECT_EQ(download.find("--version"), std::string::npos) << download;
    const std::string select = cli::frontend::help_text(cli::command_table(), {"project", "select"});
    EXPECT_NE(select.find("<PROJECT>"), std::string::npos) << select;
    EXPECT_EQ(cli::frontend::usage_line(cli::command_table(), {"dap"}), "brindlemoor dap [OPTIONS] [-- <ARGS>...]");
    EXPECT_EQ(cli::frontend::usage_line(cli::command_table(), {"agent", "enroll"}),
              "brindlemoor agent enroll [OPTIONS] --public-key <PUBLIC_KEY>");
}
