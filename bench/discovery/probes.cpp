// Debug probe discovery over one generated source file of 50,000 task functions, beside a
// plain read and SHA-256 of the same file. Once each probe searched the list of "fn " lines
// from its start, which made such a file take seconds; the two now grow alike with the file.
//
// The two run in turn (A B A B ...); the figures are the minimum and the median of each, and
// the ratio is that of the medians.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bundle.hpp"
#include "core/digest.hpp"
#include "core/files.hpp"

namespace fs = std::filesystem;
using namespace brindlemoor;

namespace {

constexpr int kTasks = 50000;
constexpr int kRounds = 9;

std::string source_text() {
    std::string text = "//! Generated tasks.\n\nuse std::collections::HashMap;\n\n";
    for (int i = 0; i < kTasks; ++i) {
        const std::string n = std::to_string(i);
        text += "/// Step " + n + " of the pipeline.\n#[brindlemoor::task]\npub fn step_" + n +
                "(input: &[u8]) -> Vec<u8> {\n    input.iter().map(|b| b.wrapping_add(" + std::to_string(i % 251) +
                ")).collect()\n}\n\n";
    }
    return text;
}

double milliseconds_of(const auto& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Figures {
    double min;
    double median;
};

Figures figures_of(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2]};
}

}  // namespace

int main() {
    char pattern[] = "/tmp/bm-probe-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path file = fs::path(pattern) / "lib.rs";
    const std::string text = source_text();
    core::write_file_atomically(file, text, 0644, core::Publish::Replace);

    std::vector<double> probe_times, hash_times;
    size_t probes = 0;
    for (int round = 0; round < kRounds; ++round) {
        probe_times.push_back(milliseconds_of(
            [&] { probes = core::discover_source_debug_probes("src/lib.rs", core::read_file(file)).size(); }));
        hash_times.push_back(milliseconds_of([&] {
            const core::Digest digest = core::Digest::sha256(core::read_file(file));
            if (digest.text().empty()) std::abort();
        }));
    }
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    if (probes != static_cast<size_t>(kTasks)) {
        std::fprintf(stderr, "found %zu probes, expected %d\n", probes, kTasks);
        return 1;
    }

    const Figures probe = figures_of(probe_times);
    const Figures hash = figures_of(hash_times);
    std::printf("probe discovery of %d tasks in one file (%.1f MB): min %.2f ms, median %.2f ms\n", kTasks,
                static_cast<double>(text.size()) / 1e6, probe.min, probe.median);
    std::printf("read and sha256 of the same file: min %.2f ms, median %.2f ms\n", hash.min, hash.median);
    std::printf("ratio of the medians %.2f (%d rounds each, in turn)\n", probe.median / hash.median, kRounds);
    return 0;
}
