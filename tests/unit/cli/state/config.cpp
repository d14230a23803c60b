// The stored CLI session and the project link: exact bytes and modes, the strict reader's
// refusals, planted links and failed writes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/state/config.hpp"
#include "core/error.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
namespace fs = std::filesystem;

namespace {

// Field for field the content of kSessionText; expires_at is left unset, so it is written as null.
cli::state::StoredCliSession sample_session() {
    cli::state::StoredCliSession s;
    s.kind = "human";
    s.coordinator = "https://coordinator.example";
    s.tenant = "acme";
    s.project = "rocket";
    s.user = "ada";
    s.cli_session_credential_kind = "CliDeviceSession";
    s.session_secret = "hunter-secret-value";
    s.token_expiry_posture = "unknown_coordinator_session";
    s.provider_tokens_exposed_to_cli = false;
    s.provider_tokens_sent_to_nodes = true;
    s.created_at_unix_seconds = 1700000000;
    return s;
}

// The writer's exact output: two-space indent, members in this fixed order rather than sorted,
// expires_at written as null, and no trailing newline.
const char* kSessionText = R"({
  "kind": "human",
  "coordinator": "https://coordinator.example",
  "tenant": "acme",
  "project": "rocket",
  "user": "ada",
  "cli_session_credential_kind": "CliDeviceSession",
  "session_secret": "hunter-secret-value",
  "token_expiry_posture": "unknown_coordinator_session",
  "expires_at": null,
  "provider_tokens_exposed_to_cli": false,
  "provider_tokens_sent_to_nodes": true,
  "created_at_unix_seconds": 1700000000
})";

// lstat reports a symbolic link's own mode rather than its target's; masking with 07777 keeps the
// permission, setuid, setgid and sticky bits and drops the file-type bits.
mode_t mode_of(const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
}

using testkit::failure_chain;

// Sorted, because directory iteration order is unspecified and the results are compared with
// literal lists.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(SessionFiles, WrittenBytesAndModes) {
    // A fixed umask of 022 makes the expected modes exact: the directory gets 0777 & ~022 = 0755,
    // a new link 0666 & ~022 = 0644, and the session file 0600 regardless of the umask.
    testkit::UmaskGuard umask(022);
    testkit::TempDir dir;
    fs::path path = cli::state::write_cli_session(dir.path(), sample_session());
    EXPECT_EQ(path, dir.path() / ".brindlemoor" / "session.json");
    EXPECT_EQ(testkit::read_file(path), kSessionText);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(dir.path() / ".brindlemoor"), 0755u);

    // A second write replaces the first file in full, so the text read back reflects only this
    // session.
    cli::state::StoredCliSession without_secret = sample_session();
    without_secret.session_secret.reset();
    without_secret.expires_at = "2030-01-01T00:00:00Z";
    cli::state::write_cli_session(dir.path(), without_secret);
    std::string text = testkit::read_file(path);
    // An absent secret is omitted as a member, not written as null, unlike expires_at.
    EXPECT_EQ(text.find("session_secret"), std::string::npos) << "an absent secret is left out entirely";
    // The trailing ",\n" shows expires_at keeps its place and is followed by the next member.
    EXPECT_NE(text.find("\"expires_at\": \"2030-01-01T00:00:00Z\",\n"), std::string::npos);

    // A ProjectConfig is tenant, project, user and an optional coordinator, in that order; an
    // unset coordinator is written as null.
    cli::state::write_project_config(dir.path(), cli::state::ProjectConfig{"acme", "rocket", "ada", std::nullopt});
    fs::path link = dir.path() / ".brindlemoor" / "project.json";
    EXPECT_EQ(
        testkit::read_file(link),
        "{\n  \"tenant\": \"acme\",\n  \"project\": \"rocket\",\n  \"user\": \"ada\",\n  \"coordinator\": null\n}");
    EXPECT_EQ(mode_of(link), 0644u);
    // Exactly these three names: no temporary file remains after the writes, and the writes
    // created state.lock.
    EXPECT_EQ(entries(dir.path() / ".brindlemoor"),
              (std::vector<std::string>{"project.json", "session.json", "state.lock"}));
    // The lock file stays empty and private, whatever the umask allows.
    EXPECT_EQ(mode_of(dir.path() / ".brindlemoor/state.lock"), 0600u);
    EXPECT_EQ(testkit::read_file(dir.path() / ".brindlemoor/state.lock"), "");
}

