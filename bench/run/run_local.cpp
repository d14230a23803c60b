// bench_run_local PROGRAM PROJECT SCRATCH RUNS
//
// Runs `PROGRAM run --local --project PROJECT` (A) and its peer `PROGRAM build --project
// PROJECT` (B) in turn, and `PROGRAM --version` (C) after each pair for the cost of starting the
// program at all, RUNS times each (A B C A B C ...), with the cargo wrapper of this folder
// first on PATH and the local stand-ins recording their milestones under SCRATCH. For every run
// it takes the wall time, the client's own CPU time (read from /proc while the finished client
// is still a zombie, so its children's time is not in it), the cargo calls' wall time and the
// stand-ins' milestones, and prints min and median of each figure beside the peer's.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "core/json.hpp"
#include "core/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace core = brindlemoor::core;

long long now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// Figures of one run, in milliseconds.
struct Sample {
    double wall = 0, client_cpu = 0, cargo = 0;
    double services_start = 0, build_and_launch = 0, run_itself = 0;  // A only
    double standin_work = 0;                                          // A only
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Nanoseconds the finished child spent on the CPU itself (first field of schedstat).
double cpu_ms_of_zombie(pid_t pid) {
    std::istringstream fields(read_text("/proc/" + std::to_string(pid) + "/schedstat"));
    long long on_cpu = 0;
    fields >> on_cpu;
    return static_cast<double>(on_cpu) / 1e6;
}

double cargo_ms(const fs::path& log) {
    std::istringstream lines(read_text(log));
    long long start = 0, end = 0;
    double total = 0;
    while (lines >> start >> end) total += static_cast<double>(end - start) / 1e6;
    return total;
}

// Milestones of the stand-ins by program name.
std::map<std::string, core::Json> milestones(const fs::path& records) {
    std::map<std::string, core::Json> out;
    for (const auto& entry : fs::directory_iterator(records)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".") || !name.ends_with(".json")) continue;
        const core::Json record = core::parse_json(read_text(entry.path()));
        out[record["program"].get<std::string>()] = record["milestones"];
    }
    return out;
}

Sample run_once(const std::vector<std::string>& argv, const fs::path& scratch, bool local) {
    const fs::path records = scratch / "records";
    const fs::path log = scratch / "cargo.log";
    fs::remove_all(records);
    fs::create_directories(records);
    fs::remove(log);

    core::SpawnOptions options;
    options.argv = argv;
    options.env_set = {{"BRINDLEMOOR_STANDIN_RECORD_DIR", records.string()}, {"BENCH_CARGO_LOG", log.string()}};
    options.stdin_mode = core::StdinMode::Null;
    options.stdout_mode = core::OutputMode::Null;
    options.stderr_mode = core::OutputMode::Inherit;
    const long long start = now_ns();
    const core::Child child = core::spawn_process(options);
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT);
    const long long end = now_ns();
    Sample sample;
    sample.client_cpu = cpu_ms_of_zombie(child.pid);
    const core::ExitStatus status = core::wait_process(child.pid);
    if (!status.success()) {
        std::fprintf(stderr, "bench_run_local: %s failed\n", argv[1].c_str());
        std::exit(1);
    }
    sample.wall = static_cast<double>(end - start) / 1e6;
    sample.cargo = cargo_ms(log);
    if (!local) return sample;

    const auto stages = milestones(records);
    const auto at = [&](const char* program, const char* milestone) {
        return stages.at(program).at(milestone).get<long long>();
    };
    const long long coordinator_ready = at("brindlemoor-coordinator", "ready");
    const long long node_started = at("brindlemoor-node", "started");
    sample.services_start = static_cast<double>(coordinator_ready - start) / 1e6;
    sample.build_and_launch = static_cast<double>(node_started - coordinator_ready) / 1e6;
    sample.run_itself = static_cast<double>(end - node_started) / 1e6;
    // What the stand-ins did themselves: the coordinator's start-up until its ready line and the
    // node's life until it sent the main's end.
    sample.standin_work = static_cast<double>(coordinator_ready - at("brindlemoor-coordinator", "started") +
                                              at("brindlemoor-node", "reporting") - node_started) /
                          1e6;
    return sample;
}

struct Stat {
    double min, median;
};

Stat stat(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median};
}

template <typename F>
Stat stat_of(const std::vector<Sample>& samples, F field) {
    std::vector<double> values;
    for (const auto& s : samples) values.push_back(field(s));
    return stat(values);
}

void row(const char* label, Stat a, const Stat* peer = nullptr) {
    std::printf("%-52s %10.2f %10.2f", label, a.min, a.median);
    if (peer) std::printf("   %6.2f", a.median / peer->median);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: bench_run_local PROGRAM PROJECT SCRATCH RUNS\n", stderr);
        return 2;
    }
    const std::string program = argv[1], project = argv[2];
    const fs::path scratch = argv[3];
    const int runs = std::max(1, std::atoi(argv[4]));
    const std::vector<std::string> run{program, "run", "--local", "--project", project, "--json"};
    const std::vector<std::string> build{program, "build", "--project", project, "--json"};
    const std::vector<std::string> version{program, "--version"};

    std::vector<Sample> a, b, c;
    for (int i = 0; i < runs; ++i) {
        a.push_back(run_once(run, scratch, true));
        b.push_back(run_once(build, scratch, false));
        c.push_back(run_once(version, scratch, false));
    }

    const auto wall = [](const Sample& s) { return s.wall; };
    const auto cpu = [](const Sample& s) { return s.client_cpu; };
    const auto cargo = [](const Sample& s) { return s.cargo; };
    const auto own_wall = [](const Sample& s) { return s.wall - s.cargo - s.standin_work; };
    const Stat b_wall = stat_of(b, wall), b_cpu = stat_of(b, cpu);

    std::printf("%d runs each, in turn; milliseconds%44s\n", runs, "");
    std::printf("%-52s %10s %10s   %6s\n", "", "min", "median", "ratio");
    row("B  brindlemoor build (cargo has nothing to do)", b_wall);
    row("     of which cargo", stat_of(b, cargo));
    row("     client CPU", b_cpu);
    row("A  brindlemoor run --local", stat_of(a, wall), &b_wall);
    row("     start of the local services", stat_of(a, [](const Sample& s) { return s.services_start; }));
    row("     build and launch", stat_of(a, [](const Sample& s) { return s.build_and_launch; }));
    row("       of which cargo", stat_of(a, cargo));
    row("     the run itself (node start to client exit)", stat_of(a, [](const Sample& s) { return s.run_itself; }));
    row("     stand-ins' own work", stat_of(a, [](const Sample& s) { return s.standin_work; }));
    const Stat a_cpu = stat_of(a, cpu);
    row("     client CPU", a_cpu, &b_cpu);
    row("     client wall outside cargo and the stand-ins", stat_of(a, own_wall));
    // Loading the program and its libraries costs the same in every command; on a loaded or
    // virtualised machine it is a large part of the figure above.
    const Stat c_cpu = stat_of(c, cpu);
    row("C  brindlemoor --version, client CPU (start-up alone)", c_cpu);
    std::printf("client's own share of A (CPU, median): %.2f ms, %.2f ms beyond start-up (goal: under 50 ms)\n",
                a_cpu.median, a_cpu.median - c_cpu.median);
    return 0;
}
