// The artifact stream receiver: which reply ends the stream and how, what reaches the file,
// the pacing of replies without bytes, and the failures that stop the download outright.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fuzz/artifact_stream_harness.hpp"
#include "core/artifact_stream.hpp"
#include "core/base64.hpp"
#include "core/digest.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using core::Json;
namespace fs = std::filesystem;

namespace {

// The reply type shared by stream pieces and waiting replies; the checks expect reached_end() to
// be true exactly when the final reply carries this type.
constexpr const char* kStream = "artifact_download_stream";

// Builds a reply that carries bytes: the base64 of bytes placed at offset, where eof says whether
// this piece is meant to close the stream.
Json piece(std::uint64_t offset, const std::string& bytes, bool eof) {
    return Json{{"type", kStream},
                {"content_bytes_available", true},
                {"content_offset", offset},
                {"content_base64", core::base64_encode(bytes)},
                {"content_eof", eof}};
}

// Builds a reply with no bytes; extra is merged over it, so a case can add content_eof and show
// that it is ignored when no bytes are available.
Json waiting(Json extra = Json::object()) {
    Json reply{{"type", kStream}, {"content_bytes_available", false}};
    reply.update(extra);
    return reply;
}

// The error reply the receiver makes itself when it stops a stream, used as the expected final
// reply.
Json made_here(const std::string& message) { return Json{{"message", message}, {"type", "error"}}; }

// A run over scripted replies with a clock that moves only when the receiver pauses.
struct StreamRun {
    // Scripted replies, handed out in order, one for each request.
    std::vector<Json> replies;
    // Published size passed to the receiver; limit is the second cap that the overflow message
    // calls the CLI limit.
    std::uint64_t size = 0;
    std::uint64_t limit = 1024;
    bool repeat_last = false;  // the last reply answers every further request

    // Counts requests, including one that throws, so a case can check that no request follows the
    // reply that ended the stream.
    std::size_t asked = 0;
    // Every pause the receiver asked for, in order.
    std::vector<std::chrono::milliseconds> pauses{};
    std::string written{};  // the temporary file's bytes when the stream ended

    // Runs receive_artifact_stream into a fresh AtomicFile in dir and, on return, records the
    // bytes in its temporary path; the file is never committed, so only the temporary holds what
    // was written.
    core::ArtifactStreamEnd go(const fs::path& dir) {
        core::AtomicFile file(dir / "out.bin", 0600, ".brindlemoor-download-");
        core::ArtifactStreamPacing pacing;
        // The fake clock starts at steady_clock's epoch and moves only by the durations passed to
        // pause, so timeouts count pauses rather than wall time: 4800 pauses of 25 ms advance it
        // by 120 s.
        auto clock = std::chrono::steady_clock::time_point{};
        pacing.now = [&] { return clock; };
        pacing.pause = [&](std::chrono::milliseconds d) {
            pauses.push_back(d);
            clock += d;
        };
        // Returns replies[asked] and advances asked; past the script it repeats the last reply
        // when repeat_last is set, and otherwise throws, which the failure test uses to show a
        // request's exception propagates.
        auto next = [&]() -> Json {
            const std::size_t i = asked++;
            if (i < replies.size()) return replies[i];
            if (repeat_last && !replies.empty()) return replies.back();
            throw core::Error("no more replies");
        };
        auto end = core::receive_artifact_stream(next, file, size, limit, pacing);
        // Read while file is still in scope; the failure test shows no temporary file remains once
        // a failure leaves the receiver.
        written = testkit::read_file(file.temporary_path());
        return end;
    }
};

}  // namespace

// A published size of 0 still gives 1 byte; otherwise the chunk is the size capped at 262144, so
// 262145 gives 262144.
TEST(ArtifactStream, ChunkSizeFollowsThePublishedSizeOnly) {
    EXPECT_EQ(core::artifact_stream_chunk_bytes(0), 1u);
    EXPECT_EQ(core::artifact_stream_chunk_bytes(5), 5u);
    EXPECT_EQ(core::artifact_stream_chunk_bytes(262144), 262144u);
    EXPECT_EQ(core::artifact_stream_chunk_bytes(262145), 262144u);
}

