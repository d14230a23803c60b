#include "cli/commands/bundle/inline_limit.hpp"

#include <filesystem>

#include "cli/bundle/build.hpp"
#include "core/files.hpp"

namespace brindlemoor::cli::commands::bundle {

namespace {

// The build's own profile settings, which win over the manifest's, so the crate cannot use
// them as levers.
constexpr const char* kBuildsOwnSettings = "build already uses opt-level \"z\", thin LTO and one codegen unit";

// The strip of the crate the report built; Unset when its Cargo.toml cannot be read now.
ReleaseStrip built_crate_strip(const core::Json& report) {
    const core::Json* inspection = core::member(report, "bundle");
    const std::string* project = inspection ? core::text_member(*inspection, "project") : nullptr;
    if (!project) return ReleaseStrip::Unset;
    try {
        return release_profile_strip(core::read_file(std::filesystem::path(*project) / "Cargo.toml"));
    } catch (const std::exception&) {
        return ReleaseStrip::Unset;
    }
}

}  // namespace

std::string inline_limit_advice(ReleaseStrip strip) {
    switch (strip) {
        case ReleaseStrip::Unset:
            // Debug information is what makes a small crate's module large; cargo keeps it unless told.
            return "add strip = \"debuginfo\" to [profile.release] in Cargo.toml";
        case ReleaseStrip::Off: return "set strip = \"debuginfo\" in [profile.release] in Cargo.toml";
        case ReleaseStrip::Debuginfo:
            return std::string(
                       "strip = \"debuginfo\" is set; strip = \"symbols\" drops the function names too, and "
                       "past that only less code or data helps (fewer dependencies, smaller constant "
                       "tables); ") +
                   kBuildsOwnSettings;
        case ReleaseStrip::Symbols:
            return std::string(
                       "strip = \"symbols\" is set; only less code or data helps (fewer dependencies, "
                       "smaller constant tables); ") +
                   kBuildsOwnSettings;
    }
    return {};
}

void push_inline_limit_line(std::vector<std::string>& lines, const core::Json& report) {
    const auto* status = core::text_member(report, "status");
    const core::Json* artifact = core::member(report, "bundle_artifact");
    if (!status || *status != "built" || !artifact) return;
    const auto size = core::count_member(*artifact, "module_size_bytes");
    if (!size || *size <= cli::bundle::kInlineModuleLimitBytes) return;
    lines.push_back("module size: " + std::to_string(*size) + " bytes, over the " +
                    std::to_string(cli::bundle::kInlineModuleLimitBytes) + " bytes run sends inline; " +
                    inline_limit_advice(built_crate_strip(report)));
}

}  // namespace brindlemoor::cli::commands::bundle
