// Project discovery beside its peer, reading and SHA-256 hashing the same files (one process,
// the same reading strategy: the same walk, one reused buffer), over a generated project of
// about 2,000 source files and 40 MB and over a tree of real crates (the Rust sources Debian
// installs under /usr/share/cargo/registry, `scripts/install-deps bench`). The two run in turn
// (A B A B ...); the figures are the minimum and the median over the rounds. Goal: discovery at
// most 1.5 times its peer on both trees, and its peak heap does not grow with the number of
// files beyond the model it returns.
//
// The heap is measured by counting operator new/delete in this program.
//
//   bench_discovery [--rounds N] [--crates DIR]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "../alternate/figures.hpp"

#include "core/digest.hpp"
#include "core/files.hpp"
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
            return "/// A record of the pipeline, number " + n +
                   ".\n"
                   "#[derive(Debug, Clone, PartialEq, serde::Serialize)]\n"
                   "pub struct Record" +
                   n +
                   "<'a, T: Clone + Send, const N: usize> where T: Default {\n"
                   "    pub name: &'a str,\n    values: [T; N],\n    pub(crate) tags: Vec<Option<Box<dyn Fn(&T) -> "
                   "bool>>>,\n}\n\n";
        case 1:
            return "impl<'a, T: Clone + Send + Default, const N: usize> Record" + n +
                   "<'a, T, N> {\n"
                   "    pub fn new(name: &'a str) -> Self {\n"
                   "        Self { name, values: [(); N].map(|_| T::default()), tags: Vec::new() }\n    }\n\n"
                   "    /* block comment /* nested */ still a comment */\n"
                   "    pub async fn count(&self) -> usize {\n"
                   "        let Some(first) = self.tags.first() else { return 0 };\n"
                   "        self.values.iter().filter(|v| first.as_ref().map_or(true, |f| f(v))).count()\n    }\n}\n\n";
        case 2:
            return "#[brindlemoor::task]\n"
                   "pub fn step_" +
                   n +
                   "(input: &[u8]) -> Result<Vec<u8>, String> {\n"
                   "    let text = r#\"raw \"text\" with # marks\"#;\n"
                   "    let bytes = b\"byte\\x20string\";\n"
                   "    let ch = '\\u{1F600}';\n"
                   "    match input.len() {\n"
                   "        0 => Err(format!(\"empty input in {} ({})\", text, ch)),\n"
                   "        n if n > 1_000_000usize => Err(String::from(\"too large\")),\n"
                   "        _ => Ok(input.iter().chain(bytes.iter()).map(|b| b.wrapping_add(1)).collect()),\n    "
                   "}\n}\n\n";
        case 3:
            return "pub enum State" + n +
                   " {\n    Idle,\n    Running { since: u64, label: String },\n"
                   "    Done(Result<u32, Box<dyn std::error::Error + Send + Sync>>),\n}\n\n"
                   "pub trait Visit" +
                   n + " {\n    type Out;\n    fn visit(&mut self, state: &State" + n +
                   ") -> Self::Out;\n    fn name(&self) -> &'static str { \"visitor\" }\n}\n\n";
        case 4:
            return "mod inner_" + n +
                   " {\n    use super::*;\n\n"
                   "    pub(super) const LIMIT: u64 = 0xFFFF_FFFF;\n"
                   "    pub static GREETING: &str = \"hello, world\\n\";\n\n"
                   "    #[inline]\n    pub fn mix(a: u64, b: u64) -> u64 {\n"
                   "        (a.rotate_left(7) ^ b).wrapping_mul(0x9E37_79B9_7F4A_7C15) % LIMIT\n    }\n}\n\n";
        default:
            return "macro_rules! repeat_" + n +
                   " {\n    ($e:expr, $n:literal) => {{ let mut v = Vec::new(); "
                   "for _ in 0..$n { v.push($e); } v }};\n}\n\n"
                   "pub type Table" +
                   n +
                   " = std::collections::HashMap<String, Vec<(u32, f64)>>;\n\n"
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

// ---- the two sides ----------------------------------------------------------------------

// Discovery of each project root; returns the entrypoints found, so that nothing is optimised away.
size_t discover(const std::vector<fs::path>& roots) {
    size_t entrypoints = 0;
    for (const auto& root : roots) entrypoints += core::ProjectModel::discover_without_config(root).entrypoints.size();
    return entrypoints;
}

// The peer: the same sources, found by the same walk and read in the same order into one reused
// buffer, each hashed.
size_t read_and_hash(const std::vector<fs::path>& roots) {
    std::string buffer;
    std::vector<fs::path> files;
    size_t digests = 0;
    for (const auto& root : roots) {
        files.clear();
        core::collect_rust_sources(root / "src", files);
        std::sort(files.begin(), files.end(), core::source_path_less);
        for (const auto& file : files) {
            size_t length = core::read_file_into(file, buffer);
            digests += core::Digest::sha256(std::string_view(buffer.data(), length)).hex().size() > 0;
        }
    }
    return digests;
}

