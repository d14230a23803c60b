// The help pages and usage lines of the program's own table, reached as the program reaches
// them: through the parse of "--help".

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "cli/command_table.hpp"
#include "cli/frontend/parser.hpp"

using namespace brindlemoor;

namespace {

// The help page the parse of `words` followed by --help prints on standard output.
std::string help_page(std::vector<std::string> words) {
    words.push_back("--help");
    const auto outcome = cli::frontend::parse_command_line(cli::command_table(), words);
    const auto* exit = std::get_if<cli::frontend::ParseExit>(&outcome);
    if (!exit || exit->status != 0 || !exit->to_stdout) {
        ADD_FAILURE() << "--help did not end the parse with a help page";
        return "";
    }
    return exit->text;
}

}  // namespace

TEST(CommandLine, HelpShowsValueNamesDefaultsAndTheOnlyHelpText) {
    const std::string download = help_page({"artifact", "download"});
    EXPECT_NE(download.find("<ARTIFACT>"), std::string::npos) << download;
    EXPECT_NE(download.find("--max-bytes <MAX_BYTES>"), std::string::npos) << download;
    EXPECT_NE(download.find("[default: 67108864]"), std::string::npos) << download;
    EXPECT_NE(download.find("Write the verified artifact bytes to this local path"), std::string::npos) << download;
    EXPECT_NE(download.find("--tenant <TENANT>"), std::string::npos) << download;
    EXPECT_NE(download.find("--project-id <PROJECT>"), std::string::npos) << download;
    EXPECT_EQ(download.find("--version"), std::string::npos) << download;
    const std::string select = help_page({"project", "select"});
    EXPECT_NE(select.find("<PROJECT>"), std::string::npos) << select;
    EXPECT_NE(help_page({"dap"}).find("Usage: brindlemoor dap [OPTIONS] [-- <ARGS>...]\n"), std::string::npos);
    EXPECT_NE(
        help_page({"agent", "enroll"}).find("Usage: brindlemoor agent enroll [OPTIONS] --public-key <PUBLIC_KEY>\n"),
        std::string::npos);
}
