// Node capability detection against stand-in `podman` programs on PATH.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include "core/capability.hpp"
#include "core/json.hpp"
#include "testkit.hpp"

using namespace brindlemoor;

namespace {

using Clock = std::chrono::steady_clock;

// The time of the last write to a file, from the kernel's own stamp: nothing in the test has
// to wake up in time to note it.
std::optional<timespec> written_at(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtim;
}

std::chrono::nanoseconds since(const timespec& then, const timespec& now) {
    return std::chrono::seconds(now.tv_sec - then.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - then.tv_nsec);
}

struct Probe {
    core::NodeCapabilities result;
    int calls = 0;
    std::string arguments;  // the first call's arguments
    std::chrono::milliseconds elapsed{};
    // From the stand-in's last write (its last call's entry or exit) to detection's return.
    // Unlike the whole run it holds no start-up of a shell, only what follows the last call.
    std::optional<std::chrono::milliseconds> after_last_call;
};

// Runs detection with only `dir` on PATH. The stand-in scripts use shell built-ins only, log
// each call's arguments to `calls` in the same directory and append to `ends` when they exit.
Probe detect_with_path(const testkit::TempDir& dir) {
    testkit::ScopedEnv path("PATH", dir.path().string());
    auto start = Clock::now();
    Probe probe;
    probe.result = core::NodeCapabilities::detect_current();
    timespec returned{};
    ::clock_gettime(CLOCK_REALTIME, &returned);  // the clock file stamps are taken from
    probe.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    for (const char* name : {"calls", "ends"}) {
        if (const auto written = written_at(dir / name)) {
            const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(since(*written, returned));
            if (!probe.after_last_call || after < *probe.after_last_call) probe.after_last_call = after;
        }
    }
    std::error_code ec;
    if (std::filesystem::exists(dir / "calls", ec)) {
        std::string log = testkit::read_file(dir / "calls");
        probe.arguments = log.substr(0, log.find('\n'));
        for (char c : log) probe.calls += c == '\n';
    }
    return probe;
}

void write_podman(const testkit::TempDir& dir, const std::string& body, mode_t mode = 0755) {
    const auto calls = (dir / "calls").string();
    const auto ends = (dir / "ends").string();
    testkit::write_file(dir / "podman",
                        "#!/bin/sh\ntrap \"echo >> '" + ends + "'\" EXIT\necho \"$*\" >> '" + calls + "'\n" + body);
    ::chmod((dir / "podman").c_str(), mode);
}

const core::CapabilitySet base_capabilities = {core::Capability::Command, core::Capability::SourceFilesystem,
                                               core::Capability::VfsArtifacts};
const core::CapabilitySet container_capabilities = {core::Capability::Command, core::Capability::Containers,
                                                    core::Capability::RootlessPodman,
                                                    core::Capability::SourceFilesystem, core::Capability::VfsArtifacts};

}  // namespace

TEST(NodeCapabilities, PodmanAnswers) {
    struct Case {
        const char* what;
        std::string body;
        bool containers;
        int calls;
    };
    const std::vector<Case> cases = {
        {"rootless", "echo true\n", true, 1},
        {"white space around the answer", "printf ' \\t true\\r\\n\\302\\240\\n'\n", true, 1},
        {"true with a failing status", "echo true\nexit 1\n", false, 3},
        {"capital letters", "echo TRUE\n", false, 3},
        {"not rootless", "echo false\n", false, 3},
        {"answer on standard error only", "echo true >&2\n", false, 3},
        {"killed by a signal", "echo true\nkill -9 $$\n", false, 3},
        {"true on the third attempt",
         "n=0\nwhile read -r line; do n=$((n+1)); done < '$CALLS'\nif [ \"$n\" -ge 3 ]; then echo true; fi\n", true, 3},
    };
    for (const auto& c : cases) {
        testkit::TempDir dir;
        std::string body = c.body;
        if (auto at = body.find("$CALLS"); at != std::string::npos) body.replace(at, 6, (dir / "calls").string());
        write_podman(dir, body);
        const Probe probe = detect_with_path(dir);
        EXPECT_EQ(probe.calls, c.calls) << c.what;
        EXPECT_EQ(probe.arguments, "info --format {{.Host.Security.Rootless}}") << c.what;
        EXPECT_EQ(probe.result.capabilities, c.containers ? container_capabilities : base_capabilities) << c.what;
        EXPECT_EQ(probe.result.environment_backends,
                  c.containers ? core::EnvironmentBackendSet{core::EnvironmentBackend::Container}
                               : core::EnvironmentBackendSet{})
            << c.what;
        // Two pauses of 250 ms between three attempts, none after the last or after success.
        if (c.calls == 3) {
            EXPECT_GE(probe.elapsed.count(), 500) << c.what;
        }
        ASSERT_TRUE(probe.after_last_call) << c.what;
        EXPECT_LT(probe.after_last_call->count(), 250) << c.what;
    }
}