// Each case gets its own directory; its final reply, file bytes, byte count, SHA-256 and pauses
// are checked together.
TEST(ArtifactStream, EndsWithTheReplyThatClosesOrBreaksIt) {
    struct Case {
        std::string name;
        StreamRun run;
        Json final_reply;     // expected; null means "the last scripted reply"
        std::string written;  // what the file holds when the stream ends
        std::size_t pauses = 0;
    };
    // A reply of another type is returned unchanged as the final reply, and reached_end() is false
    // for it.
    const Json other{{"type", "artifact_download_paused"}, {"message", "node went away"}};
    std::vector<Case> cases = {
        {"pieces back to back", {{piece(0, "hello ", false), piece(6, "world", true)}, 11}, nullptr, "hello world"},
        {"waits between replies without bytes, eof ignored there",
         {{waiting({{"content_eof", true}}), waiting(), piece(0, "abc", true)}, 3},
         nullptr,
         "abc",
         2},
        {"empty artifact", {{piece(0, "", true)}, 0}, nullptr, ""},
        {"an empty piece that does not end the stream waits",
         {{piece(0, "", false), piece(0, "ok", true)}, 2},
         nullptr,
         "ok",
         1},
        {"eof before the published size still ends the stream", {{piece(0, "ab", true)}, 5}, nullptr, "ab"},
        {"offset ahead of the bytes received",
         {{piece(0, "ab", false), piece(3, "cd", true)}, 4},
         made_here("artifact reverse stream returned offset 3, expected 2"),
         "ab"},
        {"offset missing counts as the largest offset",
         {{[] {
              // With content_offset removed, the offset is read as the largest 64-bit value, which
              // never matches the expected 0, so nothing is written.
              Json r = piece(0, "ab", true);
              r.erase("content_offset");
              return r;
          }()},
          2},
         made_here("artifact reverse stream returned offset 18446744073709551615, expected 0"),
         ""},
        {"offset written as a float is no offset",
         {{[] {
              // A float 0.0 is rejected the same way as a missing offset, not read as zero.
              Json r = piece(0, "ab", true);
              r["content_offset"] = 0.0;
              return r;
          }()},
          2},
         made_here("artifact reverse stream returned offset 18446744073709551615, expected 0"),
         ""},
        {"bytes announced without content",
         {{[] {
              // content_base64 that is not a string, while content_bytes_available is true, ends
              // the stream with an error reply instead of a throw.
              Json r = piece(0, "ab", true);
              r["content_base64"] = 7;
              return r;
          }()},
          2},
         made_here("artifact reverse stream marked bytes available without content"),
         ""},
        {"a piece one byte past the published size is not written",
         {{piece(0, "abc", false), piece(3, "de", true)}, 4},
         made_here("artifact reverse stream exceeded its published size or CLI limit"),
         "abc"},
        {"a piece past the byte limit is not written",
         {{piece(0, "abcd", true)}, 8, 3},
         made_here("artifact reverse stream exceeded its published size or CLI limit"),
         ""},
        {"a reply of another type", {{piece(0, "ab", false), other}, 4}, other, "ab"},
        {"a reply without a type",
         {{Json{{"content_bytes_available", true}}}, 4},
         Json{{"content_bytes_available", true}},
         ""},
        {"a type that differs in case",
         {{Json{{"type", "Artifact_Download_Stream"}}}, 4},
         Json{{"type", "Artifact_Download_Stream"}},
         ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        const auto end = c.run.go(dir.path());
        // A null final_reply means the last scripted reply; error replies have type "error", so
        // they count as not reaching the end.
        const Json expected = c.final_reply.is_null() ? c.run.replies.back() : c.final_reply;
        EXPECT_EQ(end.final_reply, expected);
        EXPECT_EQ(end.reached_end(), expected.value("type", "") == kStream);
        EXPECT_EQ(c.run.written, c.written);
        // Count and digest cover only what was written, e.g. "ab" in the offset-ahead case, where
        // the second piece is refused.
        EXPECT_EQ(end.bytes_received, c.written.size());
        EXPECT_EQ(end.sha256_hex, core::sha256_hex(c.written));
        EXPECT_EQ(c.run.pauses.size(), c.pauses);
        // Every pause lasts 25 ms; the second case's two waiting replies give exactly two.
        for (auto pause : c.run.pauses) EXPECT_EQ(pause, std::chrono::milliseconds(25));
        // Equal counts also show the script never ran out, which would have thrown instead of
        // returning.
        EXPECT_EQ(c.run.asked, c.run.replies.size()) << "no request after the stream ended";
    }
}

TEST(ArtifactStream, RepliesWithoutBytesEndTheStreamAfterTwoMinutes) {
    const Json timed_out = made_here("timed out waiting for the retaining node to reverse-stream artifact bytes");
    // The piece is answered without a pause, so in both runs the clock moves only across the
    // waiting replies.
    for (bool progress_first : {false, true}) {
        SCOPED_TRACE(progress_first ? "after progress" : "from the start");
        testkit::TempDir dir;
        StreamRun run;
        run.size = 4;
        if (progress_first) run.replies.push_back(piece(0, "ab", false));
        run.replies.push_back(waiting());
        run.repeat_last = true;
        const auto end = run.go(dir.path());
        EXPECT_EQ(end.final_reply, timed_out);
        // 120 s of 25 ms pauses, then the reply at the bound ends it without another pause.
        EXPECT_EQ(run.pauses.size(), 4800u);
        // 4800 waiting replies each followed by a pause, one more that finds the clock at the
        // bound, plus the piece request when there is one.
        EXPECT_EQ(run.asked, 4801u + (progress_first ? 1 : 0));
        EXPECT_EQ(run.written, progress_first ? "ab" : "");
    }
}

// These failures are thrown out of the receiver rather than returned as a final reply.
TEST(ArtifactStream, FailuresThatStopTheDownload) {
    struct Case {
        std::string name;
        StreamRun run;
        // The text of the failure chain that testkit::failure_chain returns.
        std::string chain;
    };
    std::vector<Case> cases = {
        {"content that is not base64",
         {{[] {
              Json r = piece(0, "abc", true);
              r["content_base64"] = "YW=j";
              return r;
          }()},
          3},
         "artifact download stream returned invalid base64 content: invalid character at offset 2"},
        {"base64 with a line break",
         {{[] {
              Json r = piece(0, "abc", true);
              r["content_base64"] = "YWJj\n";
              return r;
          }()},
          3},
         "artifact download stream returned invalid base64 content: length 5 is not a multiple of 4"},
        {"what the request itself throws", {{piece(0, "ab", false)}, 4}, "no more replies"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        EXPECT_EQ(testkit::failure_chain([&] { c.run.go(dir.path()); }), c.chain);
        // Whichever failure occurs, the directory ends empty.
        EXPECT_TRUE(fs::is_empty(dir.path())) << "the temporary file outlived the failure";
    }
}

TEST(ArtifactStream, AWriteFailureNamesTheDestination) {
    testkit::TempDir dir;
    std::string chain;
    {
        // Caps file size at 2 bytes for this scope, so writing the 4-byte piece fails with EFBIG.
        const testkit::FileSizeLimit small(2);
        // Unnamed, as the download's is: its temporary name never exists on disk.
        core::AtomicFile file(dir / "out.bin", 0600, ".brindlemoor-download-", core::Temporary::Unnamed);
        auto next = [] { return piece(0, "abcd", true); };
        // Size and limit are both 4, so the piece passes the size checks and only the write fails;
        // pacing is left at its default.
        chain = testkit::failure_chain([&] { core::receive_artifact_stream(next, file, 4, 4); });
    }
    // The message names the destination path, never the temporary name.
    EXPECT_EQ(chain,
              "write bounded artifact download: " + (dir / "out.bin").string() + ": " + core::os_error_text(EFBIG));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Every seed and every input the fuzzer ever stopped on: the checks of the harness hold.
TEST(ArtifactStreamFuzzInputs, ReplayWithoutFault) {
    testkit::TempDir dir;
    const auto inputs = testkit::fuzz_inputs("artifact_stream");
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.string());
        // Each input must give an empty string from the harness.
        EXPECT_EQ(artifact_stream_harness::run(testkit::read_file(input), dir.path()), "");
    }
    // At least 9 inputs must be found.
    EXPECT_GE(inputs.size(), 9u) << "the seed corpus is missing";
}
