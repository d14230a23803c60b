// Project discovery over a generated project of about 2,000 source files and 40 MB, beside
// SHA-256 of the same bytes. Goal: discovery takes at most three times as long as the hashing,
// and its peak heap does not grow with the number of files beyond the model it returns.
//
// The heap is measured by counting operator new/delete in this program.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "core/digest.hpp"
#include "core/project.hpp"

namespace fs = std::filesystem;
using namespace brindlemoor;

// ---- heap accounting -------------------------------------------------------------------

namespace {
std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};

void note_alloc(size_t size) {
    size_t live = g_live.fetch_add(size) + size;
    size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
}
}  // namespace

// Each block carries its size in a 16-byte header so that delete can subtract it.
void* operator new(size_t size) {
    void* block = std::malloc(size + 16);
    if (!block) throw std::bad_alloc();
    *static_cast<size_t*>(block) = size;
    note_alloc(size);
    return static_cast<char*>(block) + 16;
}
void operator delete(void* pointer) noexcept {
    if (!pointer) return;
    void* block = static_cast<char*>(pointer) - 16;
    g_live.fetch_sub(*static_cast<size_t*>(block));
    std::free(block);
}
void operator delete(void* pointer, size_t) noexcept { operator delete(pointer); }
void* operator new[](size_t size) { return operator new(size); }
void operator delete[](void* pointer) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, size_t) noexcept { operator delete(pointer); }

