// bench_alternate - times whole commands in turn, so that a machine whose load drifts weighs on
// every row alike: each round runs every row once (A B C A B C ...), and the figures are the
// minimum and the median over the rounds, with each row's ratio to the first row (the peer).
//
//   bench_alternate [--runs N] [--warmup N] --row LABEL [--goal RATIO] CMD ARGS... [--then CMD ARGS...]
//                   --row LABEL ...
//
// A row is one command, or several run one after the other (--then) and timed together. Standard
// input, output and error are the null device; a command that fails ends the benchmark.
// The goal, when given, is met when the row's median ratio is at most RATIO.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "figures.hpp"

extern char** environ;

namespace {

struct Row {
    std::string label;
    double goal = 0;  // 0: none
    std::vector<std::vector<std::string>> commands;
    std::vector<double> times;  // seconds, one per round
};

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr,
                 "bench_alternate: %s\nusage: bench_alternate [--runs N] [--warmup N] --row LABEL [--goal RATIO] "
                 "CMD ARGS... [--then CMD ARGS...] ...\n",
                 why.c_str());
    std::exit(2);
}

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void run_command(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "bench_alternate: cannot start %s: %s\n", argv[0], std::strerror(rc));
        std::exit(1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("bench_alternate: waitpid");
            std::exit(1);
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string text;
        for (const auto& arg : command) text += (text.empty() ? "" : " ") + arg;
        std::fprintf(stderr, "bench_alternate: command failed (status %d): %s\n", status, text.c_str());
        std::exit(1);
    }
}

double time_row(const Row& row) {
    double start = now();
    for (const auto& command : row.commands) run_command(command);
    return now() - start;
}

long number(const char* text, const char* what) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0) usage(std::string("bad ") + what + ": " + text);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    long runs = 30, warmup = 3;
    std::vector<Row> rows;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc && rows.empty()) {
            runs = number(argv[++i], "run count");
        } else if (arg == "--warmup" && i + 1 < argc && rows.empty()) {
            warmup = number(argv[++i], "warm-up count");
        } else if (arg == "--row" && i + 1 < argc) {
            rows.push_back(Row{argv[++i], 0, {{}}, {}});
            if (i + 2 < argc && std::string(argv[i + 1]) == "--goal") {
                rows.back().goal = std::strtod(argv[i + 2], nullptr);
                i += 2;
            }
        } else if (arg == "--then" && !rows.empty()) {
            rows.back().commands.emplace_back();
        } else if (!rows.empty()) {
            rows.back().commands.back().push_back(arg);
        } else {
            usage("unexpected argument " + arg);
        }
    }
    if (rows.size() < 2) usage("at least two rows are needed: the peer and one to compare");
    for (const auto& row : rows)
        for (const auto& command : row.commands)
            if (command.empty()) usage("row `" + row.label + "` has an empty command");
    if (runs < 1) usage("at least one run is needed");

    const std::string load_before = bench::load_average();
    for (long round = 0; round < warmup; ++round)
        for (const auto& row : rows) time_row(row);
    for (long round = 0; round < runs; ++round)
        for (auto& row : rows) row.times.push_back(time_row(row));

    size_t width = 8;
    for (const auto& row : rows) width = std::max(width, row.label.size());
    std::printf("%-*s %10s %12s %10s %13s\n", static_cast<int>(width), "command", "min (ms)", "median (ms)",
                "ratio min", "ratio median");
    const double peer_min = bench::min_of(rows[0].times), peer_median = bench::median_of(rows[0].times);
    int status = 0;
    for (const auto& row : rows) {
        double lo = bench::min_of(row.times), mid = bench::median_of(row.times);
        std::printf("%-*s %10.3f %12.3f %10.2f %13.2f", static_cast<int>(width), row.label.c_str(), lo * 1e3, mid * 1e3,
                    lo / peer_min, mid / peer_median);
        if (row.goal > 0) {
            bool met = mid / peer_median <= row.goal;
            std::printf("   goal <= %.2f: %s", row.goal, met ? "met" : "missed");
            if (!met && std::getenv("BRINDLEMOOR_BENCH_STRICT")) status = 1;
        }
        std::printf("\n");
    }
    std::printf("%ld rounds in turn after %ld warm-up; load average %s before, %s after\n", runs, warmup,
                load_before.c_str(), bench::load_average().c_str());
    return status;
}
