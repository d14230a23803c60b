// The program with per-directory state: the sign-in plan follows the project link, and a
// damaged stored session stops every command group that reads it.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testkit.hpp"

using Json = nlohmann::json;

namespace {

Json plan_for(const std::string& coordinator) {
    return Json{{"coordinator", coordinator},
                {"human_flow",
                 {{"Browser",
                   {{"authorization_url", nullptr},
                    {"cli_receives_provider_authorization_code", false},
                    {"cli_submits_identity_claims", false},
                    {"hosted_callback", true},
                    {"pkce_required", true},
                    {"server_owns_nonce", true},
                    {"server_owns_state", true}}}}}};
}

testkit::CliOptions in_dir(const testkit::fs::path& dir) {
    testkit::CliOptions options;
    options.cwd = dir;
    return options;
}

const std::string kLink = R"({
  "tenant": "acme",
  "project": "rocket",
  "user": "ada",
  "coordinator": "localhost:7000"
})";

}  // namespace

TEST(SessionState, LoginPlanFollowsTheProjectLink) {
    // The hosted coordinator this build signs in to when nothing names another.
    const std::string hosted = "https://coordinator.brindlemoor.dev";
    struct Case {
        std::string name;
        std::optional<std::string> link;
        std::vector<std::string> args;
        std::string coordinator;
    };
    const std::vector<Case> cases = {
        {"no link", std::nullopt, {"login", "--plan", "--json"}, hosted},
        {"link names a coordinator", kLink, {"login", "--plan", "--json"}, "localhost:7000"},
        {"plan wins over non-interactive", kLink, {"login", "--non-interactive", "--plan", "--json"}, "localhost:7000"},
        {"explicit coordinator stays", kLink, {"login", "--plan", "--json", "--coordinator", "https://mine.example"},
         "https://mine.example"},
        {"link without coordinator", std::string(R"({"tenant":"t","project":"p","user":"u","coordinator":null})"),
         {"login", "--plan", "--json"}, hosted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        if (c.link) testkit::write_file(dir / ".brindlemoor/project.json", *c.link);
        auto result = testkit::run_cli(c.args, in_dir(dir.path()));
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(Json::parse(result.out), plan_for(c.coordinator)) << result.out;
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(std::filesystem::exists(dir / ".brindlemoor/session.json")) << "a plan writes nothing";
    }
}

TEST(SessionState, LoginPlanStopsOnADamagedLink) {
    testkit::TempDir dir;
    testkit::write_file(dir / ".brindlemoor/project.json", "{\"tenant\": \"acme\",");
    auto result = testkit::run_cli({"login", "--plan", "--json"}, in_dir(dir.path()));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    const std::string expected =
        "Error (unknown, exit 1): failed to parse " + (dir / ".brindlemoor/project.json").string() + ": ";
    EXPECT_EQ(result.err.rfind(expected, 0), 0u) << result.err;
}

TEST(SessionState, DamagedSessionStopsGroupCommandsWithThePath) {
    const std::string secret = "hunter-secret-value";
    const std::vector<std::vector<std::string>> commands = {
        {"process", "list", "--json"},
        {"key", "list", "--json"},
        {"logs", "--json"},
        {"artifact", "list", "--json"},
    };
    struct Damage {
        std::string name;
        std::function<void(const testkit::fs::path&)> make;
        std::string outer;
    };
    const std::vector<Damage> damages = {
        {"trailing text",
         [&](const testkit::fs::path& p) {
             testkit::write_file(p, "{\"session_secret\": \"" + secret + "\"} {\"session_secret\": \"" + secret + "\"}");
         },
         "failed to parse "},
        {"directory", [](const testkit::fs::path& p) { std::filesystem::create_directories(p); }, "failed to read "},
    };
    for (const auto& damage : damages) {
        for (const auto& args : commands) {
            SCOPED_TRACE(damage.name + ": " + args[0]);
            testkit::TempDir dir;
            const auto path = dir / ".brindlemoor/session.json";
            damage.make(path);
            auto result = testkit::run_cli(args, in_dir(dir.path()));
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.out, "");
            const std::string expected = "Error (unknown, exit 1): " + damage.outer + path.string() + ": ";
            EXPECT_EQ(result.err.rfind(expected, 0), 0u) << result.err;
            EXPECT_EQ(result.err.find(secret), std::string::npos) << "the file's content is never shown";
        }
    }
}

// State files a cloned tree plants to hang the client (a FIFO) or make it read without end (a
// link to /dev/zero, a huge sparse file): every command that reads them stops at once with the
// path and the reason.
TEST(SessionState, PlantedStateFilesStopCommandsAtOnce) {
    const auto plants = testkit::planted_files(1u << 20);
    const std::vector<std::pair<std::string, std::vector<std::string>>> readers = {
        {"session.json", {"process", "list", "--json"}},
        {"session.json", {"logs", "--json"}},
        {"project.json", {"login", "--plan", "--json"}},
    };
    for (const auto& plant : plants) {
        for (const auto& [file, args] : readers) {
            SCOPED_TRACE(plant.name + " as " + file + " for " + args[0] + " " + args[1]);
            testkit::TempDir dir;
            const auto path = dir / (".brindlemoor/" + file);
            std::filesystem::create_directories(path.parent_path());
            plant.make(path);
            testkit::CliOptions options = in_dir(dir.path());
            options.timeout_seconds = 60;
            auto result = testkit::run_cli(args, options);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "Error (unknown, exit 1): failed to read " + path.string() + ": " + plant.cause + "\n");
        }
    }
}

// A loop of links at a state file is no absence of the file: every command that reads it stops
// with the path and the system's error, as for any file that cannot be read.
TEST(SessionState, ALinkLoopAtAStateFileIsAnError) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> readers = {
        {"session.json", {"auth", "status", "--json"}},
        {"session.json", {"process", "list", "--json"}},
        {"project.json", {"login", "--plan", "--json"}},
        {"project.json", {"project", "status", "--json"}},
    };
    for (const auto& [file, args] : readers) {
        SCOPED_TRACE(file + " for " + args[0] + " " + args[1]);
        testkit::TempDir dir;
        const auto path = dir / (".brindlemoor/" + file);
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::create_symlink(file + ".other", path);
        std::filesystem::create_symlink(file, dir / (".brindlemoor/" + file + ".other"));
        auto result = testkit::run_cli(args, in_dir(dir.path()));
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Error (unknown, exit 1): failed to read " + path.string() +
                                  ": Too many levels of symbolic links (os error 40)\n");
    }
}
