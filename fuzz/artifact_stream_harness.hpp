#pragma once
// One run of the artifact stream receiver over replies taken from fuzz input, and the checks
// that must hold whatever the replies are. Shared by the fuzz target and the test that
// replays its corpus and crashers.
//
// Input: two bytes of published size and two of byte limit (little-endian), then one reply
// per line. A line that is not JSON, or the end of the input, fails the request as a broken
// transport would.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "core/artifact_stream.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"

namespace artifact_stream_harness {

namespace fs = std::filesystem;
using brindlemoor::core::Json;

inline std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

inline std::uintmax_t size_of(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
}

// Runs the input in `dir` (which must be empty) and empties it again. Returns what went
// wrong, or the empty text.
inline std::string run(std::string_view data, const fs::path& dir) {
    namespace core = brindlemoor::core;
    if (data.size() < 4) return {};
    const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])); };
    const std::uint64_t published_size = byte(0) | (byte(1) << 8);
    const std::uint64_t max_bytes = byte(2) | (byte(3) << 8);
    std::string_view rest = data.substr(4);

    const fs::path destination = dir / "artifact.bin";
    std::string fault;
    auto check = [&](bool ok, const char* what) {
        if (!ok && fault.empty()) fault = what;
    };
    {
        core::AtomicFile file(destination, 0600, ".brindlemoor-download-");
        const std::string temp_name = file.temporary_path().filename().string();
        // Nothing but the temporary file may appear while the stream runs.
        auto only_the_temporary_file = [&] {
            const auto names = entries(dir);
            check(names.size() == 1 && names[0] == temp_name, "a file other than the temporary file appeared");
        };
        core::ArtifactStreamPacing pacing;
        auto clock = std::chrono::steady_clock::time_point{};
        pacing.now = [&] { return clock; };
        pacing.pause = [&](std::chrono::milliseconds d) { clock += d; };
        auto next_reply = [&]() -> Json {
            only_the_temporary_file();
            if (rest.empty()) throw core::Error("coordinator closed the local control session without a response");
            const auto newline = rest.find('\n');
            const std::string_view line = rest.substr(0, newline);
            rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
            return core::parse_json(line);
        };
        try {
            const core::ArtifactStreamEnd end =
                core::receive_artifact_stream(next_reply, file, published_size, max_bytes, pacing);
            only_the_temporary_file();
            check(end.bytes_received <= published_size && end.bytes_received <= max_bytes, "more bytes than allowed");
            check(size_of(file.temporary_path()) == end.bytes_received, "the file does not hold the bytes counted");
            if (end.reached_end() && end.bytes_received == published_size) {
                file.publish(core::Publish::NoReplace);
                const auto names = entries(dir);
                check(names.size() == 1 && names[0] == "artifact.bin", "the published file is not alone");
                check(size_of(destination) == published_size, "the published file has the wrong size");
            }
        } catch (const core::Error&) {
        }
    }
    // Whatever happened, the temporary file is gone once its owner is.
    for (const auto& name : entries(dir)) {
        if (name != "artifact.bin") check(false, "the temporary file was left behind");
        fs::remove(dir / name);
    }
    return fault;
}

}  // namespace artifact_stream_harness
