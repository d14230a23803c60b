#include "cli/commands/bundle/readable.hpp"

namespace brindlemoor::cli::commands::bundle {

// The directory the build wrote and its digest (the bundle's identity has its fixed line).
void build_readable(frontend::Lines& lines, const core::Json& report) {
    const core::Json* artifact = core::member(report, "bundle_artifact");
    if (!artifact || !artifact->is_object()) return;
    frontend::push_text(lines, *artifact, "directory", "bundle directory: ");
    frontend::push_text(lines, *artifact, "bundle_digest", "bundle digest: ");
}

}  // namespace brindlemoor::cli::commands::bundle