// An existing session file is narrowed to 0600, while an existing project link keeps its mode,
// 0640 here, even though its content is replaced.
TEST(SessionFiles, ExistingFilesModes) {
    testkit::UmaskGuard umask(022);
    testkit::TempDir dir;
    testkit::write_file(dir / ".brindlemoor/session.json", "{}");
    ::chmod((dir / ".brindlemoor/session.json").c_str(), 0644);
    testkit::write_file(dir / ".brindlemoor/project.json", "{}");
    ::chmod((dir / ".brindlemoor/project.json").c_str(), 0640);

    cli::state::write_cli_session(dir.path(), sample_session());
    cli::state::write_project_config(dir.path(), cli::state::ProjectConfig{"t", "p", "u", "localhost:7000"});
    EXPECT_EQ(mode_of(dir / ".brindlemoor/session.json"), 0600u);
    EXPECT_EQ(mode_of(dir / ".brindlemoor/project.json"), 0640u) << "an existing link keeps its mode";
}

TEST(SessionFiles, RoundTripAndOptionalMembers) {
    testkit::TempDir dir;
    cli::state::write_cli_session(dir.path(), sample_session());
    // Reading back what was written gives an equal session, so no member is lost or reshaped.
    EXPECT_EQ(cli::state::read_cli_session(dir.path()), sample_session());

    struct Case {
        std::string text;
        std::optional<std::string> secret;
    };
    // Only the required members; session_secret and expires_at are both left out, so each case
    // decides them.
    const std::string base =
        R"("kind":"self_hosted","coordinator":"localhost:7000","tenant":"t","project":"p","user":"u",)"
        R"("cli_session_credential_kind":"k","token_expiry_posture":"x",)"
        R"("provider_tokens_exposed_to_cli":false,"provider_tokens_sent_to_nodes":false,)"
        R"("created_at_unix_seconds":0)";
    // Absent and null optional members both read as nullopt; unknown members of any shape are
    // ignored; whitespace around the object is accepted.
    const std::vector<Case> cases = {
        {"{" + base + "}", std::nullopt},
        {"{" + base + R"(,"session_secret":null,"expires_at":null})", std::nullopt},
        {"{" + base + R"(,"session_secret":"s","extra":{"ignored":[1]}})", "s"},
        {" \n{" + base + "}\n\t ", std::nullopt},
    };
    for (const auto& c : cases) {
        testkit::write_file(dir / ".brindlemoor/session.json", c.text);
        auto session = cli::state::read_cli_session(dir.path());
        ASSERT_TRUE(session) << c.text;
        EXPECT_EQ(session->session_secret, c.secret) << c.text;
        EXPECT_FALSE(session->expires_at);
    }

    // A link without a coordinator reads as std::nullopt, and the unknown "extra" member is
    // dropped.
    testkit::write_file(dir / ".brindlemoor/project.json", R"({"tenant":"t","project":"p","user":"u","extra":1})");
    auto link = cli::state::read_project_config(dir.path());
    ASSERT_TRUE(link);
    EXPECT_EQ(*link, (cli::state::ProjectConfig{"t", "p", "u", std::nullopt}));
    // Writing the read link back gives the canonical text with coordinator null, not the original
    // bytes.
    cli::state::write_project_config(dir.path(), *link);
    EXPECT_EQ(testkit::read_file(dir / ".brindlemoor/project.json"),
              "{\n  \"tenant\": \"t\",\n  \"project\": \"p\",\n  \"user\": \"u\",\n  \"coordinator\": null\n}");
    // project_config_json returns the same data as a Json value, with a set coordinator as a
    // string.
    EXPECT_EQ(cli::state::project_config_json(cli::state::ProjectConfig{"t", "p", "u", "c"}),
              (core::Json{{"coordinator", "c"}, {"project", "p"}, {"tenant", "t"}, {"user", "u"}}));
}

