#include "cli/commands/bundle/readable.hpp"

#include "cli/commands/bundle/inline_limit.hpp"

namespace brindlemoor::cli::commands::bundle {

// The directory the build wrote and its digest (the bundle's identity has its fixed line), and
// whether `run` can send its module.
void build_readable(frontend::Lines& lines, const core::Json& report) {
    const core::Json* artifact = core::member(report, "bundle_artifact");
    if (!artifact || !artifact->is_object()) return;
    frontend::push_nested_string_field(lines, *artifact, "directory", "bundle directory");
    frontend::push_nested_string_field(lines, *artifact, "bundle_digest", "bundle digest");
    push_inline_limit_line(lines, report);
}

}  // namespace brindlemoor::cli::commands::bundle
