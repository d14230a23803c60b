#pragma once
// A stand-in `cargo` written into a temporary directory at test time. What it prints, how it
// exits and which module its build step leaves behind are set per step through files beside
// it; every call appends its arguments, the three profile variables and its standard input to
// calls.log, and writes the signals it was started with ignored to STEP.ignored. A step told to
// hang starts a grandchild (as cargo starts its compiler), writes both pids and then waits for
// it, noting which termination signal it is sent.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include <sys/types.h>

#include "testkit.hpp"

namespace cargo_standin {

namespace fs = std::filesystem;

inline constexpr const char* script = R"SH(#!/bin/sh
here="$(dirname "$0")"
printf '%s|OPT=%s|LTO=%s|CGU=%s|STDIN=%s\n' "$*" "${CARGO_PROFILE_RELEASE_OPT_LEVEL-unset}" \
  "${CARGO_PROFILE_RELEASE_LTO-unset}" "${CARGO_PROFILE_RELEASE_CODEGEN_UNITS-unset}" \
  "$(readlink /proc/$$/fd/0)" >> "$here/calls.log"
step="$1"
grep '^SigIgn:' /proc/$$/status > "$here/$step.ignored"
if [ -f "$here/$step.hang" ]; then
  for name in INT TERM HUP; do trap "echo $name > '$here/$step.signal'; exit 1" "$name"; done
  sleep 300 &
  echo $$ > "$here/$step.pid"
  echo $! > "$here/$step.grandchild.tmp" && mv "$here/$step.grandchild.tmp" "$here/$step.grandchild"
  wait
fi
[ -f "$here/$step.stderr" ] && cat "$here/$step.stderr" >&2
[ -f "$here/$step.stdout" ] && cat "$here/$step.stdout"
if [ "$step" = build ] && [ -f "$here/module.src" ]; then
  dest="$(cat "$here/module.dest")"
  mkdir -p "$(dirname "$dest")"
  cp "$(cat "$here/module.src")" "$dest"
fi
if [ -f "$here/$step.status" ]; then exit "$(cat "$here/$step.status")"; fi
exit 0
)SH";

// The directory holding the stand-in; put it first on PATH.
class Cargo {
public:
    explicit Cargo(const fs::path& dir) : dir_(dir) {
        testkit::write_file(dir_ / "cargo", script);
        fs::permissions(dir_ / "cargo", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }

    const fs::path& dir() const { return dir_; }

    void set(const std::string& step, const std::string& what, const std::string& content) const {
        testkit::write_file(dir_ / (step + "." + what), content);
    }

    // The build step copies `module_bytes` to `dest` (cargo's output file).
    void build_produces(const std::string& module_bytes, const fs::path& dest) const {
        testkit::write_file(dir_ / "module.bin", module_bytes);
        testkit::write_file(dir_ / "module.src", (dir_ / "module.bin").string());
        testkit::write_file(dir_ / "module.dest", dest.string());
    }

    // The step starts a grandchild and waits for it until a signal ends it.
    void hang(const std::string& step) const { set(step, "hang", ""); }
    // The pids of a hanging step (the stand-in, its grandchild), once it has written both.
    std::optional<std::pair<pid_t, pid_t>> hanging(const std::string& step) const {
        std::error_code ec;
        if (!fs::exists(dir_ / (step + ".grandchild"), ec)) return std::nullopt;
        return std::pair<pid_t, pid_t>{std::stoi(testkit::read_file(dir_ / (step + ".pid"))),
                                       std::stoi(testkit::read_file(dir_ / (step + ".grandchild")))};
    }
    // The signal a hanging step saw ("INT", "TERM", "HUP"), or "" when none.
    std::string signal_seen(const std::string& step) const {
        std::error_code ec;
        if (!fs::exists(dir_ / (step + ".signal"), ec)) return "";
        std::string name = testkit::read_file(dir_ / (step + ".signal"));
        while (!name.empty() && name.back() == '\n') name.pop_back();
        return name;
    }

    // The SigIgn line of /proc/PID/status (the ignored signals as a hexadecimal mask) of the
    // step's last call, as it was started; "" when it never ran.
    std::string ignored_signals(const std::string& step) const {
        std::error_code ec;
        if (!fs::exists(dir_ / (step + ".ignored"), ec)) return "";
        std::string line = testkit::read_file(dir_ / (step + ".ignored"));
        while (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }

    std::string calls() const {
        std::error_code ec;
        if (!fs::exists(dir_ / "calls.log", ec)) return "";
        return testkit::read_file(dir_ / "calls.log");
    }

private:
    fs::path dir_;
};

// `cargo metadata` output for one package with one target.
inline std::string metadata_json(const fs::path& manifest, const std::string& package, const std::string& target,
                                 const std::string& crate_types, const fs::path& target_dir) {
    return std::string("{\"packages\":[{\"name\":\"") + package + "\",\"manifest_path\":\"" + manifest.string() +
           "\",\"targets\":[{\"name\":\"" + target + "\",\"crate_types\":" + crate_types +
           "}]}],\"target_directory\":\"" + target_dir.string() + "\",\"version\":1}";
}

// A project under a temporary directory whose cargo is the stand-in: `cargo metadata` names one
// package "p" with one cdylib target "p", and the build step leaves `module` as the compiled
// library. Commands run in the temporary directory, so the project is "proj" to them.
struct Project {
    testkit::TempDir tmp;
    fs::path root = tmp / "proj";
    fs::path target_dir = tmp / "target";
    Cargo cargo{tmp / "bin"};

    explicit Project(const std::string& module) {
        testkit::write_file(root / "Cargo.toml", "[package]\nname = \"p\"\n");
        testkit::write_file(root / "src/lib.rs",
                            "#[brindlemoor::task]\npub fn greet() {}\n#[brindlemoor::main]\npub fn build_main() {}\n");
        metadata(R"(["cdylib"])");
        produces(module);
    }
    void metadata(const std::string& crate_types) const {
        // The project is given relatively; cargo reports absolute manifest paths.
        cargo.set("metadata", "stdout", metadata_json(root / "Cargo.toml", "p", "p", crate_types, target_dir));
    }
    void produces(const std::string& module) const {
        cargo.build_produces(module, target_dir / "wasm32-unknown-unknown/release/p.wasm");
    }
    // PATH with the stand-in first.
    std::string path() const { return cargo.dir().string() + ":/usr/bin:/bin"; }
};

}  // namespace cargo_standin