struct Tree {
    std::string name;
    std::vector<fs::path> roots;
    size_t files = 0, bytes = 0;
};

void count_files(Tree& tree) {
    std::vector<fs::path> files;
    for (const auto& root : tree.roots) core::collect_rust_sources(root / "src", files);
    tree.files = files.size();
    for (const auto& file : files) tree.bytes += fs::file_size(file);
}

// Every crate under `registry` with a src/ folder that discovery accepts (a crate whose sources
// the light parse refuses is left out of both sides).
Tree real_crates(const fs::path& registry, size_t& refused) {
    Tree tree{"real crates (" + registry.string() + ")", {}, 0, 0};
    std::error_code error;
    if (!fs::is_directory(registry, error)) return tree;
    for (const auto& entry : fs::directory_iterator(registry)) {
        if (!fs::is_directory(entry.path() / "src", error)) continue;
        try {
            core::ProjectModel::discover_without_config(entry.path());
            tree.roots.push_back(entry.path());
        } catch (const core::ProjectModelError&) {
            ++refused;
        }
    }
    std::sort(tree.roots.begin(), tree.roots.end());
    count_files(tree);
    return tree;
}

double seconds(const std::function<void()>& step) {
    auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Peak heap growth over one discovery of the project.
size_t discovery_peak_heap(const fs::path& root) {
    size_t before = g_live.load();
    g_peak.store(before);
    core::ProjectModel model = core::ProjectModel::discover_without_config(root);
    return g_peak.load() - before;
}

// Alternates the two sides over the tree and prints one row; false when the goal is missed.
bool compare(const Tree& tree, int rounds) {
    std::vector<double> ours, peer;
    size_t sink = 0;
    for (int round = -2; round < rounds; ++round) {  // two warm-up rounds fill the page cache
        double a = seconds([&] { sink += discover(tree.roots); });
        double b = seconds([&] { sink += read_and_hash(tree.roots); });
        if (round < 0) continue;
        ours.push_back(a);
        peer.push_back(b);
    }
    const double ours_min = bench::min_of(ours), ours_median = bench::median_of(ours);
    const double peer_min = bench::min_of(peer), peer_median = bench::median_of(peer);
    const double ratio_min = ours_min / peer_min, ratio_median = ours_median / peer_median;
    std::printf("%s: %zu files, %.1f MB\n", tree.name.c_str(), tree.files, static_cast<double>(tree.bytes) / 1e6);
    std::printf("  %-28s %10.2f %12.2f\n", "read + sha256 (peer)", peer_min * 1e3, peer_median * 1e3);
    std::printf("  %-28s %10.2f %12.2f %10.2f %13.2f   goal <= 1.50: %s\n", "discovery", ours_min * 1e3,
                ours_median * 1e3, ratio_min, ratio_median, ratio_median <= 1.5 ? "met" : "missed");
    if (sink == 0) std::printf("  (nothing found)\n");
    return ratio_median <= 1.5;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    fs::path registry = "/usr/share/cargo/registry";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--crates" && i + 1 < argc)
            registry = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_discovery [--rounds N] [--crates DIR]\n");
            return 2;
        }
    }
    char pattern[] = "/tmp/bm-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path base = pattern;
    Tree generated{"generated project", {generate(base / "full", kFiles).root}, 0, 0};
    count_files(generated);
    size_t refused = 0;
    Tree crates = real_crates(registry, refused);

    std::printf("%-30s %10s %12s %10s %13s\n", "times in ms", "min", "median", "ratio min", "ratio median");
    const std::string load_before = bench::load_average();
    bool met = compare(generated, rounds);
    if (!crates.roots.empty()) {
        met = compare(crates, rounds) && met;
        std::printf("  %zu crates%s\n", crates.roots.size(),
                    refused ? (", " + std::to_string(refused) + " left out: discovery refused them").c_str() : "");
    } else {
        std::printf("%s: no crates (scripts/install-deps bench installs them)\n", crates.name.c_str());
    }
    std::printf("%d rounds in turn; load average %s before, %s after\n", rounds, load_before.c_str(),
                bench::load_average().c_str());

    const fs::path half = generate(base / "half", kFiles / 2).root;
    std::printf("peak heap during discovery: %.0f KiB for %d files, %.0f KiB for %d files\n",
                static_cast<double>(discovery_peak_heap(half)) / 1024.0, kFiles / 2,
                static_cast<double>(discovery_peak_heap(generated.roots[0])) / 1024.0, kFiles);

    std::error_code ignored;
    fs::remove_all(base, ignored);
    return !met && std::getenv("BRINDLEMOOR_BENCH_STRICT") ? 1 : 0;
}
