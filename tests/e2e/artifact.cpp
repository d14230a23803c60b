// `artifact download` and `artifact export` against the scripted coordinator serving one
// artifact: the offline forms, refusals before anything is sent, verified local files that
// appear only whole and never in place of anything, and every failure leaving no file behind.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "artifact_serving.hpp"
#include "core/digest.hpp"
#include "machine_errors.hpp"
#include "scripted_coordinator.hpp"
#include "stored_files.hpp"
#include "testkit.hpp"

using Json = nlohmann::json;
namespace core = brindlemoor::core;
using scripted::Frame;
using scripted::ScriptedCoordinator;
using scripted::ServedArtifact;
namespace fs = std::filesystem;

namespace {

// Deterministic filler: the same size and seed always give the same bytes, so a failing case can
// be reproduced exactly.
std::string random_bytes(std::size_t size, unsigned seed = 7) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    // Keeps only the low eight bits of each generator output, one byte per character.
    for (auto& b : bytes) b = static_cast<char>(generator() & 0xff);
    return bytes;
}

// The names in a directory, temporary files included.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    // A directory that was never made counts as empty, so checks after a failed run hold whether
    // or not the directory exists.
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Sorted so that comparisons with expected vectors do not depend on directory iteration order.
    std::sort(names.begin(), names.end());
    return names;
}

// Builds the expected machine_error object from a category, a message and whether that error's
// exit status was applied to the process.
Json summary(const std::string& category, const std::string& message, bool applied) {
    return e2e::machine_error(category, message, applied);
}

// One working directory, one coordinator serving one artifact.
struct Transfer {
    // Members are built in declaration order, so the coordinator exists before the artifact that
    // the constructor serves on it.
    testkit::TempDir dir;
    ScriptedCoordinator coordinator;
    ServedArtifact artifact;

    // Serving in the constructor means the coordinator already answers link and stream requests
    // for report.json before any run starts.
    explicit Transfer(std::string bytes) : artifact("report.json", std::move(bytes)) { artifact.serve(coordinator); }

    // args is taken by value so the endpoint and --json can be appended without touching the
    // caller's list. json=false yields the readable text form instead.
    testkit::CliResult run(std::vector<std::string> args, bool json = true) {
        args.insert(args.end(), {"--coordinator", coordinator.tcp_endpoint()});
        if (json) args.push_back("--json");
        testkit::CliOptions options;
        options.cwd = dir.path();
        return testkit::run_cli(args, options);
    }
    // Parses stdout as JSON. It is valid only for runs made with json left true.
    Json report(const testkit::CliResult& result) const { return Json::parse(result.out); }

    // Collects the payloads of recorded frames for one operation, in the order the coordinator
    // received them.
    std::vector<Json> payloads(const std::string& operation) const {
        std::vector<Json> out;
        for (const Frame& frame : coordinator.frames())
            if (frame.operation == operation) out.push_back(frame.json().at("payload"));
        return out;
    }
};

}  // namespace

TEST(ArtifactDownload, OfflineFormsSendNothing) {
    testkit::TempDir dir;
    testkit::CliOptions options;
    options.cwd = dir.path();
    // A stored session without a secret names no coordinator.
    e2e::StoredSession session;
    // The endpoint recorded here leads nowhere, because there is no secret. The expected
    // requires_coordinator status shows the stored coordinator is ignored.
    session.coordinator = "127.0.0.1:1";
    // The scope fields are blanked too, so nothing in the session supplies a tenant, project or
    // user.
    session.tenant = session.project = session.user = session.credential_kind = session.expiry_posture = "";
    session.secret = std::nullopt;
    testkit::write_file(dir / ".brindlemoor/session.json", session.text());

    auto download = testkit::run_cli({"artifact", "download", "report.json", "--to", "out/r.bin", "--json"}, options);
    // Without a coordinator the download still prints its full JSON report, and exits 25 with
    // category connectivity.
    EXPECT_EQ(download.exit_code, 25) << download.err;
    EXPECT_EQ(Json::parse(download.out),
              (Json{{"command", "artifact download"},
                    {"status", "requires_coordinator"},
                    {"artifact", "report.json"},
                    {"max_bytes", 67108864},
                    {"to", "out/r.bin"},
                    {"download_session",
                     {{"status", "requires_coordinator"},
                      {"link_issued", false},
                      {"explicit_user_action_required", true},
                      {"machine_error", summary("connectivity", "artifact download requires a coordinator", true)}}},
                    {"grant_disclosures", Json::array()}}));

    // export fails the same way and reports receiver_node as node-local when no receiver is named.
    auto exported = testkit::run_cli({"artifact", "export", "report.json", "--to", "./r.bin", "--json"}, options);
    EXPECT_EQ(exported.exit_code, 25) << exported.err;
    EXPECT_EQ(Json::parse(exported.out),
              (Json{{"command", "artifact export"},
                    {"status", "requires_coordinator"},
                    {"artifact", "report.json"},
                    {"to", "./r.bin"},
                    {"receiver_node", "node-local"},
                    {"export_plan",
                     {{"status", "requires_coordinator"},
                      {"explicit_user_action", true},
                      {"local_bytes_written_by_cli", false},
                      {"default_durable_store_assumed", false},
                      {"machine_error", summary("connectivity", "artifact export requires a coordinator", true)}}},
                    {"grant_disclosures", Json::array()}}));

    // Without --json the same outcome is printed as text, ending with the category, exit status
    // and suggested next step.
    auto text = testkit::run_cli({"artifact", "download", "report.json"}, options);
    EXPECT_EQ(text.exit_code, 25);
    EXPECT_EQ(text.out,
              "Brindlemoor artifact download\nstatus: requires_coordinator\nartifact: report.json\n"
              "error category: connectivity (exit 25)\n"
              "error next: brindlemoor doctor; check the coordinator endpoint and network reachability\n");
    // Only the .brindlemoor directory written by the test remains. Neither out/ nor either
    // destination file was created.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".brindlemoor"});
}