// Absence at any level reads as no record rather than as a failure.
TEST(SessionFiles, MissingFilesAreNoRecord) {
    testkit::TempDir dir;
    EXPECT_FALSE(cli::state::read_cli_session(dir.path()));
    EXPECT_FALSE(cli::state::read_project_config(dir.path()));
    EXPECT_FALSE(cli::state::read_cli_session(dir / "no-such-dir"));
    fs::create_directories(dir / ".brindlemoor");
    fs::create_symlink(dir / "gone", dir / ".brindlemoor/session.json");
    // The link exists but its target does not; this counts as absent, unlike the planted types in
    // the later tests, which are refused.
    EXPECT_FALSE(cli::state::read_cli_session(dir.path())) << "a dangling link is no record";
}

TEST(SessionFiles, StrictReaderRefusesDamagedFiles) {
    // The same value as in kSessionText; each case checks that the error chain never contains it.
    const std::string secret = "hunter-secret-value";
    std::string good = kSessionText;
    // Replaces the first occurrence of from in the good text; every from below is present in
    // kSessionText.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        std::string name;
        std::string text;
        std::string outer;   // "read" or "parse"
        std::string detail;  // expected somewhere in the cause
    };
    const std::vector<Case> cases = {
        {"not json", "{\"session_secret\": \"" + secret + "\"", "parse", "line"},
        {"trailing text", good + " {\"session_secret\":\"" + secret + "\"}", "parse", "line"},
        {"byte order mark", "\xEF\xBB\xBF" + good, "parse", "line 1"},
        {"duplicate key", replace("\"tenant\": \"acme\",", "\"tenant\": \"acme\",\n  \"tenant\": \"acme\","), "parse",
         "line 5"},
        {"wrong type", replace("\"tenant\": \"acme\"", "\"tenant\": 7"), "parse", "tenant"},
        {"null required", replace("\"user\": \"ada\"", "\"user\": null"), "parse", "user"},
        {"secret of wrong type",
         replace("\"session_secret\": \"" + secret + "\"", "\"session_secret\": [\"" + secret + "\"]"), "parse",
         "session_secret"},
        {"missing created_at", replace(",\n  \"created_at_unix_seconds\": 1700000000", ""), "parse",
         "created_at_unix_seconds"},
        {"negative created_at", replace("1700000000", "-1"), "parse", "created_at_unix_seconds"},
        {"fractional created_at", replace("1700000000", "1.5"), "parse", "created_at_unix_seconds"},
        {"not an object", "[\"" + secret + "\"]", "parse", "object"},
        {"invalid utf-8",
         replace("\"ada\"",
                 "\"a\xFF"
                 "da\""),
         "read", "UTF-8"},
        // Member errors name where the member stands, like the reader's own errors.
        {"missing member's place", replace(",\n  \"created_at_unix_seconds\": 1700000000", ""), "parse",
         "missing field `created_at_unix_seconds` at line 13, column 1"},
        {"wrong type's place", replace("\"tenant\": \"acme\"", "\"tenant\": 7"), "parse",
         "invalid type for field `tenant`: expected a string at line 4, column 13"},
        {"escaped key's place", replace("\"tenant\": \"acme\"", "\"\\u0074enant\": 7"), "parse",
         "field `tenant`: expected a string at line 4, column 18"},
        {"place after a nested value", replace("\"kind\": \"human\"", R"("x": {"a": ["}", "\""]}, "kind": 5)"), "parse",
         "invalid type for field `kind`: expected a string at line 2, column 36"},
        {"not an object's place", "\n  [\"" + secret + "\"]", "parse", "expected a JSON object at line 2, column 3"},
    };
    for (const auto& c : cases) {
        testkit::TempDir dir;
        fs::path path = dir / ".brindlemoor/session.json";
        testkit::write_file(path, c.text);
        std::string chain = failure_chain([&] { cli::state::read_cli_session(dir.path()); });
        // The outer message always names the file and the failed step before the cause.
        EXPECT_EQ(chain.rfind("failed to " + c.outer + " " + path.string() + ": ", 0), 0u) << c.name << ": " << chain;
        EXPECT_NE(chain.find(c.detail), std::string::npos) << c.name << ": " << chain;
        // Errors give places and field names, never values from the file.
        EXPECT_EQ(chain.find(secret), std::string::npos) << c.name << " shows the file's content: " << chain;
    }
}

