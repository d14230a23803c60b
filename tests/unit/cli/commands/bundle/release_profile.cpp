/*
 * Tests `release_profile_strip`, which reads Cargo.toml text and reports the release profile's
 * `strip` setting as a `ReleaseStrip`. Each `Case` pairs a labelled manifest with the value
 * expected. "debuginfo" gives Debuginfo, "symbols" or true gives Symbols, and "none" or false
 * gives Off. An absent setting, or any other value, gives Unset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/bundle/release_profile.hpp"

using namespace brindlemoor;
using cli::commands::bundle::ReleaseStrip;

namespace {

struct Case {
    const char* what;
    std::string manifest;
    ReleaseStrip strip;
};

// An ordinary package table ending in a blank line, put before most manifests so the profile is
// not the file's first table.
const std::string kPackage = "[package]\nname = \"tally\"\nversion = \"0.1.0\"\n\n";

}  // namespace

// Every way TOML lets a Cargo.toml say it, and the places that look alike but are not the
// release profile's own strip.
TEST(ReleaseProfileStrip, ReadsTheReleaseProfilesStripInEveryTomlForm) {
    // Each form must be found: blanks, comments, literal and quoted keys, dotted keys, inline
    // tables and CRLF. A strip for another profile, a package override, a later table, an array of
    // tables, a nested table, a comment or a string must be ignored. After text that breaks the
    // grammar nothing counts, while what came before it stands. The 100000 brackets are balanced,
    // so the strip after them is found.
    const std::vector<Case> cases{
        {"no profile", kPackage, ReleaseStrip::Unset},
        {"release profile without strip", kPackage + "[profile.release]\npanic = \"abort\"\n", ReleaseStrip::Unset},
        {"the recipe's", kPackage + "[profile.release]\npanic = \"abort\"\nstrip = \"debuginfo\"\n",
         ReleaseStrip::Debuginfo},
        {"symbols", kPackage + "[profile.release]\nstrip = \"symbols\"\n", ReleaseStrip::Symbols},
        {"true", kPackage + "[profile.release]\nstrip = true\n", ReleaseStrip::Symbols},
        {"false", kPackage + "[profile.release]\nstrip = false\n", ReleaseStrip::Off},
        {"none", kPackage + "[profile.release]\nstrip = \"none\"\n", ReleaseStrip::Off},
        {"a value cargo refuses", kPackage + "[profile.release]\nstrip = \"all\"\n", ReleaseStrip::Unset},
        {"literal string, blanks and a comment",
         kPackage + "  [ profile . release ]  # size\n\tstrip\t=\t'debuginfo'   # keep it small\n",
         ReleaseStrip::Debuginfo},
        {"quoted keys", kPackage + "[\"profile\".'release']\n\"strip\" = \"symbols\"\n", ReleaseStrip::Symbols},
        {"dotted key at the top", "profile.release.strip = \"debuginfo\"\n" + kPackage, ReleaseStrip::Debuginfo},
        {"dotted key in [profile]", kPackage + "[profile]\nrelease.strip = true\n", ReleaseStrip::Symbols},
        {"inline table", kPackage + "[profile]\nrelease = { opt-level = 3, strip = \"debuginfo\" }\n",
         ReleaseStrip::Debuginfo},
        {"nested inline tables", "profile = { release = { strip = \"symbols\" } }\n", ReleaseStrip::Symbols},
        {"CRLF lines", "[package]\r\nname = \"t\"\r\n[profile.release]\r\nstrip = \"debuginfo\"\r\n",
         ReleaseStrip::Debuginfo},
        {"another profile's strip", kPackage + "[profile.dev]\nstrip = \"debuginfo\"\n", ReleaseStrip::Unset},
        {"a package override's strip",
         kPackage + "[profile.release.package.foo]\nstrip = \"debuginfo\"\n[profile.release.build-override]\nstrip = "
                    "true\n",
         ReleaseStrip::Unset},
        {"a later table ends the profile",
         kPackage + "[profile.release]\npanic = \"abort\"\n[dependencies]\nstrip = "
                    "\"debuginfo\"\n",
         ReleaseStrip::Unset},
        {"an array of tables named alike", "[[profile.release]]\nstrip = \"debuginfo\"\n", ReleaseStrip::Unset},
        {"strip inside another inline table", kPackage + "[profile.release]\nx = { strip = \"debuginfo\" }\n",
         ReleaseStrip::Unset},
        {"only in a comment", kPackage + "[profile.release]\n# strip = \"debuginfo\"\n", ReleaseStrip::Unset},
        {"only inside strings",
         kPackage + "[package.metadata]\nnote = \"\"\"\n[profile.release]\nstrip = \"debuginfo\"\n\"\"\"\nother = "
                    "'''\n[profile.release]\nstrip = true'''\nlist = [\"[profile.release]\",\n  'strip = true',\n]\n",
         ReleaseStrip::Unset},
        {"after values of every kind",
         "[package]\nname = \"t\\\"q\"\nauthors = [\n  \"a\", # one\n  \"b\",\n]\nversion = \"0.1.0\"\n"
         "[package.metadata]\nwhen = 1979-05-27 07:32:00Z\npi = 3.14\nnested = [[1, 2], {a = [3]}]\n"
         "text = \"\"\"two \"quotes\"\"\"\"\n[[bin]]\nname = \"b\"\n[profile.release]\nstrip = \"debuginfo\"\n",
         ReleaseStrip::Debuginfo},
        {"what comes after text that is no TOML", kPackage + "[profile.release\nstrip = \"debuginfo\"\n",
         ReleaseStrip::Unset},
        {"what came before it", kPackage + "[profile.release]\nstrip = true\n= oops\n", ReleaseStrip::Symbols},
        {"arrays nested past any manifest",
         kPackage + "[profile.release]\nstrip = true\nx = " + std::string(100000, '[') + std::string(100000, ']') +
             "\n",
         ReleaseStrip::Symbols},
        {"inline tables nested past any manifest",
         "[profile.release]\nx = " +
             [] {
                 // 100000 openings of "{a = " with no closing brace, so the strip line after them
                 // never stands on a line of its own, and the result is Unset.
                 std::string nested;
                 for (int i = 0; i < 100000; ++i) nested += "{a = ";
                 return nested;
             }() +
             "\nstrip = true\n",
         ReleaseStrip::Unset},
    };
    for (const auto& c : cases) {
        // On failure, the label and the whole manifest are printed.
        EXPECT_EQ(cli::commands::bundle::release_profile_strip(c.manifest), c.strip) << c.what << "\n" << c.manifest;
    }
}