TEST(ArtifactDownload, RefusalsBeforeAnythingIsSent) {
    // The coordinator serves three bytes, but no case is expected to reach it.
    Transfer t("abc");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string err;
    };
    // Two cases name a remote https coordinator with no matching stored session. The third uses
    // the live coordinator but a destination holding a byte that is not valid UTF-8, which is
    // rejected before any request.
    const std::vector<Case> cases = {
        {"remote coordinator without a stored session",
         {"artifact", "download", "report.json", "--to", "r.bin", "--coordinator", "https://coordinator.example"},
         "Error (unknown, exit 1): no authenticated CLI session matches coordinator https://coordinator.example; run "
         "`brindlemoor login --browser` from the current project\n"},
        {"export to a remote coordinator",
         {"artifact", "export", "report.json", "--to", "r.bin", "--coordinator", "https://coordinator.example"},
         "Error (unknown, exit 1): no authenticated CLI session matches coordinator https://coordinator.example; run "
         "`brindlemoor login --browser` from the current project\n"},
        {"destination that is not UTF-8",
         {"artifact", "download", "report.json", "--to", "bad\xff.bin", "--coordinator", t.coordinator.tcp_endpoint()},
         "Error (unknown, exit 1): path contains invalid UTF-8 characters\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::CliOptions options;
        options.cwd = t.dir.path();
        auto result = testkit::run_cli(c.args, options);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
    // The coordinator recorded no frames, so every refusal happened before a request was sent.
    EXPECT_TRUE(t.coordinator.frames().empty());
    // Unlike the offline test, not even .brindlemoor exists here: refusals create nothing at all.
    EXPECT_TRUE(names_in(t.dir.path()).empty());
}

TEST(ArtifactDownload, PiecesBecomeOnePrivateFileInANewDirectory) {
    // 600 KiB is 614400 bytes. At 262144 bytes per piece that is three pieces: 262144, 262144 and
    // 90112.
    Transfer t(random_bytes(600 * 1024));
    // The first two stream requests are answered without bytes, so the client must keep asking
    // until content arrives.
    t.artifact.pending_before_bytes = 2;
    auto result = t.run({"artifact", "download", "report.json", "--to", "deep/er/out.bin"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json report = t.report(result);
    const fs::path file = t.dir / "deep/er/out.bin";
    // The file holds exactly the served bytes, and its missing parents deep/er were created by the
    // download.
    EXPECT_EQ(testkit::read_file(file), t.artifact.bytes());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Permission bits 0600: the written file is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Only out.bin is left, so no temporary file from the write remains beside it.
    EXPECT_EQ(names_in(t.dir / "deep/er"), std::vector<std::string>{"out.bin"});

    const Json& local = report.at("local_download");
    EXPECT_EQ(local.at("status"), "local_bytes_written");
    EXPECT_EQ(local.at("bytes_written"), t.artifact.bytes().size());
    EXPECT_EQ(local.at("verified_digest"), t.artifact.digest());
    EXPECT_EQ(local.at("published_digest"), t.artifact.digest());
    EXPECT_EQ(local.at("content_source"), "retaining_node_reverse_stream");
    EXPECT_EQ(local.at("local_path"), "deep/er/out.bin");
    EXPECT_EQ(local.at("stream").at("status"), "artifact_download_stream");
    EXPECT_EQ(local.at("stream").at("content_eof"), true);
    // local_download repeats the session and disclosures rather than holding different content of
    // its own.
    EXPECT_EQ(local.at("download_session"), report.at("download_session"));
    EXPECT_EQ(local.at("grant_disclosures"), report.at("grant_disclosures"));
    EXPECT_FALSE(local.contains("machine_error"));
    EXPECT_EQ(report.at("grant_disclosures").size(), 1u);
    // The link request, two replies without bytes and three pieces, all on one session.
    EXPECT_EQ(report.at("coordinator_session_requests"), 6);
    // One accepted connection shows that all six requests shared one session.
    EXPECT_EQ(t.coordinator.connections_accepted(), 1u);
    // A successful download report carries no top-level status.
    EXPECT_FALSE(report.contains("status"));

    // The token the stream requests present never shows in the report.
    EXPECT_EQ(report.at("/response/link/scoped_token_digest"_json_pointer), "[redacted]");
    // The report keeps only the fact that a scoped token digest was present, never its value.
    EXPECT_EQ(report.at("/download_session/scoped_token_digest_present"_json_pointer), true);
    // The token digest itself appears nowhere in stdout, not only at the redacted field.
    EXPECT_EQ(result.out.find(ServedArtifact::kTokenDigest), std::string::npos);

    const auto links = t.payloads("create_artifact_download_link");
    ASSERT_EQ(links.size(), 1u);
    // The link request carries the default max_bytes and the CLI's tenant, project and user scope.
    EXPECT_EQ(links[0], (Json{{"type", "create_artifact_download_link"},
                              {"artifact", "report.json"},
                              {"max_bytes", 67108864},
                              {"tenant", "tenant"},
                              {"project", "project"},
                              {"actor_user", "user"}}));
    const auto streams = t.payloads("open_artifact_download_stream");
    // Five stream requests: the two answered without bytes plus three pieces. Every payload is
    // identical, so nothing in the request itself changes from one piece to the next.
    ASSERT_EQ(streams.size(), 5u);
    for (const Json& stream : streams) {
        EXPECT_EQ(stream, (Json{{"type", "open_artifact_download_stream"},
                                {"artifact", "report.json"},
                                {"max_bytes", 67108864},
                                {"token_digest", ServedArtifact::kTokenDigest},
                                {"chunk_bytes", 262144},
                                {"tenant", "tenant"},
                                {"project", "project"},
                                {"actor_user", "user"}}));
    }

    // A second download to the same place is refused at the end; the first file stays.
    auto again = t.run({"artifact", "download", "report.json", "--to", "deep/er/out.bin", "--max-bytes", "700000"});
    EXPECT_EQ(again.exit_code, 1);
    // The operating system's EEXIST (17) is reported against the destination path as the user
    // typed it.
    EXPECT_EQ(again.err,
              "Error (unknown, exit 1): refusing to replace artifact download destination deep/er/out.bin: "
              "File exists (os error 17)\n");
    // The first download's bytes are untouched, and no temporary file was left next to them.
    EXPECT_EQ(testkit::read_file(file), t.artifact.bytes());
    EXPECT_EQ(names_in(t.dir / "deep/er"), std::vector<std::string>{"out.bin"});
}

TEST(ArtifactDownload, EmptyArtifactAndTheReadableReport) {
    // An empty artifact takes the zero-length path from link to written file.
    Transfer t("");
    auto result = t.run({"artifact", "download", "report.json", "--to", "empty.bin"}, false);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(testkit::read_file(t.dir / "empty.bin"), "");
    // With nothing to fetch, the piece size asked for is 1 rather than 0.
    EXPECT_EQ(t.payloads("open_artifact_download_stream").at(0).at("chunk_bytes"), 1);
    // The readable report ends with the written path, its byte count of 0 and the verified digest.
    EXPECT_EQ(result.out, "Brindlemoor artifact download\ncoordinator: " + t.coordinator.tcp_endpoint() +
                              "\nartifact: report.json\ncoordinator response: artifact_download_link\n"
                              "grant artifact_download: download scoped artifact bytes to the requesting machine "
                              "(policy-limited)\nwritten: empty.bin (0 bytes, " +
                              "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)\n");
    // The empty destination is still created even though no bytes were written.
    EXPECT_EQ(names_in(t.dir.path()), std::vector<std::string>{"empty.bin"});
}

TEST(ArtifactDownload, WithoutDestinationOnlyTheLinkIsAsked) {
    Transfer t("abc");
    auto result = t.run({"artifact", "download", "report.json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json report = t.report(result);
    // local_download and to are present as null, not absent, when no destination is given.
    EXPECT_EQ(report.at("local_download"), nullptr);
    EXPECT_EQ(report.at("to"), nullptr);
    // One session request, the link alone, and no stream was ever opened.
    EXPECT_EQ(report.at("coordinator_session_requests"), 1);
    EXPECT_TRUE(t.payloads("open_artifact_download_stream").empty());
}

TEST(ArtifactDownload, PresentThingsAreNeverReplaced) {
    // Runs once with a regular file and once with a symlink whose target does not exist; both
    // names must count as taken.
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link" : "file");
        Transfer t(random_bytes(300 * 1024));
        const fs::path destination = t.dir / "out.bin";
        if (dangling) {
            // A dangling link resolves to no file, yet the download must still treat its name as
            // occupied.
            fs::create_symlink("missing-target", destination);
        } else {
            testkit::write_file(destination, "keep");
        }
        auto result = t.run({"artifact", "download", "report.json", "--to", "out.bin"});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err,
                  "Error (unknown, exit 1): refusing to replace artifact download destination out.bin: "
                  "File exists (os error 17)\n");
        // Every byte was fetched and checked before the refusal.
        EXPECT_EQ(t.artifact.stream_requests(), 2u);
        EXPECT_EQ(names_in(t.dir.path()), std::vector<std::string>{"out.bin"});
        if (dangling) {
            // The link remains and still points at its old target, and no file appeared at
            // missing-target.
            EXPECT_TRUE(fs::is_symlink(destination));
            EXPECT_EQ(fs::read_symlink(destination), "missing-target");
        } else {
            EXPECT_EQ(testkit::read_file(destination), "keep");
        }
    }
}

TEST(ArtifactDownload, LocalWriteFailuresAreReportedAndLeaveNothing) {
    // Ten fixed bytes and their digest, shared by every case to build the expected messages.
    const std::string bytes = random_bytes(10);
    const std::string digest = core::Digest::sha256(bytes).text();
    std::string upper = digest;
    // An upper-case copy of the digest. Matching bytes published with this spelling are expected
    // to fail the integrity check, so the comparison is case-sensitive.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    struct Case {
        std::string name;
        // bend changes how the artifact is served before the run; stream_requests is how many
        // stream requests are expected before the failure.
        std::function<void(ServedArtifact&)> bend;
        std::vector<std::string> extra_args;
        std::string status;
        int exit_code;
        Json machine_error;
        std::size_t stream_requests;
    };
    // The cases fail at different points: the size limit before any streaming, the final size or
    // digest check after streaming, or a malformed or foreign stream reply.
    const std::vector<Case> cases = {
        {"one byte above the limit",
         [](ServedArtifact&) {},
         {"--max-bytes", "9"},
         "download_limit_failed",
         22,
         summary("quota", "artifact size 10 exceeds requested limit 9", true),
         0},
        {"eof before the published size",
         [](ServedArtifact& a) { a.link_overrides["artifact_size_bytes"] = 12; },
         {},
         "download_integrity_failed",
         27,
         summary("program",
                 "artifact download digest/size mismatch: received 10 bytes with " + digest +
                     ", expected 12 bytes with " + digest,
                 true),
         1},
        {"digest written in upper case",
         [&](ServedArtifact& a) { a.link_overrides["artifact_digest"] = upper; },
         {},
         "download_integrity_failed",
         27,
         summary("program",
                 "artifact download digest/size mismatch: received 10 bytes with " + digest +
                     ", expected 10 bytes with " + upper,
                 true),
         1},
        {"offset ahead of the bytes received",
         [](ServedArtifact& a) { a.tweak = [](std::size_t, Json& reply) { reply["content_offset"] = 1; }; },
         {},
         "download_stream_failed",
         25,
         summary("connectivity", "artifact reverse stream returned offset 1, expected 0", true),
         1},
        {"bytes announced without content",
         [](ServedArtifact& a) { a.tweak = [](std::size_t, Json& reply) { reply.erase("content_base64"); }; },
         {},
         "download_stream_failed",
         25,
         summary("connectivity", "artifact reverse stream marked bytes available without content", true),
         1},
        {"a piece past the published size",
         [](ServedArtifact& a) {
             // The link publishes nine bytes while the reply's piece decodes to ten, so the stream
             // overruns its published size.
             a.link_overrides["artifact_size_bytes"] = 9;
             a.tweak = [](std::size_t, Json& reply) {
                 reply["content_base64"] = "AAAAAAAAAAAAAA==";  // ten bytes where nine are asked for
             };
         },
         {},
         "download_stream_failed",
         25,
         summary("connectivity", "artifact reverse stream exceeded its published size or CLI limit", true),
         1},
        {"the node goes away",
         [](ServedArtifact& a) {
             // Every stream reply becomes a message of type artifact_stream_lost, and its message
             // text becomes the error message.
             a.raw_reply = [](std::size_t) {
                 return std::string(R"({"message":"retaining node dropped the stream","type":"artifact_stream_lost"})");
             };
         },
         {},
         "download_stream_failed",
         25,
         summary("connectivity", "retaining node dropped the stream", true),
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Transfer t(bytes);
        // Applies the case's change to the served artifact before the client starts.
        c.bend(t.artifact);
        std::vector<std::string> args{"artifact", "download", "report.json", "--to", "new/dir/out.bin"};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        auto result = t.run(args);
        // Each failure kind has its own exit status: 22 for quota, 27 for integrity, 25 for
        // connectivity.
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        const Json report = t.report(result);
        const Json& local = report.at("local_download");
        EXPECT_EQ(local.at("status"), c.status);
        EXPECT_EQ(local.at("machine_error"), c.machine_error);
        // On every failure the report says nothing was written and no content is available, and it
        // carries no bytes_written.
        EXPECT_EQ(local.at("local_bytes_written_by_cli"), false);
        EXPECT_EQ(local.at("content_bytes_available"), false);
        EXPECT_FALSE(local.contains("bytes_written"));
        // The limit failure comes before streaming, so it lacks the stream and
        // explicit_user_action fields that the other kinds carry.
        EXPECT_EQ(local.contains("stream"), c.status != "download_limit_failed");
        EXPECT_EQ(local.contains("explicit_user_action"), c.status != "download_limit_failed");
        // The link itself was issued in every case; the failure is recorded only under
        // local_download.
        EXPECT_EQ(report.at("/download_session/status"_json_pointer), "download_link_issued");
        EXPECT_EQ(t.artifact.stream_requests(), c.stream_requests);
        // Session requests are the link plus each stream request: 1 for the limit case, 2 for the
        // others.
        EXPECT_EQ(report.at("coordinator_session_requests"), 1 + c.stream_requests);
        // The limit is checked before any directory is made; later failures keep only it.
        if (c.status == "download_limit_failed") {
            // Ten bytes against --max-bytes 9 fail before the parent directory "new" is made.
            EXPECT_FALSE(fs::exists(t.dir / "new"));
        } else {
            // Later failures leave new/dir in place but empty, with no partial or temporary file.
            EXPECT_TRUE(names_in(t.dir / "new/dir").empty());
        }
    }

    // The readable text names the failed write.
    Transfer t(bytes);
    // The text form of the same limit failure, ten bytes against --max-bytes 9.
    auto text = t.run({"artifact", "download", "report.json", "--to", "out.bin", "--max-bytes", "9"}, false);
    EXPECT_EQ(text.exit_code, 22);
    EXPECT_NE(text.out.find("\nerror category: quota (exit 22)\n"), std::string::npos) << text.out;
}

TEST(ArtifactDownload, StreamAndLinkFaultsThatFailTheCommand) {
    struct Case {
        std::string name;
        std::function<void(ServedArtifact&)> bend;
        int exit_code;
        std::string err;
        // Whether the destination's parent directory is expected to exist after the failure.
        bool directory_made;
    };
    // Stream faults arise after the parent directory is made, so directory_made is true. Link
    // faults are caught before it, so it is false. A negative or float size is reported as an
    // omitted size.
    const std::vector<Case> cases = {
        {"an error reply to a stream request",
         [](ServedArtifact& a) {
             a.raw_reply = [](std::size_t) {
                 return std::string(R"({"message":"download quota exhausted","type":"error"})");
             };
         },
         22,
         R"(Error (quota, exit 22): coordinator error (quota, exit 22): {"message":"download quota exhausted","type":"error"})"
         "\n",
         true},
        {"content that is not base64",
         [](ServedArtifact& a) { a.tweak = [](std::size_t, Json& reply) { reply["content_base64"] = "A==="; }; }, 1,
         "Error (unknown, exit 1): artifact download stream returned invalid base64 content: invalid character at "
         "offset 1\n",
         true},
        {"a link without its scoped token", [](ServedArtifact& a) { a.remove_from_link = {"scoped_token_digest"}; }, 1,
         "Error (unknown, exit 1): artifact download link did not include a scoped token digest\n", false},
        {"a link without its digest", [](ServedArtifact& a) { a.remove_from_link = {"artifact_digest"}; }, 1,
         "Error (unknown, exit 1): artifact download link omitted the published digest\n", false},
        {"a digest that is not text", [](ServedArtifact& a) { a.link_overrides["artifact_digest"] = 5; }, 1,
         "Error (unknown, exit 1): invalid type: number, expected a string\n", false},
        {"a size that is negative", [](ServedArtifact& a) { a.link_overrides["artifact_size_bytes"] = -1; }, 1,
         "Error (unknown, exit 1): artifact download link omitted the published size\n", false},
        {"a size written as a float", [](ServedArtifact& a) { a.link_overrides["artifact_size_bytes"] = 3.0; }, 1,
         "Error (unknown, exit 1): artifact download link omitted the published size\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Three bytes fit in one piece.
        Transfer t("abc");
        c.bend(t.artifact);
        auto result = t.run({"artifact", "download", "report.json", "--to", "new/out.bin"});
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
        // "new" exists only for stream faults. Since names_in treats a missing directory as empty,
        // the next check holds in both kinds of case.
        EXPECT_EQ(fs::exists(t.dir / "new"), c.directory_made);
        EXPECT_TRUE(names_in(t.dir / "new").empty());
    }
}

TEST(ArtifactDownload, ARefusedLinkDecidesTheExitStatus) {
    Transfer t("abc");
    // A refusal reply of its own type, with a message and a link that still carries a token
    // digest.
    const Json refusal{{"type", "artifact_download_refused"},
                       {"message", "artifact belongs to another project"},
                       {"link", {{"scoped_token_digest", "sha256:n0pe"}}}};
    // respond overrides the served artifact's answer to the link request for this test only.
    t.coordinator.respond("create_artifact_download_link",
                          [&](const Frame&) { return scripted::Action::reply(refusal); });
    auto result = t.run({"artifact", "download", "report.json", "--to", "new/out.bin"});
    // The message names no category of its own: connectivity stands in for it.
    EXPECT_EQ(result.exit_code, 25) << result.err;
    const Json report = t.report(result);
    const std::string message = "artifact belongs to another project";
    // The session section holds the refusal with its exit status applied, so it decides the
    // process's status.
    EXPECT_EQ(report.at("download_session"), (Json{{"status", "artifact_download_refused"},
                                                   {"link_issued", false},
                                                   {"explicit_user_action_required", true},
                                                   {"error", message},
                                                   {"machine_error", summary("connectivity", message, true)}}));
    // local_download repeats the same error with its applied flag false, so only the session's
    // error sets the exit status.
    EXPECT_EQ(report.at("local_download"), (Json{{"status", "download_link_failed"},
                                                 {"local_path", "new/out.bin"},
                                                 {"local_bytes_written_by_cli", false},
                                                 {"machine_error", summary("connectivity", message, false)}}));
    EXPECT_EQ(report.at("grant_disclosures"), Json::array());
    // The token digest in the refused link is redacted in the echoed response too.
    EXPECT_EQ(report.at("/response/link/scoped_token_digest"_json_pointer), "[redacted]");
    EXPECT_EQ(report.at("coordinator_session_requests"), 1);
    // The refused link stops the download before any directory is made.
    EXPECT_FALSE(fs::exists(t.dir / "new"));
}

namespace {

// The transfer plan returned for an export. Its scope names tenant acme and project rocket, which
// the export report echoes in place of the CLI's own scope.
const Json kPlan{{"transport", "direct_quic"},
                 {"coordinator_assisted_rendezvous", true},
                 {"coordinator_bulk_relay_allowed", false},
                 {"authorization_digest", "sha256:aa"},
                 {"scope",
                  {{"object", {{"Artifact", "report.json"}}},
                   {"tenant", "acme"},
                   {"project", "rocket"},
                   {"process", "vp-current"}}}};

// The reply claims 3 bytes, and the report echoes that number as given even when the served
// artifact is larger.
Json export_plan_reply() {
    return Json{{"type", "artifact_export_plan"},
                {"plan", kPlan},
                {"artifact_size_bytes", 3},
                {"source_node", "node-a"},
                {"receiver_node", "node-b"}};
}

}  // namespace

TEST(ArtifactExport, AcceptedExportLeavesAVerifiedLocalCopy) {
    // 300 KiB of served bytes, two pieces, while the plan still claims 3 bytes.
    Transfer t(random_bytes(300 * 1024));
    // Scripts the reply to export_artifact_to_node. Link and stream requests are still answered by
    // the served artifact.
    t.coordinator.script("export_artifact_to_node", scripted::Action::reply(export_plan_reply()));
    auto result = t.run({"artifact", "export", "report.json", "--to", "./exported/r.bin", "--receiver-node", "node-b"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json report = t.report(result);
    // After an accepted plan the CLI downloads the artifact itself and writes the local copy.
    EXPECT_EQ(testkit::read_file(t.dir / "exported/r.bin"), t.artifact.bytes());
    EXPECT_EQ(names_in(t.dir / "exported"), std::vector<std::string>{"r.bin"});

    const Json& local = report.at("local_export");
    EXPECT_EQ(local.at("status"), "local_bytes_written");
    EXPECT_EQ(local.at("local_path"), "./exported/r.bin");
    // export_plan merges the plan's transport and scope with the local write's outcome.
    // writes_require_data_plane_followup is false here, while the failure cases below expect it
    // true.
    EXPECT_EQ(report.at("export_plan"), (Json{{"status", "transfer_plan_created"},
                                              {"explicit_user_action", true},
                                              {"local_path", "./exported/r.bin"},
                                              {"local_bytes_written_by_cli", true},
                                              {"local_export_status", "local_bytes_written"},
                                              {"content_bytes_available", true},
                                              {"bytes_written", t.artifact.bytes().size()},
                                              {"writes_require_data_plane_followup", false},
                                              {"default_durable_store_assumed", false},
                                              {"artifact_size_bytes", 3},
                                              {"source_node", "node-a"},
                                              {"receiver_node", "node-b"},
                                              {"transport", "direct_quic"},
                                              {"artifact", "report.json"},
                                              {"tenant", "acme"},
                                              {"project", "rocket"},
                                              {"process", "vp-current"},
                                              {"coordinator_assisted_rendezvous", true},
                                              {"coordinator_bulk_relay_allowed", false},
                                              {"authorization_digest_present", true}}));
    EXPECT_EQ(report.at("grant_disclosures"), local.at("grant_disclosures"));
    EXPECT_EQ(report.at("grant_disclosures").size(), 1u);
    // The coordinator's reply is echoed unchanged, since it holds no token to redact.
    EXPECT_EQ(report.at("response"), export_plan_reply());
    EXPECT_EQ(report.at("to"), "./exported/r.bin");
    EXPECT_EQ(report.at("receiver_node"), "node-b");
    // The export, the link and two pieces, on one session.
    EXPECT_EQ(report.at("coordinator_session_requests"), 4);
    EXPECT_EQ(t.coordinator.connections_accepted(), 1u);
    // Unlike the download report, this one has no top-level status, tenant, project or user.
    for (const char* key : {"status", "tenant", "project", "user"}) EXPECT_FALSE(report.contains(key)) << key;

    // The export request names the receiver node, sets direct_connectivity true with an empty
    // failure_reason, and carries the CLI's scope.
    EXPECT_EQ(t.payloads("export_artifact_to_node"), (std::vector<Json>{Json{{"type", "export_artifact_to_node"},
                                                                             {"artifact", "report.json"},
                                                                             {"receiver_node", "node-b"},
                                                                             {"direct_connectivity", true},
                                                                             {"failure_reason", ""},
                                                                             {"tenant", "tenant"},
                                                                             {"project", "project"},
                                                                             {"actor_user", "user"}}}));
    // The follow-up link asks for the default max_bytes, the limit the export's local copy is held
    // to.
    EXPECT_EQ(t.payloads("create_artifact_download_link").at(0).at("max_bytes"), 67108864);
}

TEST(ArtifactExport, RejectedExportSkipsTheLocalWrite) {
    struct Case {
        std::string name;
        Json reply;
        std::string error;
        std::string category;
        int exit_code;
    };
    // A known denial type maps to policy with exit 23. A plan type that differs only in letter
    // case is not recognised, so it falls back to connectivity with exit 25 and a generic message.
    const std::vector<Case> cases = {
        {"a policy refusal", Json{{"type", "artifact_export_denied"}, {"message", "export denied by tenant policy"}},
         "export denied by tenant policy", "policy", 23},
        {"a word differing in case", Json{{"type", "Artifact_Export_Plan"}, {"plan", kPlan}},
         "coordinator rejected artifact export", "connectivity", 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Transfer t("abc");
        t.coordinator.script("export_artifact_to_node", scripted::Action::reply(c.reply));
        auto result = t.run({"artifact", "export", "report.json", "--to", "r.bin"});
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        const Json report = t.report(result);
        const Json& plan = report.at("export_plan");
        EXPECT_EQ(plan.at("error"), c.error);
        EXPECT_EQ(plan.at("machine_error"), summary(c.category, c.error, true));
        // A rejected export skips the local write: status skipped, nothing written, and no
        // bytes_written or follow-up field.
        EXPECT_EQ(plan.at("local_export_status"), "skipped");
        EXPECT_EQ(plan.at("local_bytes_written_by_cli"), false);
        EXPECT_EQ(plan.at("content_bytes_available"), false);
        EXPECT_FALSE(plan.contains("bytes_written"));
        EXPECT_FALSE(plan.contains("writes_require_data_plane_followup"));
        // local_export repeats the error with its applied flag false, while export_plan carries
        // the applied one.
        EXPECT_EQ(report.at("local_export"), (Json{{"status", "skipped"},
                                                   {"explicit_user_action", true},
                                                   {"local_path", "r.bin"},
                                                   {"local_bytes_written_by_cli", false},
                                                   {"machine_error", summary(c.category, c.error, false)}}));
        EXPECT_EQ(report.at("grant_disclosures"), Json::array());
        EXPECT_EQ(report.at("coordinator_session_requests"), 1);
        // No link was requested and nothing was created in the directory.
        EXPECT_TRUE(t.payloads("create_artifact_download_link").empty());
        EXPECT_TRUE(names_in(t.dir.path()).empty());
    }
}

TEST(ArtifactExport, AcceptedExportWhoseLocalWriteFails) {
    struct Case {
        std::string name;
        // bend adjusts the coordinator or the served artifact after the export reply is scripted.
        std::function<void(Transfer&)> bend;
        std::string status;
        int exit_code;
    };
    // The export plan is accepted every time; the download that follows fails at the link, at the
    // size limit (67108865 is one above the 67108864 the link request asks for), or at the digest
    // check.
    const std::vector<Case> cases = {
        {"the link is refused",
         [](Transfer& t) {
             // A link answer of type artifact_download_unavailable with no message, so the report
             // falls back to a generic message.
             t.coordinator.respond("create_artifact_download_link", [](const Frame&) {
                 return scripted::Action::reply(
                     Json{{"type", "artifact_download_unavailable"}, {"link", {{"scoped_token_digest", "sha256:x"}}}});
             });
         },
         "download_link_failed", 25},
        {"the artifact is larger than the export's limit",
         [](Transfer& t) { t.artifact.link_overrides["artifact_size_bytes"] = 67108865; }, "download_limit_failed", 22},
        {"the digest does not match",
         [](Transfer& t) {
             // The published digest is replaced by one that differs from the served bytes' digest,
             // so the check after streaming fails.
             t.artifact.link_overrides["artifact_digest"] =
                 "sha256:d9298a10d1b0735837dc4bd85dac641b0f3cef27a47e5d53a54f2f3f5b2fcffa";
         },
         "download_integrity_failed", 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Transfer t("abc");
        t.coordinator.script("export_artifact_to_node", scripted::Action::reply(export_plan_reply()));
        c.bend(t);
        auto result = t.run({"artifact", "export", "report.json", "--to", "out/r.bin"});
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        const Json report = t.report(result);
        const Json& local = report.at("local_export");
        EXPECT_EQ(local.at("status"), c.status);
        // In each case the local export's error sets the process exit status.
        EXPECT_EQ(local.at("/machine_error/process_exit_code_applied"_json_pointer), true);
        EXPECT_EQ(report.at("/export_plan/local_export_status"_json_pointer), c.status);
        // Since no local copy was written, the plan says its writes still need data-plane
        // follow-up.
        EXPECT_EQ(report.at("/export_plan/writes_require_data_plane_followup"_json_pointer), true);
        EXPECT_EQ(report.at("/export_plan/local_bytes_written_by_cli"_json_pointer), false);
        EXPECT_EQ(report.at("grant_disclosures"), local.at("grant_disclosures"));
        // A link failure without a message gets a generic connectivity error, and the echoed
        // link's token digest is redacted.
        if (c.status == "download_link_failed") {
            EXPECT_EQ(local.at("grant_disclosures"), Json::array());
            EXPECT_EQ(local.at("/link_response/link/scoped_token_digest"_json_pointer), "[redacted]");
            EXPECT_EQ(local.at("machine_error"),
                      summary("connectivity", "coordinator rejected artifact download for local export", true));
        }
        // Holds whether or not out/ was created, since names_in treats a missing directory as
        // empty.
        EXPECT_TRUE(names_in(t.dir / "out").empty());
    }
}

TEST(ArtifactExport, FailuresAfterTheExportReply) {
    {
        SCOPED_TRACE("the destination exists");
        Transfer t("abc");
        t.coordinator.script("export_artifact_to_node", scripted::Action::reply(export_plan_reply()));
        // The export reply is accepted, then the local write refuses the existing destination.
        testkit::write_file(t.dir / "r.bin", "keep");
        auto result = t.run({"artifact", "export", "report.json", "--to", "r.bin"});
        // The refusal ends the export with status 1 and no JSON; its message names the download
        // destination because the local copy is written by the download.
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err,
                  "Error (unknown, exit 1): refusing to replace artifact download destination r.bin: File "
                  "exists (os error 17)\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(testkit::read_file(t.dir / "r.bin"), "keep");
        EXPECT_EQ(names_in(t.dir.path()), std::vector<std::string>{"r.bin"});
    }
    {
        SCOPED_TRACE("an error reply");
        Transfer t("abc");
        t.coordinator.script("export_artifact_to_node",
                             scripted::Action::error("no capable node can receive the artifact"));
        auto result = t.run({"artifact", "export", "report.json", "--to", "r.bin"});
        EXPECT_EQ(result.exit_code, 24);
        EXPECT_EQ(result.err,
                  "Error (capability, exit 24): coordinator error (capability, exit 24): "
                  "{\"message\":\"no capable node can receive the artifact\",\"type\":\"error\"}\n");
        EXPECT_TRUE(t.payloads("create_artifact_download_link").empty());
    }
}

TEST(ArtifactExport, AStoredSessionNamesTheCoordinatorAndAuthenticates) {
    Transfer t("abc");
    t.coordinator.script("export_artifact_to_node", scripted::Action::reply(export_plan_reply()));
    // A stored session at the live coordinator supplies both the endpoint and the credentials, so
    // no --coordinator is passed.
    e2e::StoredSession session = e2e::session_at(t.coordinator.tcp_endpoint());
    // The credential kind and expiry posture are blanked, and the session is still accepted.
    session.credential_kind = session.expiry_posture = "";
    testkit::write_file(t.dir / ".brindlemoor/session.json", session.text());
    testkit::CliOptions options;
    options.cwd = t.dir.path();
    auto result = testkit::run_cli({"artifact", "export", "report.json", "--to", "r.bin", "--json"}, options);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(Json::parse(result.out).at("coordinator"), t.coordinator.tcp_endpoint());
    const auto frames = t.coordinator.frames();
    // Three frames: the export, the link and a single piece for the three bytes.
    ASSERT_EQ(frames.size(), 3u);
    for (const Frame& frame : frames) {
        const Json payload = frame.json().at("payload");
        // Each request is wrapped in an authenticated envelope carrying the stored secret, and the
        // inner request has no tenant field.
        EXPECT_EQ(payload.at("type"), "authenticated");
        EXPECT_EQ(payload.at("session_secret"), "s3cret");
        EXPECT_FALSE(payload.at("request").contains("tenant")) << frame.operation;
    }
    EXPECT_EQ(testkit::read_file(t.dir / "r.bin"), "abc");
}

TEST(ArtifactDownload, DirectoryAndTemporaryFileFailures) {
    struct Case {
        std::string name;
        std::string to;
        std::string err;
    };
    // "plain" is made a regular file below, so creating plain/sub fails with ENOTDIR. /proc
    // accepts no new files, so the temporary file cannot be created there.
    const std::vector<Case> cases = {
        {"a file where a directory must be", "plain/sub/out.bin",
         "Error (unknown, exit 1): failed to create plain/sub: Not a directory (os error 20)\n"},
        {"a directory that takes no files", "/proc/brindlemoor-out.bin",
         "Error (unknown, exit 1): failed to create a bounded download in /proc: No such file or directory (os error "
         "2)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Transfer t("abc");
        // Written in every case, so the first case finds a file where a directory is needed.
        testkit::write_file(t.dir / "plain", "a file");
        auto result = t.run({"artifact", "download", "report.json", "--to", c.to});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, c.err);
        // Both failures happen before any stream request is sent.
        EXPECT_TRUE(t.payloads("open_artifact_download_stream").empty());
        // Only the test's own file remains: no partial directory, destination or temporary file.
        EXPECT_EQ(names_in(t.dir.path()), std::vector<std::string>{"plain"});
    }
}

// A write that fails midway names the destination the user gave, not the temporary file, which
// has no name on disk: a full file system (a small tmpfs, where a mount namespace of one's own
// can be had, as it can without privileges on most Linux systems) or the file size limit, its
// signal ignored by the parent or not, for the download and for the export's local write alike.
TEST(ArtifactDownload, AFailedWriteNamesTheDestination) {
    struct Mechanism {
        std::string what;
        std::vector<std::string> wrapper;  // runs the program, the client's arguments after it
        bool needs_mount;
        std::string cause;
    };
    // Each wrapper runs the program through "$@", with the trailing word taken as $0. The first
    // mounts a 4k tmpfs on full in a new user and mount namespace and fills it with 4096 bytes.
    // The others cap the file size with ulimit -f 1, the second also ignoring SIGXFSZ so the write
    // returns EFBIG.
    const std::vector<Mechanism> mechanisms = {
        {"a full file system",
         {"unshare", "-rm", "sh", "-c",
          "mount -t tmpfs -o size=4k tmpfs full && head -c 4096 /dev/zero > full/fill && exec \"$@\"", "sh"},
         true,
         "No space left on device (os error 28)"},
        {"the file size limit",
         {"bash", "-c", "ulimit -f 1 && trap '' XFSZ && exec \"$@\"", "bash"},
         false,
         "File too large (os error 27)"},
        // SIGXFSZ left at its default action, as most parents leave it.
        {"the file size limit, its signal not ignored",
         {"bash", "-c", "ulimit -f 1 && exec \"$@\"", "bash"},
         false,
         "File too large (os error 27)"},
    };
    // Set when the mount probe fails. The test skips only at the end, so the file size mechanisms
    // still run.
    bool skipped = false;
    for (const auto& m : mechanisms) {
        // Each mechanism is tried with both commands. The export reply is scripted every time,
        // though download never asks for it.
        for (const std::string command : {"download", "export"}) {
            SCOPED_TRACE(m.what + ", " + command);
            // 8192 bytes exceed both the filled tmpfs and the file size limit.
            Transfer t(random_bytes(8192));
            t.coordinator.script("export_artifact_to_node", scripted::Action::reply(export_plan_reply()));
            // full is an ordinary directory outside the namespace. The tmpfs and its fill file
            // exist only inside the wrapper's namespace, which is why full is empty afterwards.
            fs::create_directories(t.dir / "full");
            testkit::CliOptions options;
            options.cwd = t.dir.path();
            // A trial mount in a throwaway namespace shows whether mount namespaces can be made
            // here. If not, the mechanism is skipped for this command.
            if (m.needs_mount &&
                testkit::run_program({"unshare", "-rm", "sh", "-c", "mount -t tmpfs tmpfs full"}, options).exit_code !=
                    0) {
                skipped = true;
                continue;
            }
            std::vector<std::string> argv = m.wrapper;
            // The program is named by its path in the build directory, because the wrapper, not
            // run_cli, starts it.
            argv.insert(argv.end(),
                        {(testkit::build_dir() / "brindlemoor").string(), "artifact", command, "report.json", "--to",
                         "full/r.bin", "--coordinator", t.coordinator.tcp_endpoint(), "--json"});
            const auto result = testkit::run_program(argv, options);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.out, "");
            // The error names full/r.bin as the user gave it, not the temporary file.
            EXPECT_EQ(result.err,
                      "Error (unknown, exit 1): write bounded artifact download: full/r.bin: " + m.cause + "\n");
            // No partial or temporary file is left behind in full.
            EXPECT_EQ(names_in(t.dir / "full"), std::vector<std::string>{});
        }
    }
    // Reported once, after every mechanism has run.
    if (skipped) GTEST_SKIP() << "no mount namespace here: the full file system was not tried";
}

// The readable forms, against golden texts; only the coordinator's port varies.
TEST(ArtifactReadable, WrittenRefusedAndExported) {
    struct Case {
        std::string name;
        std::function<void(Transfer&)> script;
        std::vector<std::string> args;
        int exit_code;
        std::string golden;
        // An empty string stands for no written file at all, in which case even out/ must not
        // exist.
        std::string written;  // the file's expected bytes, empty for none
    };
    const std::vector<Case> cases = {
        {"download written",
         [](Transfer&) {},
         {"artifact", "download", "report.json", "--to", "out/r.bin"},
         0,
         "artifact_download_written.txt",
         "abc"},
        {"download refused",
         [](Transfer& t) {
             t.coordinator.respond("create_artifact_download_link", [](const Frame&) {
                 return scripted::Action::reply(Json{{"type", "artifact_download_refused"},
                                                     {"message", "artifact belongs to another project"},
                                                     {"link", {{"scoped_token_digest", "sha256:n0pe"}}}});
             });
         },
         {"artifact", "download", "report.json", "--to", "out/r.bin"},
         25,
         "artifact_download_refused.txt",
         ""},
        {"export written",
         [](Transfer& t) {
             t.coordinator.script("export_artifact_to_node", scripted::Action::reply(export_plan_reply()));
         },
         {"artifact", "export", "report.json", "--to", "out/r.bin", "--receiver-node", "node-b"},
         0,
         "artifact_export_written.txt",
         "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Transfer t("abc");
        c.script(t);
        const auto result = t.run(c.args, false);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        EXPECT_EQ(result.err, "");
        // The endpoint carries a port that differs between runs, so it is replaced by
        // {coordinator} before comparing with the golden text.
        EXPECT_EQ(testkit::normalised(result.out, {{t.coordinator.tcp_endpoint(), "{coordinator}"}}),
                  testkit::golden_text(c.golden));
        if (c.written.empty()) {
            EXPECT_FALSE(fs::exists(t.dir / "out"));
        } else {
            EXPECT_EQ(testkit::read_file(t.dir / "out/r.bin"), c.written);
        }
    }
}

TEST(ArtifactDownload, ASignalMidwayLeavesNoFile) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int signal;
    };
    const std::vector<Case> cases = {
        {"download, SIGTERM", {"artifact", "download", "report.json", "--to", "out/r.bin"}, SIGTERM},
        {"download, SIGINT", {"artifact", "download", "report.json", "--to", "out/r.bin"}, SIGINT},
        {"export, SIGTERM", {"artifact", "export", "report.json", "--to", "out/r.bin"}, SIGTERM},
        {"export, SIGINT", {"artifact", "export", "report.json", "--to", "out/r.bin"}, SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 600 KiB takes three pieces, so a transfer stalled after the first is still unfinished.
        Transfer t(random_bytes(600 * 1024));
        // trickle delays the served stream by 60 seconds, long enough for the signal to land
        // mid-transfer.
        t.artifact.trickle = std::chrono::seconds(60);
        // Needed only by the export cases; the download cases never ask for it.
        t.coordinator.script("export_artifact_to_node", scripted::Action::reply(export_plan_reply()));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--coordinator", t.coordinator.tcp_endpoint(), "--json"});
        testkit::CliOptions options;
        options.cwd = t.dir.path();
        // Starts the client without waiting, so the test can watch frames and then signal it.
        testkit::BackgroundCli client(args, options);
        // The first piece is written and the next one asked for, which takes its time.
        EXPECT_TRUE(testkit::eventually([&] { return t.payloads("open_artifact_download_stream").size() == 2; }));
        client.signal(c.signal);
        const auto result = client.wait();
        // The client ends by the signal itself rather than with an exit status, and prints
        // nothing.
        EXPECT_EQ(result.signal, c.signal) << result.err;
        EXPECT_EQ(result.out, "");
        // Neither the final file nor a partial one.
        EXPECT_EQ(names_in(t.dir / "out"), std::vector<std::string>{});
    }
}