TEST(SessionFiles, DamagedProjectLinkAndUnreadablePaths) {
    testkit::TempDir dir;
    fs::path link = dir / ".brindlemoor/project.json";
    // Missing the required user member fails parsing.
    testkit::write_file(link, R"({"tenant":"t","project":"p"})");
    EXPECT_EQ(failure_chain([&] {
                  cli::state::read_project_config(dir.path());
              }).rfind("failed to parse " + link.string() + ": ", 0),
              0u);
    // A coordinator that is present must be a string or null; a number is refused.
    testkit::write_file(link, R"({"tenant":"t","project":"p","user":"u","coordinator":5})");
    EXPECT_EQ(failure_chain([&] {
                  cli::state::read_project_config(dir.path());
              }).rfind("failed to parse " + link.string() + ": ", 0),
              0u);

    // A directory standing at the file's path fails at reading, not at parsing.
    fs::create_directories(dir / ".brindlemoor/session.json");
    EXPECT_EQ(failure_chain([&] {
                  cli::state::read_cli_session(dir.path());
              }).rfind("failed to read " + (dir / ".brindlemoor/session.json").string() + ": ", 0),
              0u);
}

// A cloned tree can carry anything at these paths: what is no regular file, or is larger than a
// state file can be, is refused at once with the reason, and a link to a good file still reads.
TEST(SessionFiles, PlantedFifosDevicesAndHugeFilesAreRefused) {
    // The argument 1u << 20 is passed to planted_files; one more plant, a directory, is added with
    // the OS error that reading it gives.
    std::vector<testkit::PlantedFile> plants = testkit::planted_files(1u << 20);
    plants.push_back(
        {"directory", [](const fs::path& p) { fs::create_directories(p); }, "Is a directory (os error 21)"});
    // Held across the whole loop, so every plant in it falls under the same bound of 20.
    testkit::Deadline deadline(20);
    for (const auto& plant : plants) {
        for (const char* file : {"session.json", "project.json"}) {
            SCOPED_TRACE(plant.name + " as " + file);
            testkit::TempDir dir;
            const fs::path path = dir / ".brindlemoor" / file;
            fs::create_directories(path.parent_path());
            plant.make(path);
            const std::string chain = failure_chain([&] {
                if (std::string(file) == "session.json")
                    cli::state::read_cli_session(dir.path());
                else
                    cli::state::read_project_config(dir.path());
            });
            // The whole chain is compared: the refusal is the outer message plus the plant's cause
            // and nothing more.
            EXPECT_EQ(chain, "failed to read " + path.string() + ": " + plant.cause);
        }
    }

    testkit::TempDir dir;
    testkit::write_file(dir / "kept/session.json", kSessionText);
    testkit::write_file(dir / "kept/project.json", R"({"tenant":"t","project":"p","user":"u"})");
    fs::create_directories(dir / ".brindlemoor");
    // Links planted outside .brindlemoor but pointing at good files: reading follows them.
    fs::create_symlink(dir / "kept/session.json", dir / ".brindlemoor/session.json");
    fs::create_symlink(dir / "kept/project.json", dir / ".brindlemoor/project.json");
    EXPECT_EQ(cli::state::read_cli_session(dir.path()), sample_session());
    EXPECT_EQ(cli::state::read_project_config(dir.path()), (cli::state::ProjectConfig{"t", "p", "u", std::nullopt}));
}

