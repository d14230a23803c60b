// The bounded download over a real session when the retaining node never sends: replies
// without bytes are paced and end the stream after two minutes, with nothing left behind.

#include <gtest/gtest.h>

#include <chrono>

#include "artifact_serving.hpp"
#include "cli/commands/artifact/download.hpp"
#include "cli/coordinator/client.hpp"
#include "scripted_coordinator.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using core::Json;

TEST(BoundedDownload, ANodeThatNeverSendsTimesOut) {
    scripted::ScriptedCoordinator coordinator;
    scripted::ServedArtifact artifact("report.json", "abc");
    // Casting -1 gives the largest size_t, so the served artifact never gets past its replies
    // without bytes and the download has to end on its own deadline.
    artifact.pending_before_bytes = static_cast<std::size_t>(-1);
    artifact.serve(coordinator);
    testkit::TempDir dir;

    cli::coordinator::JsonLineSession session = cli::coordinator::JsonLineSession::connect(coordinator.tcp_endpoint());
    cli::state::CliScopeArgs scope;
    scope.tenant = "acme";
    scope.project = "rocket";
    scope.user = "ada";
    const std::string endpoint = coordinator.tcp_endpoint();
    const std::optional<cli::state::StoredCliSession> no_session;
    // The target pairs the live session with its endpoint text and scope, and with no stored CLI
    // session it carries an empty optional.
    const cli::coordinator::CoordinatorTarget target{session, endpoint, scope, no_session};
    const Json link = cli::commands::artifact::request_artifact_download_link(target, "report.json", 1024);
    core::ArtifactStreamPacing pacing;
    // The clock starts at the epoch value and moves only when pause adds its argument, so the
    // two-minute limit passes without any real waiting.
    auto clock = std::chrono::steady_clock::time_point{};
    std::size_t pauses = 0;
    pacing.now = [&] { return clock; };
    pacing.pause = [&](std::chrono::milliseconds d) {
        ++pauses;
        clock += d;
    };
    const Json result =
        cli::commands::artifact::download_link_to_path(target, "report.json", 1024, dir / "out.bin", link, pacing);
    EXPECT_EQ(result.at("status"), "download_stream_failed");
    EXPECT_EQ(result.at("/stream/status"_json_pointer), "error");
    EXPECT_EQ(result.at("/stream/error"_json_pointer),
              "timed out waiting for the retaining node to reverse-stream artifact bytes");
    // The message reads as a connectivity failure on its own.
    EXPECT_EQ(result.at("/machine_error/category"_json_pointer), "connectivity");
    // The counts step up by one: 4800 pauses fall between 4801 stream requests, and the session's
    // 4802 completed requests add the link request made above.
    EXPECT_EQ(pauses, 4800u);
    EXPECT_EQ(artifact.stream_requests(), 4801u);
    EXPECT_EQ(session.completed_requests(), 4802u);
    // The failed stream leaves neither out.bin nor any partial file in the directory.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