TEST(NodeCapabilities, MissingPodmanStopsAtOnce) {
    // Nothing runs here that could leave a mark, so only the clock tells one attempt from three:
    // three would hold two pauses of 250 ms. The shortest of three detections is the one a
    // moment of load on the machine slowed least.
    testkit::TempDir empty;
    auto shortest = std::chrono::milliseconds::max();
    for (int run = 0; run < 3; ++run) {
        const Probe probe = detect_with_path(empty);
        shortest = std::min(shortest, probe.elapsed);
        EXPECT_EQ(probe.result.capabilities, base_capabilities);
        EXPECT_TRUE(probe.result.environment_backends.empty());
    }
    EXPECT_LT(shortest.count(), 500);
}

TEST(NodeCapabilities, PodmanThatCannotStartIsRetried) {
    // Present but not executable: a start failure other than "not found".
    testkit::TempDir dir;
    write_podman(dir, "echo true\n", 0644);
    const Probe probe = detect_with_path(dir);
    EXPECT_EQ(probe.calls, 0);
    EXPECT_GE(probe.elapsed.count(), 500);
    EXPECT_EQ(probe.result.capabilities, base_capabilities);
}

TEST(NodeCapabilities, JsonForm) {
    testkit::TempDir empty;
    const Probe probe = detect_with_path(empty);
    EXPECT_EQ(core::to_compact_json(probe.result.to_json()),
              R"({"arch":"x86_64","capabilities":["Command","SourceFilesystem","VfsArtifacts"],)"
              R"("environment_backends":[],"os":"Linux","source_providers":["filesystem","git"]})");

    core::NodeCapabilities all;
    all.os = core::Os::other_named("Plan9");
    all.arch = "mips";
    // Inserted backwards: sets are written in declared order, not insertion or name order.
    for (int c = static_cast<int>(core::Capability::QuicDirect); c >= 0; --c)
        all.capabilities.insert(static_cast<core::Capability>(c));
    all.environment_backends = {core::EnvironmentBackend::WindowsCommandDev, core::EnvironmentBackend::NixFlake,
                                core::EnvironmentBackend::Container};
    all.source_providers = {"git", "b", "B"};
    EXPECT_EQ(core::to_compact_json(all.to_json()),
              R"({"arch":"mips","capabilities":["Command","Containers","RootlessPodman","SourceFilesystem",)"
              R"("SourceGit","HostFilesystem","Network","Secrets","InboundPorts","ArbitrarySyscalls",)"
              R"("VfsArtifacts","WindowsCommandDev","QuicDirect"],)"
              R"("environment_backends":["Container","NixFlake","WindowsCommandDev"],)"
              R"("os":{"Other":"Plan9"},"source_providers":["B","b","git"]})");
    EXPECT_EQ(core::to_compact_json(core::Os::of(core::OsKind::Windows).to_json()), R"("Windows")");
    EXPECT_EQ(core::to_compact_json(core::Os::of(core::OsKind::Macos).to_json()), R"("Macos")");
}
