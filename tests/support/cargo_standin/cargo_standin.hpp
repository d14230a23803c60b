#pragma once
// A stand-in `cargo` written into a temporary directory at test time. What it prints, how it
// exits and which module its build step leaves behind are set per step through files beside
// it; every call appends its arguments, the three profile variables and its standard input to
// calls.log.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "testkit.hpp"

namespace cargo_standin {

namespace fs = std::filesystem;

inline constexpr const char* script = R"SH(#!/bin/sh
here="$(dirname "$0")"
printf '%s|OPT=%s|LTO=%s|CGU=%s|STDIN=%s\n' "$*" "${CARGO_PROFILE_RELEASE_OPT_LEVEL-unset}" \
  "${CARGO_PROFILE_RELEASE_LTO-unset}" "${CARGO_PROFILE_RELEASE_CODEGEN_UNITS-unset}" \
  "$(readlink /proc/$$/fd/0)" >> "$here/calls.log"
step="$1"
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

}  // namespace cargo_standin
