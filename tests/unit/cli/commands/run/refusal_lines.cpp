/*
 * Checks the line a refused run prints to let a user clear the project's active virtual process.
 * clear_active_process_line turns the refused report's scope and a coordinator into a shell-ready
 * `process abort` command. Where a value cannot be pasted it gives a sentence saying why instead,
 * and it gives nothing when the start was refused for any other reason. other_state_directory
 * decides whether the command needs a `cd` into the project first. push_refused_run_lines applies
 * both to a report's own coordinator and project root.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/run/refusal_lines.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using Json = core::Json;
using cli::commands::run::clear_active_process_line;
namespace fs = std::filesystem;

namespace {

// Builds a refused-start report whose tenant, project and user default to the values the printed
// command leaves out, so each case names only what differs.
Json refused(const std::string& status, const std::string& tenant = "tenant", const std::string& project = "project",
             const std::string& user = "user") {
    return Json{{"command", "run"}, {"coordinator", "https://c.example"}, {"tenant", tenant}, {"project", project},
                {"user", user},     {"run_start", {{"status", status}}}};
}

// Every pasted line starts this way when the coordinator needs neither the `=` form nor a `cd`
// prefix.
const std::string head = "to clear it: brindlemoor process abort --yes --coordinator ";

}  // namespace

// The scope goes on the line only where the process commands' defaults would miss it; every
// value is a word that sh, bash and zsh read back as it is, and one that begins with `-` is
// attached, so that the parser does not take it for an option.
TEST(RunClearActiveProcessLine, NamesTheCoordinatorAndTheScopeTheDefaultsMiss) {
    struct Case {
        std::string name;
        Json run;
        std::string coordinator;
        std::string line;
    };
    // With every default in place only the coordinator is named. A quote inside a value ends the
    // quoting, is escaped and reopens it, as in 'rocket'\''s'. A value starting with a dash is
    // joined to its option by `=` and is quoted only if it also holds a space. A leading `=` or
    // `~`, and `$(` or `#`, are single-quoted, while the identifier punctuation in the last case
    // passes bare. The coordinator with `?` and `&` is quoted like any other value.
    const std::vector<Case> cases = {
        {"defaults", refused("blocked_active_process"), "127.0.0.1:7000", head + "127.0.0.1:7000"},
        {"a tenant", refused("blocked_active_process", "acme"), "127.0.0.1:7000",
         head + "127.0.0.1:7000 --tenant acme"},
        {"quotes and a query", refused("blocked_active_process", "tenant", "rocket's", "ada"),
         "https://c.example/?a=1&b=2", head + "'https://c.example/?a=1&b=2' --project-id 'rocket'\\''s' --user ada"},
        {"leading dashes", refused("blocked_active_process", "-x", "--yes", "-a b"), "-c:1",
         "to clear it: brindlemoor process abort --yes --coordinator=-c:1 --tenant=-x --project-id=--yes "
         "--user='-a b'"},
        {"what a shell expands", refused("blocked_active_process", "=ls", "~root", "$(id) #x"), "127.0.0.1:7000",
         head + "127.0.0.1:7000 --tenant '=ls' --project-id '~root' --user '$(id) #x'"},
        {"ids with every identifier character", refused("blocked_active_process", "a-b_c.d:e/f@g+h"), "127.0.0.1:7000",
         head + "127.0.0.1:7000 --tenant a-b_c.d:e/f@g+h"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clear_active_process_line(c.run, c.coordinator, std::nullopt), c.line) << c.name;
    // Only blocked_active_process produces a line; each of these other statuses gives nullopt.
    for (const char* status : {"coordinator_rejected", "started", "main_launched"})
        EXPECT_EQ(clear_active_process_line(refused(status), "127.0.0.1:7000", std::nullopt), std::nullopt) << status;
    // A status only at the report's top level, outside run_start, does not count.
    EXPECT_EQ(clear_active_process_line(Json{{"status", "blocked_active_process"}}, "127.0.0.1:7000", std::nullopt),
              std::nullopt);
}

// Run from another directory than the project's, the line enters the project's directory in a
// subshell, so that `process abort` reads the stored session the run read.
TEST(RunClearActiveProcessLine, NamesTheProjectDirectoryWhenItIsNotTheWorkingDirectory) {
    // The path with a space is quoted inside the `cd`. The parentheses run the change of directory
    // in a subshell, so it ends with the command.
    EXPECT_EQ(clear_active_process_line(refused("blocked_active_process", "acme"), "127.0.0.1:7000",
                                        fs::path("/work/my project")),
              "to clear it: (cd '/work/my project' && brindlemoor process abort --yes --coordinator 127.0.0.1:7000 "
              "--tenant acme)");
    // Both the relative dot and the absolute working directory count as the working directory, so
    // no directory is returned for either.
    EXPECT_EQ(cli::commands::run::other_state_directory("."), std::nullopt);
    EXPECT_EQ(cli::commands::run::other_state_directory(fs::current_path()), std::nullopt);
    const testkit::TempDir elsewhere;
    fs::create_directories(elsewhere / "a");
    fs::create_directories(elsewhere / "b");
    // The path is canonicalized before it is compared: `a/../b/` resolves to the real b directory.
    // That directory is not the working directory, so it is returned.
    EXPECT_EQ(cli::commands::run::other_state_directory(elsewhere / "a/../b/"), fs::canonical(elsewhere / "b"));
}

// A value the output shows escaped cannot be pasted back: one line says which value holds
// what, and no command is printed. Values the line leaves out (the defaults) do not count.
TEST(RunClearActiveProcessLine, SaysWhyWhereNoPastedLineCanCarryAValue) {
    // Every refusal sentence ends with this clause.
    const std::string tail = ", which a pasted command line cannot carry";
    struct Case {
        std::string name;
        Json run;
        std::string coordinator;
        std::optional<fs::path> directory;
        std::string line;
    };
    // The sentence names which option's value, or the directory path, cannot be carried and what
    // kind of character it holds. A line feed or U+2028 is a line break, and a tab or escape is a
    // control character. A right-to-left override or zero width space is a direction or invisible
    // format character. A path that is not UTF-8 is described by the U+FFFD it would be shown as.
    const std::vector<Case> cases = {
        {"trailing line feed", refused("blocked_active_process"), "127.0.0.1:7000\n", std::nullopt,
         "no command to clear it: the --coordinator value holds a line break" + tail},
        {"right-to-left override", refused("blocked_active_process", "ac\u202eme"), "127.0.0.1:7000", std::nullopt,
         "no command to clear it: the --tenant value holds a direction or invisible format character" + tail},
        {"zero width space", refused("blocked_active_process", "tenant", "rock\u200bet"), "127.0.0.1:7000",
         std::nullopt,
         "no command to clear it: the --project-id value holds a direction or invisible format character" + tail},
        {"escape", refused("blocked_active_process", "tenant", "project", "ada\x1b[2J"), "127.0.0.1:7000", std::nullopt,
         "no command to clear it: the --user value holds a control character" + tail},
        {"tab", refused("blocked_active_process", "a\tb"), "127.0.0.1:7000", std::nullopt,
         "no command to clear it: the --tenant value holds a control character" + tail},
        {"line separator", refused("blocked_active_process", "a\u2028b"), "127.0.0.1:7000", std::nullopt,
         "no command to clear it: the --tenant value holds a line break" + tail},
        {"directory with a line feed", refused("blocked_active_process"), "127.0.0.1:7000", fs::path("/work/a\nb"),
         "no command to clear it: the project directory's path holds a line break" + tail},
        {"directory not UTF-8", refused("blocked_active_process"), "127.0.0.1:7000", fs::path("/work/a\xff"),
         "no command to clear it: the project directory's path holds bytes shown as U+FFFD" + tail},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clear_active_process_line(c.run, c.coordinator, c.directory), c.line) << c.name;
    // A start refused for another reason still adds nothing.
    EXPECT_EQ(clear_active_process_line(refused("coordinator_rejected", "a\nb"), "127.0.0.1:7000\n", std::nullopt),
              std::nullopt);
}

TEST(RunClearActiveProcessLine, TheReadableLineUsesTheReportsCoordinatorAndProjectRoot) {
    std::vector<std::string> lines;
    // No coordinator argument is passed here; the line names the coordinator member of the report
    // itself.
    cli::commands::run::push_refused_run_lines(lines, refused("blocked_active_process"));
    EXPECT_EQ(lines, std::vector<std::string>{head + "https://c.example"});
    lines.clear();
    Json here = refused("blocked_active_process");
    // A project root equal to the working directory adds no `cd`.
    here["project_root"] = fs::current_path().string();
    cli::commands::run::push_refused_run_lines(lines, here);
    EXPECT_EQ(lines, std::vector<std::string>{head + "https://c.example"});
    lines.clear();
    const testkit::TempDir elsewhere;
    Json there = refused("blocked_active_process");
    there["project_root"] = elsewhere.path().string();
    cli::commands::run::push_refused_run_lines(lines, there);
    // The expected path is the canonical form of the temporary directory, the same form
    // other_state_directory returns.
    EXPECT_EQ(lines, std::vector<std::string>{"to clear it: (cd " + fs::canonical(elsewhere.path()).string() +
                                              " && brindlemoor process abort --yes --coordinator https://c.example)"});
    lines.clear();
    // A start refused for another reason pushes nothing at all.
    cli::commands::run::push_refused_run_lines(lines, refused("coordinator_rejected"));
    EXPECT_EQ(lines, std::vector<std::string>{});
}