// Writing never follows a planted link at the file's own path; the link is replaced by a regular
// file.
TEST(SessionFiles, PlantedLinkIsReplacedNotWrittenThrough) {
    testkit::TempDir dir;
    fs::path victim = dir / "victim.txt";
    testkit::write_file(victim, "keep me");
    ::chmod(victim.c_str(), 0644);
    fs::create_directories(dir / "work/.brindlemoor");
    fs::create_symlink(victim, dir / "work/.brindlemoor/session.json");
    fs::create_symlink(victim, dir / "work/.brindlemoor/project.json");

    cli::state::write_cli_session(dir / "work", sample_session());
    cli::state::write_project_config(dir / "work", cli::state::ProjectConfig{"t", "p", "u", std::nullopt});
    // The link's target keeps both its content and its mode.
    EXPECT_EQ(testkit::read_file(victim), "keep me");
    EXPECT_EQ(mode_of(victim), 0644u);
    // symlink_status looks at the entry itself, so this confirms the link was replaced rather than
    // written through.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "work/.brindlemoor/session.json")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "work/.brindlemoor/project.json")));
    EXPECT_EQ(mode_of(dir / "work/.brindlemoor/session.json"), 0600u);
    EXPECT_EQ(testkit::read_file(dir / "work/.brindlemoor/session.json"), kSessionText);
}

