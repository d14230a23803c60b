#include "cli/commands/bundle/inline_limit.hpp"

#include "cli/bundle/build.hpp"

namespace brindlemoor::cli::commands::bundle {

void push_inline_limit_line(std::vector<std::string>& lines, const core::Json& report) {
    const auto* status = core::text_member(report, "status");
    const core::Json* artifact = core::member(report, "bundle_artifact");
    if (!status || *status != "built" || !artifact) return;
    const auto size = core::count_member(*artifact, "module_size_bytes");
    if (!size || *size <= cli::bundle::kInlineModuleLimitBytes) return;
    // Debug information is what makes a small crate's module large; cargo keeps it unless told.
    lines.push_back("module size: " + std::to_string(*size) + " bytes, over the " +
                    std::to_string(cli::bundle::kInlineModuleLimitBytes) +
                    " bytes run sends inline; add strip = \"debuginfo\" to [profile.release] in Cargo.toml");
}

}  // namespace brindlemoor::cli::commands::bundle
