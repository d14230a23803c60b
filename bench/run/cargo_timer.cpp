// Installed as `cargo` first on PATH: runs the real cargo (BENCH_REAL_CARGO) with the same
// arguments and streams, appends "<start> <end>" in monotonic nanoseconds to BENCH_CARGO_LOG,
// and exits with cargo's status.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/process.hpp"

namespace {

long long now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    const char* real = std::getenv("BENCH_REAL_CARGO");
    const char* log = std::getenv("BENCH_CARGO_LOG");
    if (!real || !log) {
        std::fputs("bench_cargo_timer: BENCH_REAL_CARGO and BENCH_CARGO_LOG must be set\n", stderr);
        return 2;
    }
    namespace core = brindlemoor::core;
    core::SpawnOptions options;
    options.argv = {real};
    for (int i = 1; i < argc; ++i) options.argv.emplace_back(argv[i]);
    options.stdin_mode = core::StdinMode::Inherit;
    options.stdout_mode = core::OutputMode::Inherit;
    options.stderr_mode = core::OutputMode::Inherit;
    const long long start = now_ns();
    const auto result = core::run_process(options);
    const long long end = now_ns();
    if (FILE* out = std::fopen(log, "a")) {
        std::fprintf(out, "%lld %lld\n", start, end);
        std::fclose(out);
    }
    return result.status.exited ? result.status.code : 1;
}
