// Redaction over 10 MB of generated task output, once without any marker and once with a
// secret-bearing line every eight lines, beside the least pass any redaction must make: an
// ASCII-lowercased copy of the same bytes. The two run in turn (A B A B); each figure is the
// minimum and the median of the rounds. Goal: at least 200 MB/s, and linear in the input (the
// 10 MB text takes about twice as long as its first 5 MB).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <string>
#include <vector>

#include "core/redaction.hpp"
#include "core/text.hpp"

using namespace brindlemoor;

namespace {

constexpr std::size_t kBytes = 10 * 1000 * 1000;
constexpr int kRounds = 9;

struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

std::string plain_line(Rng& rng) {
    const std::string n = std::to_string(rng.below(100000));
    switch (rng.below(5)) {
        case 0:
            return "2025-03-14T09:26:53.589Z INFO worker-" + std::to_string(rng.below(16)) + " processed batch " + n +
                   " in " + std::to_string(rng.below(900)) + " ms (rows=1024, path=/var/data/part-" + n + ".parquet)\n";
        case 1:
            return "{\"level\":\"debug\",\"msg\":\"cache hit\",\"key\":\"user:" + n + "\",\"elapsed_us\":" + n + "}\n";
        case 2: return "    at pipeline::stage::run (src/stage.rs:" + n + ":17) <- scheduler::tick\n";
        case 3:
            return "WARN \xc3\xbc"
                   "berpr\xc3\xbc"
                   "fung von Datei " +
                   n + " \xe6\x97\xa5\xe6\x9c\xac: retry 2/5, backoff=250ms\n";
        default: return "progress: " + n + "/100000 items; queue depth " + std::to_string(rng.below(64)) + "; ok\n";
    }
}

std::string secret_line(Rng& rng) {
    const std::string n = std::to_string(rng.below(100000));
    switch (rng.below(6)) {
        case 0: return "request headers: Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOi" + n + ".c2lnbmF0dXJl\n";
        case 1: return "GET /callback?access_token=at-" + n + "&state=xyz&id_token=it-" + n + " 200\n";
        case 2: return "connecting with user=app password=hunter" + n + " host=db.internal\n";
        case 3: return "config loaded: api_key:k-" + n + ", region=eu-west-1\n";
        case 4: return "export TOKEN=tok_" + n + "; export SECRET='s3cr3t-" + n + "'\n";
        default: return "retrying with refresh_token=rt-" + n + " (attempt 2)\n";
    }
}

std::string task_output(std::size_t bytes, bool with_markers) {
    Rng rng{0x9e3779b97f4a7c15ULL};
    std::string text;
    text.reserve(bytes + 256);
    for (unsigned line = 0; text.size() < bytes; ++line)
        text += with_markers && line % 8 == 7 ? secret_line(rng) : plain_line(rng);
    text.resize(bytes);
    return text;
}

double seconds(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Figures {
    double min = 0, median = 0;
};

Figures figures(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples.front(), samples[samples.size() / 2]};
}

struct Result {
    Figures redaction, peer;
    std::size_t replaced = 0;
};

// Rounds of the peer then the redaction, in turn.
Result measure(const std::string& text) {
    std::vector<double> redaction, peer;
    std::size_t replaced = 0;
    volatile std::size_t sink = 0;
    for (int round = 0; round < kRounds; ++round) {
        peer.push_back(seconds([&] { sink = sink + core::ascii_lowercase(text).size(); }));
        redaction.push_back(seconds([&] {
            const core::RedactedText out = core::redact_secret_like_text(text);
            sink = sink + out.text.size();
            if (round == 0) {
                for (std::size_t at = out.text.find(core::kRedactedValue); at != std::string::npos;
                     at = out.text.find(core::kRedactedValue, at + 1))
                    ++replaced;
            }
        }));
    }
    return {figures(redaction), figures(peer), replaced};
}

double mb_per_s(std::size_t bytes, double s) { return static_cast<double>(bytes) / 1e6 / s; }

void print_row(const char* input, const char* pass, const Figures& f, std::size_t bytes) {
    std::printf("%-24s %-18s %10.2f %10.2f %12.0f\n", input, pass, f.min * 1e3, f.median * 1e3,
                mb_per_s(bytes, f.median));
}

}  // namespace

int main() {
    // Freed blocks stay with the program: on a busy machine the page faults of fresh 10 MB
    // blocks cost more than either pass and would swamp both figures.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    std::printf("%-24s %-18s %10s %10s %12s\n", "input", "pass", "min (ms)", "med (ms)", "MB/s (med)");
    bool met = true;
    for (const bool with_markers : {false, true}) {
        const std::string full = task_output(kBytes, with_markers);
        const std::string half = full.substr(0, kBytes / 2);
        const Result whole = measure(full);
        const Result part = measure(half);
        const char* name = with_markers ? "10 MB with markers" : "10 MB without markers";
        print_row(name, "redaction", whole.redaction, full.size());
        print_row("", "lowercased copy", whole.peer, full.size());
        std::printf("%-24s %-18s %10.2f %10.2f\n", "", "ratio", whole.redaction.min / whole.peer.min,
                    whole.redaction.median / whole.peer.median);
        print_row("  its first 5 MB", "redaction", part.redaction, half.size());
        const double growth = whole.redaction.median / part.redaction.median;
        std::printf("  %zu values replaced; 10 MB takes %.2f times as long as 5 MB (linear: 2)\n\n", whole.replaced,
                    growth);
        met = met && mb_per_s(full.size(), whole.redaction.median) >= 200.0 && growth < 2.5;
    }
    std::printf("goal (at least 200 MB/s, linear in the input): %s\n", met ? "met" : "missed");
    return !met && std::getenv("BRINDLEMOOR_BENCH_STRICT") ? 1 : 0;
}