namespace {

// ---- the generated project -------------------------------------------------------------

constexpr int kFiles = 2000;
constexpr size_t kFileBytes = 20 * 1024;

// Deterministic text so that every run measures the same bytes.
struct Rng {
    uint64_t state;
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
};

std::string chunk(int file, int index, Rng& rng) {
    const std::string n = std::to_string(file) + "_" + std::to_string(index);
    switch (rng.below(6)) {
    case 0:
        return "/// A record of the pipeline, number " + n + ".\n"
               "#[derive(Debug, Clone, PartialEq, serde::Serialize)]\n"
               "pub struct Record" + n + "<'a, T: Clone + Send, const N: usize> where T: Default {\n"
                   "    pub name: &'a str,\n    values: [T; N],\n    pub(crate) tags: Vec<Option<Box<dyn Fn(&T) -> "
                   "bool>>>,\n}\n\n";
    case 1:
        return "impl<'a, T: Clone + Send + Default, const N: usize> Record" + n + "<'a, T, N> {\n"
               "    pub fn new(name: &'a str) -> Self {\n"
               "        Self { name, values: [(); N].map(|_| T::default()), tags: Vec::new() }\n    }\n\n"
               "    /* block comment /* nested */ still a comment */\n"
               "    pub async fn count(&self) -> usize {\n"
               "        let Some(first) = self.tags.first() else { return 0 };\n"
               "        self.values.iter().filter(|v| first.as_ref().map_or(true, |f| f(v))).count()\n    }\n}\n\n";
    case 2:
        return "#[brindlemoor::task]\n"
               "pub fn step_" + n + "(input: &[u8]) -> Result<Vec<u8>, String> {\n"
               "    let text = r#\"raw \"text\" with # marks\"#;\n"
               "    let bytes = b\"byte\\x20string\";\n"
               "    let ch = '\\u{1F600}';\n"
               "    match input.len() {\n"
               "        0 => Err(format!(\"empty input in {} ({})\", text, ch)),\n"
               "        n if n > 1_000_000usize => Err(String::from(\"too large\")),\n"
                   "        _ => Ok(input.iter().chain(bytes.iter()).map(|b| b.wrapping_add(1)).collect()),\n    "
                   "}\n}\n\n";
    case 3:
        return "pub enum State" + n + " {\n    Idle,\n    Running { since: u64, label: String },\n"
               "    Done(Result<u32, Box<dyn std::error::Error + Send + Sync>>),\n}\n\n"
               "pub trait Visit" + n + " {\n    type Out;\n    fn visit(&mut self, state: &State" + n +
               ") -> Self::Out;\n    fn name(&self) -> &'static str { \"visitor\" }\n}\n\n";
    case 4:
        return "mod inner_" + n + " {\n    use super::*;\n\n"
               "    pub(super) const LIMIT: u64 = 0xFFFF_FFFF;\n"
               "    pub static GREETING: &str = \"hello, world\\n\";\n\n"
               "    #[inline]\n    pub fn mix(a: u64, b: u64) -> u64 {\n"
               "        (a.rotate_left(7) ^ b).wrapping_mul(0x9E37_79B9_7F4A_7C15) % LIMIT\n    }\n}\n\n";
    default:
        return "macro_rules! repeat_" + n + " {\n    ($e:expr, $n:literal) => {{ let mut v = Vec::new(); "
               "for _ in 0..$n { v.push($e); } v }};\n}\n\n"
               "pub type Table" + n + " = std::collections::HashMap<String, Vec<(u32, f64)>>;\n\n"
               "// A line comment with fn words inside: fn not_really() {}\n\n";
    }
}

std::string file_text(int file) {
    Rng rng{0x9E3779B97F4A7C15ULL ^ static_cast<uint64_t>(file + 1) * 0x2545F4914F6CDD1DULL};
    std::string text = "//! Generated module " + std::to_string(file) + ".\n#![allow(dead_code)]\n\nuse std::fmt;\n\n";
    if (file % 10 == 0)
        text += "#[brindlemoor::main(name = \"entry_" + std::to_string(file) + "\")]\npub fn entry_main() {}\n\n";
    for (int index = 0; text.size() < kFileBytes; ++index) text += chunk(file, index, rng);
    return text;
}

struct Project {
    fs::path root;
    std::vector<fs::path> files;
    size_t bytes = 0;
};

// root/src/dNN/fNNNN.rs, twenty directories.
Project generate(const fs::path& root, int files) {
    Project project{root, {}, 0};
    for (int file = 0; file < files; ++file) {
        fs::path path = root / "src" / ("d" + std::to_string(file % 20)) / ("f" + std::to_string(file) + ".rs");
        fs::create_directories(path.parent_path());
        std::string text = file_text(file);
        std::ofstream(path, std::ios::binary) << text;
        project.files.push_back(path);
        project.bytes += text.size();
    }
    return project;
}

fs::path g_base;
std::map<int, Project> g_projects;

const Project& project_of(int files) {
    auto found = g_projects.find(files);
    if (found == g_projects.end())
        found = g_projects.emplace(files, generate(g_base / ("p" + std::to_string(files)), files)).first;
    return found->second;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- benchmarks ------------------------------------------------------------------------

void BM_Discovery(benchmark::State& state) {
    const Project& project = project_of(static_cast<int>(state.range(0)));
    size_t peak_growth = 0;
    size_t entrypoints = 0;
    for (auto _ : state) {
        size_t before = g_live.load();
        g_peak.store(before);
        core::ProjectModel model = core::ProjectModel::discover_without_config(project.root);
        peak_growth = std::max(peak_growth, g_peak.load() - before);
        entrypoints = model.entrypoints.size();
        benchmark::DoNotOptimize(model);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * project.bytes));
    state.counters["files"] = static_cast<double>(project.files.size());
    state.counters["entrypoints"] = static_cast<double>(entrypoints);
    state.counters["peak_heap_kib"] = static_cast<double>(peak_growth) / 1024.0;
}

// The peer: SHA-256 of every file's bytes, already in memory.
void BM_Sha256(benchmark::State& state) {
    const Project& project = project_of(static_cast<int>(state.range(0)));
    std::vector<std::string> contents;
    for (const auto& path : project.files) contents.push_back(read_all(path));
    for (auto _ : state) {
        for (const auto& text : contents) benchmark::DoNotOptimize(core::Digest::sha256(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * project.bytes));
}

BENCHMARK(BM_Discovery)->Arg(kFiles / 2)->Arg(kFiles)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Sha256)->Arg(kFiles)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps the figures the summary needs.
class Recorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, benchmark::BenchmarkReporter::Run> runs;
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const auto& run : reports) runs.emplace(run.benchmark_name(), run);
        ConsoleReporter::ReportRuns(reports);
    }
    // The run whose name is `prefix` or begins with it and a slash (options follow the arguments).
    const Run* find(const std::string& prefix) const {
        for (const auto& [name, run] : runs)
            if (name == prefix || name.rfind(prefix + "/", 0) == 0) return &run;
        return nullptr;
    }
};

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/bm-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    g_base = pattern;
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    const Recorder::Run* full = recorder.find("BM_Discovery/" + std::to_string(kFiles));
    const Recorder::Run* half = recorder.find("BM_Discovery/" + std::to_string(kFiles / 2));
    const Recorder::Run* hash = recorder.find("BM_Sha256/" + std::to_string(kFiles));
    int status = 0;
    if (full && hash) {
        double discovery_ms = full->GetAdjustedRealTime();
        double hash_ms = hash->GetAdjustedRealTime();
        double ratio = discovery_ms / hash_ms;
        const Project& project = project_of(kFiles);
        std::printf("\ndiscovery of %zu files, %.1f MB: %.2f ms; sha256 of the same bytes: %.2f ms; "
                    "ratio %.2f (goal <= 3.00: %s)\n",
                    project.files.size(), static_cast<double>(project.bytes) / 1e6, discovery_ms, hash_ms, ratio,
                    ratio <= 3.0 ? "met" : "missed");
        if (half)
            std::printf("peak heap during discovery: %.0f KiB for %d files, %.0f KiB for %d files\n",
                        static_cast<double>(half->counters.at("peak_heap_kib")), kFiles / 2,
                        static_cast<double>(full->counters.at("peak_heap_kib")), kFiles);
        if (ratio > 3.0 && std::getenv("BRINDLEMOOR_BENCH_STRICT")) status = 1;
    }
    std::error_code ignored;
    fs::remove_all(g_base, ignored);
    return status;
}
