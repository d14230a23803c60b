#pragma once
// What a crate's Cargo.toml says of the one release-profile setting that decides how large a
// built module is. `build` sets opt-level, LTO and codegen units itself, and they win over the
// manifest's; what is left to the crate is `strip`.

#include <string_view>

namespace brindlemoor::cli::commands::bundle {

enum class ReleaseStrip {
    Unset,      // no strip in [profile.release], or a value cargo does not take
    Off,        // strip = "none" or false: the debug information stays
    Debuginfo,  // strip = "debuginfo"
    Symbols,    // strip = "symbols" or true: the function names go too
};

// The strip of [profile.release] in `manifest`, the text of a Cargo.toml, in any of the forms
// TOML allows for it: the table header, dotted keys, inline tables, quoted keys. Text that is
// no TOML ends the reading; what was found before it counts.
ReleaseStrip release_profile_strip(std::string_view manifest);

}  // namespace brindlemoor::cli::commands::bundle