// A link swapped in and out at `.brindlemoor` (atomically, by exchanging it with a real
// directory) while the files are stored again and again: the directory is checked and written
// through one handle, so each store either lands in the real directory or is refused, and
// nothing ever lands behind the link.
TEST(SessionFiles, ALinkSwappedInMeanwhileNeverGetsTheFiles) {
    // dir holds the real state directory; spare is a link to served. The swapper keeps exchanging
    // the two names.
    testkit::TempDir dir;
    testkit::TempDir served;  // where the link points
    const fs::path state = dir / ".brindlemoor";
    const fs::path spare = dir / "spare";
    fs::create_directories(state);
    fs::create_directory_symlink(served.path(), spare);
    std::atomic<bool> stop{false};
    // RENAME_EXCHANGE swaps both names in one step, so .brindlemoor is always either the real
    // directory or the link, never missing.
    std::thread swapper([&] {
        while (!stop) ::renameat2(AT_FDCWD, state.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
    });

    const std::string refused_session =
        "refusing to store session.json through symbolic-link directory " + state.string();
    const std::string refused_link = "refusing to store project.json through symbolic-link directory " + state.string();
    std::size_t stored = 0;
    std::size_t refused = 0;
    // Bounds the loop in time, so the test still ends if the swaps starve one outcome.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Enough of both outcomes that the swaps have raced the stores, within a bound.
    for (int i = 0; i < 20000 && (stored < 100 || refused < 100) && std::chrono::steady_clock::now() < deadline; ++i) {
        // Alternates between the two writers, so both are raced against the swaps.
        const bool session = i % 2 == 0;
        const std::string chain = failure_chain([&] {
            if (session)
                cli::state::write_cli_session(dir.path(), sample_session());
            else
                cli::state::write_project_config(dir.path(), cli::state::ProjectConfig{"t", "p", "u", std::nullopt});
        });
        // failure_chain returns "<no error>" when the call succeeds.
        if (chain == "<no error>") {
            ++stored;
        } else {
            // A refusal must be exactly this message, naming the file and the state directory; any
            // other failure, such as a write error, fails the case.
            EXPECT_EQ(chain, session ? refused_session : refused_link);
            ++refused;
        }
    }
    stop = true;
    swapper.join();
    // served stays empty: no session or link file and no lock file ever reached the link's target.
    EXPECT_EQ(entries(served.path()), std::vector<std::string>{});
    EXPECT_GE(stored, 100u);
    EXPECT_GE(refused, 100u);
}

TEST(SessionFiles, FailedWriteKeepsTheOldFile) {
    testkit::TempDir dir;
    cli::state::write_cli_session(dir.path(), sample_session());
    cli::state::write_project_config(dir.path(), cli::state::ProjectConfig{"t", "p", "u", std::nullopt});
    const std::string old_session = testkit::read_file(dir / ".brindlemoor/session.json");
    const std::string old_link = testkit::read_file(dir / ".brindlemoor/project.json");

    // Files of this process may not grow beyond a few bytes: every write of a new file fails.
    std::string session_error, link_error;
    {
        // Scoped so the size limit is lifted before the checks read the files back.
        const testkit::FileSizeLimit tiny(8);
        cli::state::StoredCliSession changed = sample_session();
        changed.user = "someone-else";
        // The changed user makes the new content differ from the old, so a partial replacement
        // would show in the comparison below.
        session_error = failure_chain([&] { cli::state::write_cli_session(dir.path(), changed); });
        link_error = failure_chain([&] {
            cli::state::write_project_config(dir.path(), cli::state::ProjectConfig{"x", "y", "z", "c"});
        });
    }

    // The failure is reported as a write to the final path, even though the old file is still in
    // place.
    EXPECT_EQ(session_error.rfind("failed to write " + (dir / ".brindlemoor/session.json").string() + ": ", 0), 0u)
        << session_error;
    EXPECT_EQ(link_error.rfind("failed to write " + (dir / ".brindlemoor/project.json").string() + ": ", 0), 0u)
        << link_error;
    EXPECT_EQ(testkit::read_file(dir / ".brindlemoor/session.json"), old_session);
    EXPECT_EQ(testkit::read_file(dir / ".brindlemoor/project.json"), old_link);
    // The same three names as before the failed writes, so no temporary file is left in the state
    // directory.
    EXPECT_EQ(entries(dir / ".brindlemoor"), (std::vector<std::string>{"project.json", "session.json", "state.lock"}))
        << "no half-written file is left behind";
}

TEST(SessionFiles, StateDirectoryThatCannotBeCreated) {
    testkit::TempDir dir;
    // A regular file where the state directory belongs makes both writers fail at the create step,
    // before any file is written.
    testkit::write_file(dir / ".brindlemoor", "a file where the directory should be");
    EXPECT_EQ(failure_chain([&] {
                  cli::state::write_cli_session(dir.path(), sample_session());
              }).rfind("failed to create " + (dir / ".brindlemoor").string() + ": ", 0),
              0u);
    EXPECT_EQ(failure_chain([&] {
                  // An empty ProjectConfig is enough, since the failure comes before the content
                  // matters.
                  cli::state::write_project_config(dir.path(), cli::state::ProjectConfig{});
              }).rfind("failed to create " + (dir / ".brindlemoor").string() + ": ", 0),
              0u);
}

TEST(SessionFiles, SignInPairIsWrittenTogether) {
    testkit::TempDir dir;
    // An existing link with mode 0640, to show the pair writer keeps the mode just as the lone
    // writer does.
    testkit::write_file(dir / ".brindlemoor/project.json", "{}");
    ::chmod((dir / ".brindlemoor/project.json").c_str(), 0640);
    cli::state::write_cli_session_and_link(dir.path(), sample_session(),
                                           cli::state::ProjectConfig{"acme", "rocket", "ada", "localhost:7000"});
    EXPECT_EQ(testkit::read_file(dir / ".brindlemoor/session.json"), kSessionText);
    // The link text is exactly what project_config_file_text gives for the same config.
    EXPECT_EQ(testkit::read_file(dir / ".brindlemoor/project.json"),
              cli::state::project_config_file_text({"acme", "rocket", "ada", "localhost:7000"}));
    EXPECT_EQ(mode_of(dir / ".brindlemoor/session.json"), 0600u);
    EXPECT_EQ(mode_of(dir / ".brindlemoor/project.json"), 0640u);
    EXPECT_EQ(entries(dir / ".brindlemoor"), (std::vector<std::string>{"project.json", "session.json", "state.lock"}));

    // A link that cannot be put in place fails as the lone writer does, after the session.
    testkit::TempDir blocked;
    // A non-empty directory at project.json cannot be replaced by a file, so the link write fails.
    fs::create_directories(blocked / ".brindlemoor/project.json/inside");
    EXPECT_EQ(failure_chain([&] {
                  cli::state::write_cli_session_and_link(blocked.path(), sample_session(),
                                                         cli::state::ProjectConfig{"t", "p", "u", std::nullopt});
              }).rfind("failed to write " + (blocked / ".brindlemoor/project.json").string() + ": ", 0),
              0u);
    // The session was already stored before the link failed, and it stays.
    EXPECT_EQ(testkit::read_file(blocked / ".brindlemoor/session.json"), kSessionText);
}

// Logout removes session.json only when it still is what logout found (and revoked): a session
// stored since, or one that appeared where there was none, stays.
TEST(SessionFiles, LogoutRemovesOnlyWhatItFound) {
    using Found = cli::state::SessionFileFound;
    // present_after defaults to !removed; aggregate members are initialised in declaration order,
    // so removed must stay declared above it.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> before;  // the file logout finds
        std::function<void(const fs::path&)> after;   // what stands there at the removal
        bool removed;
        std::string error;  // the failure's chain, when the removal fails
        bool present_after = !removed;
    };
    // Returns a setter that writes the given bytes, copied into the closure.
    const auto text = [](std::string bytes) {
        return [bytes](const fs::path& path) { testkit::write_file(path, bytes); };
    };
    const auto nothing = [](const fs::path&) {};
    const auto gone = [](const fs::path& path) { fs::remove(path); };
    const auto directory = [](const fs::path& path) {
        fs::remove(path);
        fs::create_directories(path / "inside");
    };
    // A name that cannot be read through (as any read this machine cannot do, root's too).
    const auto loop = [](const fs::path& path) {
        fs::remove(path);
        fs::create_symlink(path.filename(), path);
    };
    // {path} is replaced with the case's own path before comparing.
    const std::string unreadable = "failed to read {path}: Too many levels of symbolic links (os error 40)";
    // "Unchanged" is judged by the bytes found, not by parsing: a damaged file that is still the
    // same is removed. A directory at the path cannot be removed and fails; if a session replaces
    // that directory, it stays without error. A file gone meanwhile is neither removed nor an
    // error.
    const std::vector<Case> cases = {
        {"unchanged", text(kSessionText), nothing, true, ""},
        {"replaced meanwhile", text(kSessionText), text("{\"another\": 1}"), false, ""},
        {"gone meanwhile", text(kSessionText), gone, false, "", false},
        {"appeared meanwhile", nothing, text(kSessionText), false, ""},
        {"damaged and unchanged", text("{not json"), nothing, true, ""},
        {"unreadable and unchanged", directory, nothing, false,
         "failed to remove {path}: Is a directory (os error 21)"},
        {"unreadable, then a session", directory,
         [&](const fs::path& path) {
             fs::remove_all(path);
             testkit::write_file(path, kSessionText);
         },
         false, ""},
        // A read that fails is no verdict: the file cannot be told unchanged, so it stays.
        {"unreadable at the removal", text(kSessionText), loop, false, unreadable, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        const fs::path path = dir / ".brindlemoor/session.json";
        fs::create_directories(path.parent_path());
        c.before(path);
        // Constructed before the search, because the removal depends on what this object saw when
        // it was made.
        cli::state::SessionFileRemoval removal(dir.path());
        // Records what stands at the path now; after_ then changes the file before the removal.
        const Found found = removal.find();
        c.after(path);
        bool removed = false;
        // remove is called on an rvalue, so each SessionFileRemoval serves one removal.
        const std::string chain = failure_chain([&] { removed = std::move(removal).remove(found); });
        std::string expected = c.error.empty() ? "<no error>" : c.error;
        // 6 is the length of "{path}".
        if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path.string());
        EXPECT_EQ(chain, expected);
        EXPECT_EQ(removed, c.removed);
        // symlink_status, so a self-referencing link still counts as present.
        EXPECT_EQ(fs::exists(fs::symlink_status(path)), c.present_after);
    }

    // A read that fails when the file is found fails the finding: nothing is taken for absent.
    testkit::TempDir looped;
    fs::create_directories(looped / ".brindlemoor");
    loop(looped / ".brindlemoor/session.json");
    std::string found_chain = unreadable;
    found_chain.replace(found_chain.find("{path}"), 6, (looped / ".brindlemoor/session.json").string());
    cli::state::SessionFileRemoval blocked(looped.path());
    // find itself fails with the read error instead of reporting the file as absent.
    EXPECT_EQ(failure_chain([&] { blocked.find(); }), found_chain);

    // The session is what was found; a damaged file is none.
    testkit::TempDir dir;
    testkit::write_file(dir / ".brindlemoor/session.json", kSessionText);
    // find_cli_session_file returns what stands at the path, and parse_cli_session turns it into a
    // session, or std::nullopt when the bytes do not parse.
    EXPECT_EQ(cli::state::parse_cli_session(cli::state::find_cli_session_file(dir.path())), sample_session());
    testkit::write_file(dir / ".brindlemoor/session.json", "{not json");
    EXPECT_EQ(cli::state::parse_cli_session(cli::state::find_cli_session_file(dir.path())), std::nullopt);

    // No `.brindlemoor` is made to remove nothing from; one that is a link is removed through
    // as before, without a lock file made behind it.
    testkit::TempDir bare;
    // The content a removal would have to see in order to remove the file.
    const Found seen{Found::Kind::Bytes, kSessionText};
    cli::state::SessionFileRemoval nowhere(bare.path());
    // Without a state directory, find returns the default Found, and remove does nothing even when
    // handed other content.
    EXPECT_EQ(nowhere.find(), Found{});
    EXPECT_FALSE(std::move(nowhere).remove(seen));
    // Neither call created .brindlemoor or a lock file.
    EXPECT_EQ(entries(bare.path()), std::vector<std::string>{});
    testkit::TempDir linked;
    testkit::TempDir served;
    testkit::write_file(served / "session.json", kSessionText);
    // The state directory is a link: the file behind it is found and removed through the link.
    fs::create_directory_symlink(served.path(), linked / ".brindlemoor");
    cli::state::SessionFileRemoval through(linked.path());
    const Found behind = through.find();
    EXPECT_TRUE(std::move(through).remove(behind));
    // served ends empty, so no state.lock was created behind the link.
    EXPECT_EQ(entries(served.path()), std::vector<std::string>{});

    // A `.brindlemoor` made after the removal was settled holds another command's session.
    testkit::TempDir late;
    // Constructed while no state directory exists; the file written afterwards is not found, even
    // with bytes equal to seen.
    cli::state::SessionFileRemoval settled(late.path());
    testkit::write_file(late / ".brindlemoor/session.json", kSessionText);
    EXPECT_EQ(settled.find(), Found{});
    EXPECT_FALSE(std::move(settled).remove(seen));
    // The session stored after the removal was settled stays intact.
    EXPECT_EQ(testkit::read_file(late / ".brindlemoor/session.json"), kSessionText);
}
