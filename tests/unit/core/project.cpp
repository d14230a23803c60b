/*
 * Tests discovery of a project without a configuration file. Entrypoints come from Rust functions
 * under src marked with the brindlemoor::main attribute, and environments from the directories
 * under envs. Each test builds a tree in a TempDir, runs ProjectModel::discover_without_config and
 * compares the entrypoints, default entrypoint or environments it produces. Failures are checked
 * through the full ProjectModelError message, including the offending file's path. Source files
 * are read in source_path_less order, which decides which of two duplicate entrypoints is reported
 * as the later one.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/project.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
namespace fs = std::filesystem;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;  // entrypoint name, function

// Flattens the entrypoint map into name and function pairs in the map's iteration order, checking
// that each key equals the name stored in its entry.
Pairs entrypoints_of(const core::ProjectModel& model) {
    Pairs pairs;
    for (const auto& [name, entry] : model.entrypoints) {
        EXPECT_EQ(name, entry.name);
        pairs.emplace_back(name, entry.function);
    }
    return pairs;
}

// The message of the discovery failure, or "" when discovery succeeds.
std::string failure_of(const fs::path& root) {
    // Only ProjectModelError is caught, so any other exception propagates and fails the test. The
    // error chain text must equal what(), so such an error adds nothing beyond its own message.
    try {
        core::ProjectModel::discover_without_config(root);
    } catch (const core::ProjectModelError& e) {
        EXPECT_EQ(core::error_chain_text(e), e.what());
        return e.what();
    }
    return "";
}

}  // namespace

TEST(ProjectDiscovery, EmptyRoot) {
    // A root with neither src nor envs is not an error; the model is simply empty.
    testkit::TempDir dir;
    core::ProjectModel model = core::ProjectModel::discover_without_config(dir.path());
    EXPECT_EQ(model.root, dir.path());
    EXPECT_TRUE(model.environments.empty());
    EXPECT_TRUE(model.entrypoints.empty());
    EXPECT_EQ(model.default_entrypoint, "");

    // A src that is a file means no sources, not a failure.
    testkit::write_file(dir / "src", "not a directory");
    model = core::ProjectModel::discover_without_config(dir.path());
    EXPECT_TRUE(model.entrypoints.empty());
}

TEST(ProjectDiscovery, EntrypointNaming) {
    struct Case {
        const char* name;
        std::string source;
        Pairs expected;
    };
    // The name comes from the first item spelled exactly name with a plain or raw string literal.
    // Without such an item, it is the function name with one trailing _main removed. Number,
    // bare-word, byte-string and qualified items are passed over, as are lone literals, name-value
    // attributes and lists that fail to parse. Only functions at item level, in the file or in
    // inline modules, are considered.
    const std::vector<Case> cases = {
        {"trailing _main removed", "#[brindlemoor::main]\nfn build_main() {}\n", {{"build", "build_main"}}},
        {"main stays whole", "#[brindlemoor::main]\nfn main() {}\n", {{"main", "main"}}},
        {"only one _main removed", "#[brindlemoor::main]\nfn x_main_main() {}\n", {{"x_main", "x_main_main"}}},
        {"_main gives the empty name", "#[brindlemoor::main]\nfn _main() {}\n", {{"", "_main"}}},
        {"name item", "#[brindlemoor::main(name = \"deploy\")]\nfn run_main() {}\n", {{"deploy", "run_main"}}},
        {"name item is not stripped", "#[brindlemoor::main(name = \"x_main\")]\nfn f() {}\n", {{"x_main", "f"}}},
        {"number value passed over", "#[brindlemoor::main(name = 7)]\nfn run_main() {}\n", {{"run", "run_main"}}},
        {"bare word passed over", "#[brindlemoor::main(name = deploy)]\nfn run_main() {}\n", {{"run", "run_main"}}},
        {"lone literal", "#[brindlemoor::main(\"deploy\")]\nfn run_main() {}\n", {{"run", "run_main"}}},
        {"other item first", "#[brindlemoor::main(other = 1, name = \"c\")]\nfn run_main() {}\n", {{"c", "run_main"}}},
        {"first of two name items",
         "#[brindlemoor::main(name = \"a\", name = \"b\")]\nfn run_main() {}\n",
         {{"a", "run_main"}}},
        {"nested list and trailing comma",
         "#[brindlemoor::main(opts(x, y), name = \"n\",)]\nfn run_main() {}\n",
         {{"n", "run_main"}}},
        {"empty list", "#[brindlemoor::main()]\nfn run_main() {}\n", {{"run", "run_main"}}},
        {"arguments that do not parse",
         "#[brindlemoor::main(name = \"a\" \"b\")]\nfn run_main() {}\n",
         {{"run", "run_main"}}},
        {"qualified name path", "#[brindlemoor::main(x::name = \"q\")]\nfn run_main() {}\n", {{"run", "run_main"}}},
        {"raw string", "#[brindlemoor::main(name = r#\"ra\"w\"#)]\nfn f() {}\n", {{"ra\"w", "f"}}},
        {"escapes resolved",
         "#[brindlemoor::main(name = \"a\\tb\\u{e9}\\\\\")]\nfn f() {}\n",
         {{"a\tb\xc3\xa9\\", "f"}}},
        {"byte string passed over",
         "#[brindlemoor::main(name = b\"bytes\")]\nfn run_main() {}\n",
         {{"run", "run_main"}}},
        {"name-value form keeps the default",
         "#[brindlemoor::main = \"other\"]\nfn run_main() {}\n",
         {{"run", "run_main"}}},
        {"leading colons", "#[::brindlemoor::main]\nfn go() {}\n", {{"go", "go"}}},
        {"first marking attribute decides",
         "#[brindlemoor::main(name = \"first\")]\n#[brindlemoor::main(name = \"second\")]\nfn f() {}\n",
         {{"first", "f"}}},
        {"task attribute before does not hide main",
         "#[brindlemoor::task(name = \"t\")]\n#[brindlemoor::main]\nfn run_main() {}\n",
         {{"run", "run_main"}}},
        {"attributes that do not mark",
         "#[main]\nfn a() {}\n#[brindlemoor::task]\nfn b() {}\n#[other::brindlemoor::main]\nfn c() {}\n"
         "#[brindlemoor::main::x]\nfn d() {}\n#[brindlemoor::Main]\nfn e() {}\n",
         {}},
        {"inline modules are searched, impls, bodies and extern blocks are not",
         "mod outer {\n    pub mod inner {\n        #[brindlemoor::main]\n        pub fn deep_main() {}\n    }\n}\n"
         "mod declared;\n"
         "struct S;\nimpl S {\n    #[brindlemoor::main]\n    fn method_main() {}\n}\n"
         "fn host() {\n    #[brindlemoor::main]\n    fn nested_main() {}\n}\n"
         "extern \"C\" {\n    #[brindlemoor::main]\n    fn foreign_main();\n}\n"
         "macro_rules! make { () => { #[brindlemoor::main] fn made_main() {} } }\nmake!();\n",
         {{"deep", "deep_main"}}},
    };
    // Each case gets a fresh tree holding only src/lib.rs. An exception becomes a test failure, so
    // the remaining cases still run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        testkit::write_file(dir / "src/lib.rs", c.source);
        try {
            EXPECT_EQ(entrypoints_of(core::ProjectModel::discover_without_config(dir.path())), c.expected);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(ProjectDiscovery, DefaultEntrypoint) {
    // The default is normally the smallest name by byte order. So Zeta beats alpha, ab beats b,
    // and buil beats builder. A name exactly equal to build is preferred over smaller ones, and no
    // entrypoints give the empty string.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"alpha", "zeta"}, "alpha"}, {{"zeta", "build", "alpha"}, "build"}, {{"alpha", "Zeta"}, "Zeta"},
        {{"b", "ab"}, "ab"},          {{"builder", "buil"}, "buil"},         {{}, ""},
    };
    for (const auto& [names, expected] : cases) {
        SCOPED_TRACE(expected);
        testkit::TempDir dir;
        std::string source;
        // Each name gets its own function f0, f1 and so on, so only the name item decides the
        // entrypoint.
        for (size_t i = 0; i < names.size(); ++i)
            source += "#[brindlemoor::main(name = \"" + names[i] + "\")]\nfn f" + std::to_string(i) + "() {}\n";
        testkit::write_file(dir / "src/lib.rs", source);
        core::ProjectModel model = core::ProjectModel::discover_without_config(dir.path());
        EXPECT_EQ(model.entrypoints.size(), names.size());
        EXPECT_EQ(model.default_entrypoint, expected);
    }
}

TEST(ProjectDiscovery, SourcePathOrder) {
    // Sorted by component: every file under src/a/ first, then src/a-b.rs, then src/a.rs.
    std::vector<fs::path> paths = {"r/src/a.rs",     "r/src/a-b.rs",      "r/src/a/x.rs", "r/src/B.rs",
                                   "r/src/a/b/c.rs", "r/src/\xc3\xa9.rs", "r/src/z.rs"};
    // Paths compare component by component, and each component by bytes. So B precedes a, the
    // component a precedes a-b.rs, and '-' precedes '.', putting a-b.rs before a.rs. The name
    // whose first byte is above ASCII comes last.
    std::sort(paths.begin(), paths.end(), core::source_path_less);
    EXPECT_EQ(paths, (std::vector<fs::path>{"r/src/B.rs", "r/src/a/b/c.rs", "r/src/a/x.rs", "r/src/a-b.rs",
                                            "r/src/a.rs", "r/src/z.rs", "r/src/\xc3\xa9.rs"}));
    // The order is strict: equal paths are not less, and a directory precedes the paths below it.
    EXPECT_FALSE(core::source_path_less("r/src/a", "r/src/a"));
    EXPECT_TRUE(core::source_path_less("r/src/a", "r/src/a/x.rs"));
}

TEST(ProjectDiscovery, DuplicateEntrypointNamesTheLaterFileAndTheEarlierFunction) {
    auto marked = [](const std::string& function) { return "#[brindlemoor::main]\nfn " + function + "() {}\n"; };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // path under src, content
        std::string entrypoint;
        std::string later_file;
        std::string earlier_function;
    };
    // Files are written in the reverse of the reading order, so the listing order cannot help.
    const std::vector<Case> cases = {
        {"a.rs before b.rs",
         {{"b.rs", marked("build")}, {"a.rs", marked("build_main")}},
         "build",
         "b.rs",
         "build_main"},
        {"a/x.rs before a-b.rs",
         {{"a-b.rs", marked("one")}, {"a/x.rs", marked("one_main")}},
         "one",
         "a-b.rs",
         "one_main"},
        {"a-b.rs before a.rs", {{"a.rs", marked("two_main")}, {"a-b.rs", marked("two")}}, "two", "a.rs", "two"},
        {"within one file, also through a module",
         {{"lib.rs",
           marked("build_main") + "mod m {\n    #[brindlemoor::main(name = \"build\")]\n    fn other() {}\n}\n"}},
         "build",
         "lib.rs",
         "build_main"},
    };
    // In the first row, build_main in a.rs and build in b.rs both yield build. a.rs is read first,
    // so the message names b.rs as the later file and build_main as the earlier function. Inside
    // one file, a module item after a top-level one is the later.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        for (const auto& [path, content] : c.files) testkit::write_file(dir / "src" / path, content);
        EXPECT_EQ(failure_of(dir.path()), "Brindlemoor entrypoint discovery failed: duplicate entrypoint `" +
                                              c.entrypoint + "` in " + (dir.path() / "src" / c.later_file).string() +
                                              "; it was already declared by `" + c.earlier_function + "`");
    }
}

// Only regular files at any depth under src whose names end in lowercase .rs, with something
// before the extension, are parsed. Symbolic links are skipped whether they lead to a file, a
// directory or nowhere.
TEST(ProjectDiscovery, WhichFilesAreRead) {
    testkit::TempDir dir;
    // Every file that must be ignored holds this broken text, so reading any of them by mistake
    // would make discovery fail.
    const std::string broken = "fn broken( {";
    testkit::write_file(dir / "src/lib.rs", "#[brindlemoor::main]\nfn lib_main() {}\n");
    testkit::write_file(dir / "src/gen.tar.rs", "#[brindlemoor::main]\nfn gen_main() {}\n");
    testkit::write_file(dir / "src/deep/er/mod.rs", "#[brindlemoor::main]\nfn deep_main() {}\n");
    for (const char* ignored :
         {"src/notes.txt", "src/lib.RS", "src/.rs", "src/rs", "src/trailing.rs.bak", "outside/lib.rs"})
        testkit::write_file(dir / ignored, broken);
    // Links are never followed, whether they point at a file, a directory or nowhere.
    fs::create_symlink(dir / "outside/lib.rs", dir / "src/link.rs");
    fs::create_directory_symlink(dir / "outside", dir / "src/linked_dir");
    fs::create_symlink(dir / "nowhere.rs", dir / "src/dangling.rs");

    core::ProjectModel model = core::ProjectModel::discover_without_config(dir.path());
    EXPECT_EQ(entrypoints_of(model), (Pairs{{"deep", "deep_main"}, {"gen", "gen_main"}, {"lib", "lib_main"}}));
    EXPECT_EQ(model.default_entrypoint, "deep");
}

TEST(ProjectDiscovery, UnreadableAndBrokenSources) {
    struct Case {
        const char* name;
        std::string file;  // under src
        std::string content;
        std::string prefix;  // after the root-joined path of the file
    };
    // Messages are compared by prefix, because what follows the path (a line number or decoder
    // detail) varies. A syntax error reads as "failed to parse", and a decoding error as "failed
    // to read".
    const std::vector<Case> cases = {
        {"syntax error without any entrypoint", "broken.rs", "fn broken( {\n", ": line "},
        {"invalid UTF-8", "bytes.rs", "fn f() {} // \xff\xfe\n", ": "},
        {"encoded surrogate", "sur.rs", "// \xed\xa0\x80\n", ": "},
        // The parser passes over a shebang line; a broken item before the bad byte still makes
        // the fault the text's encoding.
        {"invalid UTF-8 in a shebang line", "tool.rs", "#!/usr/bin/env \xff\nfn f() {}\n",
         ": file is not valid UTF-8 text"},
        {"invalid UTF-8 in a shebang line after a byte order mark", "bom.rs", "\xef\xbb\xbf#!\xc3",
         ": file is not valid UTF-8 text"},
        {"invalid UTF-8 after a broken item", "late.rs", "fn broken( {\n// \xc3\x28\n",
         ": file is not valid UTF-8 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        // A valid lib.rs sits beside each bad file, so the only cause of failure is the bad file.
        testkit::write_file(dir / "src/lib.rs", "#[brindlemoor::main]\nfn build_main() {}\n");
        testkit::write_file(dir / "src" / c.file, c.content);
        const std::string verb = std::string(c.name).find("syntax") != std::string::npos ? "parse" : "read";
        const std::string expected = "Brindlemoor entrypoint discovery failed: failed to " + verb + " " +
                                     (dir.path() / "src" / c.file).string() + c.prefix;
        const std::string message = failure_of(dir.path());
        EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
    }
}

TEST(ProjectDiscovery, PathsThatAreNotUtf8AreShownWithReplacementCharacters) {
    testkit::TempDir dir;
    // The file name holds a byte that is not valid UTF-8. The message must show the replacement
    // character in its place and leave the rest of the path unchanged.
    testkit::write_file(dir / "src" / "bad\xff.rs", "fn broken( {");
    const std::string expected = "Brindlemoor entrypoint discovery failed: failed to parse " + dir.path().string() +
                                 "/src/bad\xef\xbf\xbd.rs: line ";
    const std::string message = failure_of(dir.path());
    EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
}

TEST(ProjectDiscovery, Environments) {
    testkit::TempDir dir;
    testkit::write_file(dir / "envs/gpu/Containerfile", "FROM scratch\n");
    testkit::write_file(dir / "envs/cache/flake.nix", "{}\n");
    core::ProjectModel model = core::ProjectModel::discover_without_config(dir.path());
    // Environments come back sorted by directory name, whichever recipe file each directory holds.
    ASSERT_EQ(model.environments.size(), 2u);
    EXPECT_EQ(model.environments[0].name, "cache");
    EXPECT_EQ(model.environments[1].name, "gpu");

    // An envs that is a file fails before any source is read.
    testkit::TempDir bad;
    testkit::write_file(bad / "envs", "file");
    // The broken source shows the order of discovery: had sources been read first, the failure
    // would have been a parse error.
    testkit::write_file(bad / "src/broken.rs", "fn broken( {");
    const std::string expected =
        "environment discovery failed: failed to read " + (bad.path() / "envs").string() + ": ";
    const std::string message = failure_of(bad.path());
    EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
    // Text must follow the colon, namely the reason the read of envs failed.
    EXPECT_GT(message.size(), expected.size());
    EXPECT_EQ(message.find("environment resources"), std::string::npos);

    // A recipe refused for what it is carries the reason the same way.
    testkit::TempDir planted;
    fs::create_directories(planted / "envs/gpu");
    // A recipe that is a symlink to a device is refused as not a regular file rather than read.
    fs::create_symlink("/dev/zero", planted / "envs/gpu/Containerfile");
    EXPECT_EQ(failure_of(planted.path()), "environment discovery failed: failed to read " +
                                              (planted / "envs/gpu/Containerfile").string() + ": not a regular file");
}
