/*
 * Checks how debug probes are found in Rust source and how their ids are formed.
 * `parse_rust_function_name` picks a name from a single line. `discover_source_debug_probes` turns
 * each top-level function marked by a `brindlemoor` task or main attribute into a probe with a
 * line range and a task id. `debug_probe` builds the id as a digest of the probe's own fields, and
 * `brindlemoor_probe_task` checks the name given in an attribute. Every table case in
 * `LineRangesAndTasks` goes through `probes_of`, which also rebuilds each probe's id from its
 * fields.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bundle.hpp"
#include "core/json.hpp"

using namespace brindlemoor;

namespace {

// A probe without its id and source path, so expected results can be written as brace lists; the
// defaulted `==` compares all four fields.
struct ProbeView {
    std::string function;
    std::string task;
    uint32_t line_start;
    uint32_t line_end;
    bool operator==(const ProbeView&) const = default;
};

// Lets gtest print a mismatching `ProbeView` as "function as task at start..end" instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const ProbeView& p) {
    return out << p.function << " as " << p.task << " at " << p.line_start << ".." << p.line_end;
}

// The source path is always "src/lib.rs", and probes keep their discovery order. The id check
// inside the loop means each table case also shows that the id depends only on path, lines,
// function and task.
std::vector<ProbeView> probes_of(const std::string& source) {
    std::vector<ProbeView> views;
    for (const auto& probe : core::discover_source_debug_probes("src/lib.rs", source)) {
        EXPECT_EQ(
            probe.id,
            core::debug_probe(probe.source_path, probe.line_start, probe.line_end, probe.function, probe.task).id);
        views.push_back({probe.function, probe.task.text(), probe.line_start, probe.line_end});
    }
    return views;
}

// `count` lines "// filler".
std::string filler(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "// filler\n";
    return text;
}

}  // namespace

// Going by these cases, the name follows the first "fn " anywhere in the line, even in a comment,
// a string or after "x". It stops at the first character such as '-' or '#'. A second space, a
// tab, a non-ASCII first byte or no name at all gives nullopt.
TEST(DebugProbes, FunctionNameInALine) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"fn build() {", "build"},
        {"pub async fn run_main() -> u32 {", "run_main"},
        {"    pub(crate) const unsafe fn x1_y2<T>(t: T) {}", "x1_y2"},
        {"fn  two_spaces()", std::nullopt},
        {"fn\ttab()", std::nullopt},
        {"// calls fn hidden_name later", "hidden_name"},
        {"let s = \"fn quoted\";", "quoted"},
        {"fn (", std::nullopt},
        {"fn", std::nullopt},
        {"fn ", std::nullopt},
        {"", std::nullopt},
        {"fn \xc3\xa9t\xc3\xa9()", std::nullopt},
        // Only the first "fn " is looked at.
        {"fn (x) fn later()", std::nullopt},
        {"xfn abc()", "abc"},
        {"fn a-b", "a"},
        {"fn r#type()", "r"},
    };
    for (const auto& [line, expected] : cases) {
        // Without the trace, a failure would show only the expected value and not which line
        // produced it.
        SCOPED_TRACE(line);
        EXPECT_EQ(core::parse_rust_function_name(line), expected);
    }
}

TEST(DebugProbes, LineRangesAndTasks) {
    struct Case {
        const char* name;
        std::string source;
        std::vector<ProbeView> expected;
    };
    const std::string forty_lines = filler(2) + "#[brindlemoor::task]\nfn last() {\n" + filler(35) + "}";
    const std::vector<Case> cases = {
        {"next fn line ends the range",
         "// one\n#[brindlemoor::task]\nfn first() {\n" + filler(5) + "}\nfn second() {}\n",
         {{"first", "first", 3, 9}}},
        {"last function runs to the end without a final line feed", forty_lines, {{"last", "last", 4, 40}}},
        {"last function runs to the end with a final line feed", forty_lines + "\n", {{"last", "last", 4, 40}}},
        {"carriage returns belong to the line ending",
         "#[brindlemoor::task]\r\nfn crlf() {\r\n}\r\n\r\n",
         {{"crlf", "crlf", 2, 4}}},
        {"a nested function on the next line ends the range at once",
         "#[brindlemoor::task]\nfn outer() {\n    fn inner() {}\n    inner();\n}\n",
         {{"outer", "outer", 2, 2}}},
        {"a comment naming the function moves its start",
         "// see fn target below\n#[brindlemoor::task]\nfn target() {\n}\n",
         {{"target", "target", 1, 2}}},
        {"two functions on one line: only the first is in the scan",
         "#[brindlemoor::task] fn one() {} #[brindlemoor::task] fn two() {}\n",
         {{"one", "one", 1, 1}}},
        {"main drops one trailing _main, task keeps it",
         "#[brindlemoor::main]\nfn build_main() {}\n#[brindlemoor::task]\nfn step_main() {}\n"
         "#[brindlemoor::main]\nfn main() {}\n#[brindlemoor::main]\nfn x_main_main() {}\n",
         {{"build_main", "build", 2, 3},
          {"step_main", "step_main", 4, 5},
          {"main", "main", 6, 7},
          {"x_main_main", "x_main", 8, 8}}},
        {"_main has an empty id: no probe, the others still get theirs",
         "#[brindlemoor::main]\nfn _main() {}\n#[brindlemoor::task]\nfn kept() {}\n",
         {{"kept", "kept", 4, 4}}},
        {"name items",
         "#[brindlemoor::task(name = \"a\", name = \"b\")]\nfn two_names() {}\n"
         "#[brindlemoor::task(name = 7, other = \"x\", name = \"later\")]\nfn number_skipped() {}\n"
         "#[brindlemoor::task(retries = 3, \"loose\")]\nfn no_name() {}\n"
         "#[brindlemoor::main(name = r#\"raw.id\"#)]\nfn raw_main() {}\n"
         "#[brindlemoor::main(name = \"keeps_main\")]\nfn x() {}\n"
         "#[brindlemoor::task(name = b\"bytes\")]\nfn byte_string() {}\n"
         "#[brindlemoor::task = \"ignored\"]\nfn name_value_form() {}\n",
         {{"two_names", "a", 2, 3},
          {"number_skipped", "later", 4, 5},
          {"no_name", "no_name", 6, 7},
          {"raw_main", "raw.id", 8, 9},
          {"x", "keeps_main", 10, 11},
          {"byte_string", "byte_string", 12, 13},
          {"name_value_form", "name_value_form", 14, 14}}},
        {"the first marking attribute decides",
         "#[brindlemoor::other]\n#[brindlemoor::task]\n#[brindlemoor::main(name = \"m\")]\nfn first_wins() {}\n"
         "#[brindlemoor::task(name = \"not valid\")]\n#[brindlemoor::main]\nfn invalid_stops() {}\n"
         "#[::brindlemoor::task]\nfn leading_colons() {}\n",
         {{"first_wins", "first_wins", 4, 6}, {"leading_colons", "leading_colons", 9, 9}}},
        {"attributes that do not mark",
         "#[task]\nfn a() {}\n#[main]\nfn b() {}\n#[x::brindlemoor::task]\nfn c() {}\n#[brindlemoor]\nfn d() {}\n"
         "#[other::task]\nfn e() {}\nfn unmarked() {}\n",
         {}},
        {"only top-level functions",
         "mod inner {\n    #[brindlemoor::task]\n    fn in_module() {}\n}\n"
         "struct S;\nimpl S {\n    #[brindlemoor::task]\n    fn method() {}\n}\n"
         "trait T {\n    #[brindlemoor::task]\n    fn provided() {}\n}\n",
         {}},
        {"a name the line scan never finds",
         "#[brindlemoor::task]\nfn\nsplit_name() {}\n#[brindlemoor::task]\nfn r#type() {}\n",
         {}},
        {"an invalid text parses to nothing", "#[brindlemoor::task]\nfn broken( {\n", {}},
        {"an empty text", "", {}},
    };
    // The case name is traced because several cases expect an empty list and would otherwise look
    // the same in a failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(probes_of(c.source), c.expected);
    }
}

// The id is the text of `Digest::from_parts` over a version tag, the path, the function, the task
// and both line numbers in decimal. Function and task come before the lines here, even though
// `debug_probe` takes them in a different order.
TEST(DebugProbes, IdsAreDigestsOfTheProbeFields) {
    // Computed independently over the length-prefixed parts.
    core::BundleDebugProbe probe =
        core::debug_probe("src/lib.rs", 3, 9, "build_main", core::TaskDefinitionId::parse("build"));
    EXPECT_EQ(
        probe.id,
        core::Digest::from_parts({"bundle-debug-probe:v1", "src/lib.rs", "build_main", "build", "3", "9"}).text());
    // The pinned hex text also catches a change in `Digest::from_parts` itself, which the line
    // above could not.
    EXPECT_EQ(probe.id, "sha256:45d7d9d99243a95c9c89791c104c51b51e67da0af2f96262815dbb6c62ed825f");
    // The JSON object lists its keys in byte order and writes line numbers as numbers, not
    // strings.
    EXPECT_EQ(core::to_compact_json(probe.to_json()),
              "{\"function\":\"build_main\",\"id\":\"" + probe.id +
                  "\",\"line_end\":9,\"line_start\":3,\"source_path\":\"src/lib.rs\",\"task\":\"build\"}");

    // Every field enters the id, line numbers included.
    std::vector<std::string> ids{probe.id};
    // Each variant changes one field. The last one moves digits from one line-number part into the
    // other, and its end is below its start, which `debug_probe` still accepts.
    for (const auto& other : {
             core::debug_probe("src/main.rs", 3, 9, "build_main", core::TaskDefinitionId::parse("build")),
             core::debug_probe("src/lib.rs", 4, 9, "build_main", core::TaskDefinitionId::parse("build")),
             core::debug_probe("src/lib.rs", 3, 10, "build_main", core::TaskDefinitionId::parse("build")),
             core::debug_probe("src/lib.rs", 3, 9, "build", core::TaskDefinitionId::parse("build")),
             core::debug_probe("src/lib.rs", 3, 9, "build_main", core::TaskDefinitionId::parse("build_main")),
             core::debug_probe("src/lib.rs", 39, 0, "build_main", core::TaskDefinitionId::parse("build")),
         }) {
        // Each new id is compared with all earlier ones, so the seven ids are shown to be pairwise
        // distinct.
        for (const auto& seen : ids) EXPECT_NE(other.id, seen);
        ids.push_back(other.id);
    }
}

TEST(DebugProbes, MovingAFunctionChangesItsIdButEditingItsBodyDoesNot) {
    const std::string source = "#[brindlemoor::task]\nfn job() {\n    work();\n}\n";
    const std::string edited = "#[brindlemoor::task]\nfn job() {\n    other_work(1, 2);\n}\n";
    const std::string moved = "\n" + source;
    auto a = core::discover_source_debug_probes("src/lib.rs", source);
    auto b = core::discover_source_debug_probes("src/lib.rs", edited);
    auto c = core::discover_source_debug_probes("src/lib.rs", moved);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(a[0].id, b[0].id);
    EXPECT_NE(a[0].id, c[0].id);
    EXPECT_EQ(c[0].line_start, 3u);
}

TEST(DebugProbes, ProbeTaskOfParsedFunctions) {
    // A name of 255 bytes is valid, one of 256 is refused; escapes are resolved before the check.
    const std::string ok = "#[brindlemoor::task(name = \"" + std::string(255, 'a') + "\")] fn f() {}";
    const std::string too_long = "#[brindlemoor::task(name = \"" + std::string(256, 'a') + "\")] fn f() {}";
    // Inside the C++ literal, "\\t" becomes a backslash-t in the Rust text. That escape resolves
    // to a tab, which is refused.
    const std::string control = "#[brindlemoor::task(name = \"a\\tb\")] fn f() {}";
    // The Rust escapes resolve to '-' and '.', and the resolved name "a-b." is accepted.
    const std::string escaped = "#[brindlemoor::task(name = \"a\\u{2d}b\\x2e\")] fn f() {}";
    // `at(0)` throws rather than reading out of range if parsing yields no item.
    auto task_of = [](const std::string& source) -> std::optional<std::string> {
        core::RustFile file = core::parse_rust_file(source);
        EXPECT_EQ(file.items.size(), 1u);
        auto task = core::brindlemoor_probe_task(file.items.at(0));
        if (!task) return std::nullopt;
        return task->text();
    };
    EXPECT_EQ(task_of(ok), std::string(255, 'a'));
    EXPECT_EQ(task_of(too_long), std::nullopt);
    EXPECT_EQ(task_of(control), std::nullopt);
    EXPECT_EQ(task_of(escaped), "a-b.");
}
