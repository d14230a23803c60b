/*
 * Tests the core Rust source parser on many kinds of input: corpus files that must parse or must
 * fail at a marked line and column, item outlines, attribute forms and meta items, escapes in
 * string values, error positions and wording, depth bounds, texts that end anywhere, and replayed
 * fuzz inputs. Helpers render parse results as strings with outline, attribute_text and summarise,
 * so one EXPECT_EQ compares a whole model. Most tests run both the full parse and the light parse
 * (functions_and_modules_only). They require the two to fail with the same message or to yield the
 * same functions, modules and entrypoint attributes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "core/bundle.hpp"
#include "core/rust_syntax.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
namespace fs = std::filesystem;

namespace {

// The corpus lives under the source tree named by BRINDLEMOOR_SOURCE_DIR, in one subdirectory per
// kind, such as "valid" or "invalid".
fs::path corpus_dir(const std::string& kind) {
    return fs::path(BRINDLEMOOR_SOURCE_DIR) / "tests/support/rust_corpus" / kind;
}

// Inputs are built exactly at this depth, which must parse, and one level past it, which must
// fail.
constexpr int kBound = 256;  // how deep the parser lets modules and use groups nest

std::string repeated(std::string_view text, int count) {
    std::string out;
    out.reserve(text.size() * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

// The file is opened in binary mode, so CR LF pairs, byte order marks and invalid UTF-8 reach the
// parser unchanged.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Only .rs files are taken, and they are sorted so tests walk the corpus in a fixed order whatever
// the directory returns; std::filesystem throws if the directory cannot be opened.
std::vector<fs::path> corpus_files(const std::string& kind) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(corpus_dir(kind))) {
        if (entry.path().extension() == ".rs") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// "trait=" keeps a trait alias apart from a trait in outlines. The "?" after the switch is reached
// only for a value outside the listed enumerators.
const char* kind_name(core::RustItem::Kind kind) {
    switch (kind) {
        case core::RustItem::Kind::Function: return "fn";
        case core::RustItem::Kind::Module: return "mod";
        case core::RustItem::Kind::Struct: return "struct";
        case core::RustItem::Kind::Enum: return "enum";
        case core::RustItem::Kind::Union: return "union";
        case core::RustItem::Kind::Trait: return "trait";
        case core::RustItem::Kind::TraitAlias: return "trait=";
        case core::RustItem::Kind::Impl: return "impl";
        case core::RustItem::Kind::TypeAlias: return "type";
        case core::RustItem::Kind::Const: return "const";
        case core::RustItem::Kind::Static: return "static";
        case core::RustItem::Kind::Use: return "use";
        case core::RustItem::Kind::ExternCrate: return "extern-crate";
        case core::RustItem::Kind::ExternBlock: return "extern";
        case core::RustItem::Kind::MacroRules: return "macro_rules";
        case core::RustItem::Kind::MacroInvocation: return "invoke";
        case core::RustItem::Kind::Macro2: return "macro";
    }
    return "?";
}

// "kind name" for each item, nested module items in braces.
std::string outline(const std::vector<core::RustItem>& items) {
    std::string out;
    for (const core::RustItem& item : items) {
        if (!out.empty()) out += ", ";
        out += kind_name(item.kind);
        if (!item.name.empty()) out += " " + item.name;
        if (item.kind == core::RustItem::Kind::Module && item.has_body) out += " {" + outline(item.items) + "}";
    }
    return out;
}

// Segments are joined with "::", and leading adds one more in front: {"a", "b"} with leading gives
// "::a::b".
std::string path_text(const std::vector<std::string>& path, bool leading) {
    std::string out = leading ? "::" : "";
    for (size_t i = 0; i < path.size(); ++i) out += (i ? "::" : "") + path[i];
    return out;
}

// A literal with a string value prints that decoded value in quotes, so r#"x"# shows as "x". Other
// literals print their source text, and a missing value prints "?".
std::string literal_text(const std::optional<core::RustLiteral>& value) {
    if (!value) return "?";
    if (value->string_value) return "\"" + *value->string_value + "\"";
    return value->text;
}

// A list whose contents did not parse as meta items prints "(~)" instead of its items; parsed
// lists recurse to any depth.
std::string meta_text(const std::vector<core::RustMetaItem>& items) {
    std::string out;
    for (const core::RustMetaItem& m : items) {
        if (!out.empty()) out += ", ";
        out += path_text(m.path, m.leading_colons);
        if (m.form == core::RustMetaItem::Form::List) out += m.list_parsed ? "(" + meta_text(m.list) + ")" : "(~)";
        if (m.form == core::RustMetaItem::Form::NameValue) out += " = " + literal_text(m.value);
    }
    return out;
}

// An attribute written back in a normal form: path, then `(meta items)` or `(~)` when the
// arguments are not meta items, or ` = value` (a literal, its string value in quotes, ? for none).
std::string attribute_text(const core::RustAttribute& a) {
    // Forms other than List and NameValue add nothing after the path.
    std::string out = path_text(a.path, a.leading_colons);
    if (a.form == core::RustAttribute::Form::List) out += a.meta_list ? "(" + meta_text(*a.meta_list) + ")" : "(~)";
    if (a.form == core::RustAttribute::Form::NameValue) out += " = " + literal_text(a.value);
    return out;
}

}  // namespace

// Only the two-segment path is compared, so a leading "::" (a separate flag) and raw prefixes
// (dropped from segments) do not change the result.
static bool marks_entrypoint(const core::RustAttribute& a) {
    return a.path == std::vector<std::string>{"brindlemoor", "main"};
}

// What discovery reads of a model: functions and modules, their names, the attributes that
// may mark an entrypoint with their forms and name arguments, at every depth.
static void summarise(const std::vector<core::RustItem>& items, std::string& out) {
    for (const core::RustItem& item : items) {
        if (item.kind != core::RustItem::Kind::Function && item.kind != core::RustItem::Kind::Module) continue;
        out += (item.kind == core::RustItem::Kind::Function ? "fn " : "mod ") + item.name + " [";
        for (const core::RustAttribute& a : item.attributes) {
            if (!marks_entrypoint(a)) continue;
            for (const auto& segment : a.path) out += segment + "::";
            // The form is printed as its integer value, followed by + or - for whether a meta list
            // was built, so the two parses must agree on both.
            out += std::to_string(static_cast<int>(a.form)) + (a.meta_list ? "+" : "-");
            // value_or("") prints an attribute with no name argument as an empty name, which still
            // separates it from a missing attribute.
            out += core::attribute_name_argument(a).value_or("") + ";";
        }
        out += "] {";
        summarise(item.items, out);
        out += "}\n";
    }
}

TEST(RustCorpus, EveryValidFileParses) {
    const auto files = corpus_files("valid");
    // The minimum count makes a missing or misplaced corpus fail instead of passing with nothing
    // checked.
    ASSERT_GE(files.size(), 15u);
    core::RustParseOptions light;
    light.functions_and_modules_only = true;
    for (const fs::path& file : files) {
        try {
            const std::string text = read_bytes(file);
            std::string full_summary, light_summary;
            summarise(core::parse_rust_file(text).items, full_summary);
            summarise(core::parse_rust_file(text, light).items, light_summary);
            // The light parse that discovery uses must see the same functions and modules.
            EXPECT_EQ(light_summary, full_summary) << file.filename();
        } catch (const core::RustSyntaxError& e) {
            // A syntax error in one file records a failure and the loop moves on, so one run
            // reports every bad file.
            ADD_FAILURE() << file.filename() << ": " << e.what();
        }
    }
}

// Each invalid file names on its first line where its fault lies: "// expect: line L, column C".
TEST(RustCorpus, EveryInvalidFileFailsAtItsMarkedPosition) {
    const auto files = corpus_files("invalid");
    ASSERT_GE(files.size(), 30u);
    // Without multiline mode, ^ in std::regex matches only at the start of the input, so the
    // marker must be the file's very first line.
    const std::regex marker(R"(^// expect: line (\d+), column (\d+)\n)");
    for (const fs::path& file : files) {
        const std::string text = read_bytes(file);
        std::smatch m;
        // A file with no marker stops the whole test, because its expected position is unknown.
        ASSERT_TRUE(std::regex_search(text, m, marker)) << file.filename();
        const uint32_t line = static_cast<uint32_t>(std::stoul(m[1]));
        const uint32_t column = static_cast<uint32_t>(std::stoul(m[2]));
        // Both modes must fail, and at the same line and column.
        for (bool light : {false, true}) {
            core::RustParseOptions options;
            options.functions_and_modules_only = light;
            try {
                core::parse_rust_file(text, options);
                ADD_FAILURE() << file.filename() << " parsed (light: " << light << ")";
            } catch (const core::RustSyntaxError& e) {
                const std::string prefix =
                    "line " + std::to_string(line) + ", column " + std::to_string(column) + ": expected ";
                // rfind with position 0 checks only for a match at the start, so this tests that
                // the message begins with the prefix.
                EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << file.filename() << ": " << e.what();
                EXPECT_EQ(e.line(), line) << file.filename();
                EXPECT_EQ(e.column(), column) << file.filename();
            }
        }
    }
}

TEST(RustSyntax, ItemsInOrderWithNamesAndPositions) {
    const std::string source =
        "#![allow(unused)]\n"
        "use std::fmt;\n"
        "/// docs\n"
        "#[brindlemoor::main]\n"
        "pub(crate) const unsafe extern \"C\" fn r#build_main() {}\n"
        "mod outer {\n"
        "    #![allow(dead_code)]\n"
        "    mod inner { async fn deep() {} }\n"
        "    impl Foo { fn method() {} }\n"
        "    mod file;\n"
        "}\n"
        "unsafe extern \"C\" { safe fn f(); }\n"
        "struct S<T: Iterator<Item = Vec<u8>>>(T);\n"
        "enum E { A }\n"
        "union U { a: u8 }\n"
        "unsafe auto trait Marker {}\n"
        "trait Both = Send + Sync;\n"
        "type T = u8;\n"
        "const _: u8 = 1;\n"
        "static mut S2: u8 = 0;\n"
        "extern crate alloc as a;\n"
        "macro_rules! m { () => {} }\n"
        "m!();\n"
        "pub macro two() {}\n"
        "\tfn tabbed() {}\n";
    // The file-level #![allow(unused)] is stored in inner_attributes and is not an item, so
    // items[0] is the use and items[1] is the function.
    const core::RustFile file = core::parse_rust_file(source);
    // Names come without their prefixes: r#build_main is "build_main", "extern crate alloc as a"
    // is named after the crate, not the alias, and "const _" keeps "_".
    EXPECT_EQ(
        outline(file.items),
        "use, fn build_main, mod outer {mod inner {fn deep}, impl, mod file}, extern, struct S, enum E, union U, "
        "trait Marker, trait= Both, type T, const _, static S2, extern-crate alloc, macro_rules m, invoke, macro two, "
        "fn tabbed");
    ASSERT_EQ(file.inner_attributes.size(), 1u);
    EXPECT_EQ(attribute_text(file.inner_attributes[0]), "allow(unused)");

    const core::RustItem& build = file.items[1];
    ASSERT_EQ(build.attributes.size(), 2u);
    // The /// line turns into a doc attribute that keeps the space after the slashes, as " docs".
    EXPECT_TRUE(build.attributes[0].doc_comment);
    EXPECT_EQ(attribute_text(build.attributes[0]), "doc = \" docs\"");
    EXPECT_EQ(attribute_text(build.attributes[1]), "brindlemoor::main");
    EXPECT_EQ(build.position.line, 5u);
    EXPECT_EQ(build.position.column, 1u);
    EXPECT_EQ(build.name_position.line, 5u);
    // The name position points at the r# prefix. The words "pub(crate) const unsafe extern "C" fn
    // " take 38 characters, so r# starts at column 39.
    EXPECT_EQ(build.name_position.column, 39u);
    EXPECT_EQ(build.attributes[1].position.line, 4u);

    const core::RustItem& outer = file.items[2];
    EXPECT_TRUE(outer.has_body);
    ASSERT_EQ(outer.inner_attributes.size(), 1u);
    EXPECT_EQ(attribute_text(outer.inner_attributes[0]), "allow(dead_code)");
    // Inside outer, items[2] is "mod file;" (after inner and the impl), which has no body.
    EXPECT_FALSE(outer.items[2].has_body);
    EXPECT_EQ(outer.items[0].items[0].name_position.line, 8u);
    EXPECT_EQ(outer.items[0].items[0].name_position.column, 26u);

    const core::RustItem& tabbed = file.items.back();
    EXPECT_EQ(tabbed.position.line, 25u);
    EXPECT_EQ(tabbed.position.column, 2u);  // a tab is one character
}

// Each source must parse into exactly these items: a token lexed wrongly or a header end missed
// shows up as a parse error or a different outline.
TEST(RustSyntax, TrickyTokensKeepItemsApart) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"fn a() { let c = '}'; let q = '\\''; } fn b() {}", "fn a, fn b"},
        {"fn a<'x>(s: &'x str) -> &'x str { 'outer: loop { break 'outer s; } } fn b() {}", "fn a, fn b"},
        {"fn a() { let s = r#\"}\"# ; let t = r##\"\"#}\"##; } fn b() {}", "fn a, fn b"},
        {"fn a() { /* } /* { */ } */ } fn b() {}", "fn a, fn b"},
        {"fn a() { let s = \"}\\\"}\"; let b = b'}'; let bs = b\"{\"; let c = c\"}\"; } fn b() {}", "fn a, fn b"},
        {"fn a() { let x = 'a'; let y = '\\u{7D}'; let z = '\"'; } fn b() {}", "fn a, fn b"},
        {"fn a() -> impl Fn(u8) -> Box<dyn Fn() -> u8> { todo!() } fn b() {}", "fn a, fn b"},
        {"fn a<const N: usize>() -> [u8; { N }] where [u8; N]: Sized {} fn b() {}", "fn a, fn b"},
        {"impl<const N: usize> W<{ N + 1 }> { fn m() {} } fn b() {}", "impl, fn b"},
        {"struct A<T = Vec<Vec<u8>>>(T) where T: Clone; fn b() {}", "struct A, fn b"},
        {"struct A where Vec<u8>: Clone { x: u8 } fn b() {}", "struct A, fn b"},
        {"const A: S = S { a: 1 }; const B: u8 = { 1 }; fn b() {}", "const A, const B, fn b"},
        {"const F: fn() -> u8 = || -> u8 { 1 }; fn b() {}", "const F, fn b"},
        {"trait T<X = u8>: Fn() -> u8 where Self: Sized { fn m(); } fn b() {}", "trait T, fn b"},
        {"type A<T> = <T as Iterator>::Item; fn b() {}", "type A, fn b"},
        {"use a::{b::{self, c as _}, d::*}; fn b() {}", "use, fn b"},
        {"m! { } n!(); o![]; ::p::q!{} fn b() {}", "invoke, invoke, invoke, invoke, fn b"},
        {"fn r#fn() {} fn café() {} fn _private() {}", "fn fn, fn café, fn _private"},
        {"fn a() { let x = 1.; let y = 1..2; let z = 0x1f_u8; let w = 1e-3; let t = t.0.1; } fn b() {}", "fn a, fn b"},
        {"fn async() {} fn try() {} fn dyn() {} fn union() {} fn auto() {}",
         "fn async, fn try, fn dyn, fn union, fn auto"},
        {"union!(); auto!(); macro_rules!(); async!();", "invoke, invoke, invoke, invoke"},
        {"mod a { mod b { mod c {} } } mod d;", "mod a {mod b {mod c {}}}, mod d"},
        // 2015 code may name a constant after a later keyword; qualifiers still begin functions.
        {"const async: u32 = 0; pub const safe: u8 = 1; fn b() {}", "const async, const safe, fn b"},
        {"const async fn a() {} const async unsafe fn b() {} const safe extern \"C\" fn c() {} const unsafe fn d() {}",
         "fn a, fn b, fn c, fn d"},
        // Doc comments on generic parameters, wherever an item declares them.
        {"struct A<\n/// doc\nT>(T); enum B</** doc */ T> { X(T) } fn b() {}", "struct A, enum B, fn b"},
        {"impl<\n/// doc\n'a, #[cfg(x)] /// doc\nT> X<'a, T> { fn m() {} } type C</// doc\nT> = T; fn b() {}",
         "impl, type C, fn b"},
        {"fn a<\n/// doc\nT>() {} trait T</// doc\nX> {} fn b() {}", "fn a, trait T, fn b"},
    };
    for (const auto& [source, expected] : cases) {
        try {
            EXPECT_EQ(outline(core::parse_rust_file(source).items), expected) << source;
        } catch (const core::RustSyntaxError& e) {
            // A syntax error is recorded as a failure for that source, and the remaining cases
            // still run.
            ADD_FAILURE() << source << ": " << e.what();
        }
    }
}

TEST(RustSyntax, AttributePathsFormsAndMetaItems) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"#[brindlemoor::main]", "brindlemoor::main"},
        {"#[::brindlemoor::main]", "::brindlemoor::main"},
        {"#[r#brindlemoor::r#main]", "brindlemoor::main"},
        {"#[brindlemoor::main = \"x\"]", "brindlemoor::main = \"x\""},
        {"#[brindlemoor::main()]", "brindlemoor::main()"},
        {"#[brindlemoor::main(name = \"deploy\")]", "brindlemoor::main(name = \"deploy\")"},
        {"#[brindlemoor::main(name = \"a\", name = \"b\",)]", "brindlemoor::main(name = \"a\", name = \"b\")"},
        {"#[brindlemoor::main(other = 1, name = \"c\")]", "brindlemoor::main(other = 1, name = \"c\")"},
        {"#[brindlemoor::main(name = 7)]", "brindlemoor::main(name = 7)"},
        {"#[brindlemoor::main(name = deploy)]", "brindlemoor::main(name = ?)"},
        {"#[brindlemoor::main(name = a::b)]", "brindlemoor::main(name = ?)"},
        {"#[brindlemoor::main(name = 1 + 2)]", "brindlemoor::main(name = ?)"},
        {"#[brindlemoor::main(name = true)]", "brindlemoor::main(name = true)"},
        {"#[brindlemoor::main(name = b\"x\")]", "brindlemoor::main(name = b\"x\")"},
        {"#[brindlemoor::main(name = c\"x\")]", "brindlemoor::main(name = c\"x\")"},
        {"#[brindlemoor::main(name = r#\"x\"#)]", "brindlemoor::main(name = \"x\")"},
        {"#[brindlemoor::task(flag, a::b(c, d = \"e\"), l[1, 2], crate = \"k\")]",
         "brindlemoor::task(flag, a::b(c, d = \"e\"), l(~), crate = \"k\")"},
        {"#[derive(Debug, Clone)]", "derive(Debug, Clone)"},
        {"#[cfg(all(unix, not(test)))]", "cfg(all(unix, not(test)))"},
        {"#[unsafe(no_mangle)]", "unsafe(no_mangle)"},
        {"#[x(a(1 + 2), b)]", "x(a(~), b)"},
        // Argument lists that are not meta items: the attribute stands, its meta list is none.
        {"#[brindlemoor::main(\"deploy\")]", "brindlemoor::main(~)"},
        {"#[brindlemoor::main(name)]", "brindlemoor::main(name)"},
        {"#[brindlemoor::main(name =)]", "brindlemoor::main(~)"},
        {"#[brindlemoor::main(name == \"x\")]", "brindlemoor::main(~)"},
        {"#[brindlemoor::main(a,, b)]", "brindlemoor::main(~)"},
        {"#[brindlemoor::main(, a)]", "brindlemoor::main(~)"},
        {"#[brindlemoor::main(a b)]", "brindlemoor::main(~)"},
        {"#[brindlemoor::main(a = 1 b = 2)]", "brindlemoor::main(a = ?)"},
        {"#[brindlemoor::main { name = \"x\" }]", "brindlemoor::main(name = \"x\")"},
    };
    core::RustParseOptions light;
    light.functions_and_modules_only = true;
    for (const auto& [attr, expected] : cases) {
        // Between other attributes and doc comments, which the light parse only checks.
        const std::string source = "/// doc\n#[inline]\n" + attr + "\n#[cfg(x)]\nfn f() {}\n";
        try {
            const core::RustFile file = core::parse_rust_file(source);
            ASSERT_EQ(file.items.size(), 1u) << attr;
            ASSERT_EQ(file.items[0].attributes.size(), 4u) << attr;
            EXPECT_EQ(attribute_text(file.items[0].attributes[2]), expected) << attr;
            // The light parse keeps the attribute exactly when it may mark an entrypoint, and
            // then as the full parse builds it.
            const core::RustFile lite = core::parse_rust_file(source, light);
            ASSERT_EQ(lite.items.size(), 1u) << attr;
            // The expected light result depends on the full parse's path, so a leading "::" form
            // is kept as well.
            if (marks_entrypoint(file.items[0].attributes[2])) {
                ASSERT_EQ(lite.items[0].attributes.size(), 1u) << attr;
                EXPECT_EQ(attribute_text(lite.items[0].attributes[0]), expected) << attr;
                EXPECT_EQ(core::attribute_name_argument(lite.items[0].attributes[0]),
                          core::attribute_name_argument(file.items[0].attributes[2]))
                    << attr;
            } else {
                // Attributes that cannot mark an entrypoint, doc comments included, are dropped
                // from the light model altogether.
                EXPECT_TRUE(lite.items[0].attributes.empty()) << attr;
            }
        } catch (const core::RustSyntaxError& e) {
            ADD_FAILURE() << attr << ": " << e.what();
        }
    }
}

// The light parse checks the attributes it does not build as they come instead of reading each
// one whole first; it must still fail as the full parse does, where the full parse does, also
// when a fault in the attribute's form comes before a fault in its tokens.
TEST(RustSyntax, MalformedAttributesFailAlikeInBothParses) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"#[]", "line 1, column 3: expected an attribute path"},
        {"#[a::]", "line 1, column 6: expected an attribute path"},
        {"#[_]", "line 1, column 3: expected an attribute path"},
        {"#[(a)]", "line 1, column 3: expected an attribute path"},
        {"#[\"a\"]", "line 1, column 3: expected an attribute path"},
        {"#[a b]", "line 1, column 5: expected (, [, {, = or ] after the attribute path"},
        {"#[a::b 'x']", "line 1, column 8: expected (, [, {, = or ] after the attribute path"},
        {"#[a =]", "line 1, column 6: expected a value after = in the attribute"},
        {"#[a(b) c]", "line 1, column 8: expected ] after the attribute's arguments"},
        {"#[a(b) (c)]", "line 1, column 8: expected ] after the attribute's arguments"},
        {"#[a(b) [c] d]", "line 1, column 8: expected ] after the attribute's arguments"},
        {"#[a(b]", "line 1, column 6: expected ) to close the ( at line 1, column 4"},
        {"#[a(b))]", "line 1, column 7: expected ] to close the [ at line 1, column 2"},
        {"#[a)]", "line 1, column 4: expected ] to close the [ at line 1, column 2"},
        {"#[a", "line 2, column 10: expected ] to close the [ at line 1, column 2"},
        {"#[a = 1", "line 2, column 10: expected ] to close the [ at line 1, column 2"},
        {"#[a = (1]", "line 1, column 9: expected ) to close the ( at line 1, column 7"},
        // A fault in the tokens after one in the form: the tokens are read first.
        {"#[a b \"x]", "line 1, column 7: expected \" to close the string literal"},
        {"#[ a::b(c) d '\\q' ]", "line 1, column 15: expected a known escape sequence"},
        {"#[::(x) \"y\" {]", "line 1, column 14: expected } to close the { at line 1, column 13"},
        {"#[a(b) c (d]", "line 1, column 12: expected ) to close the ( at line 1, column 10"},
        {"#[a = 1 /* x]\nfn f() {}", "line 1, column 9: expected `*/` to close the block comment"},
        {"#![a b]", "line 1, column 6: expected (, [, {, = or ] after the attribute path"},
        {"#![a(b) c \"x]", "line 1, column 11: expected \" to close the string literal"},
        {"mod m { #![x y] }", "line 1, column 14: expected (, [, {, = or ] after the attribute path"},
        {"fn f() {}\n#[brindlemoor::main x]\nfn g() {}",
         "line 2, column 21: expected (, [, {, = or ] after the attribute path"},
        {"#[brindlemoor::main]\n#[a b]\nfn g() {}",
         "line 2, column 5: expected (, [, {, = or ] after the attribute path"},
    };
    for (const auto& [source, expected] : cases) {
        for (bool light : {false, true}) {
            core::RustParseOptions options;
            options.functions_and_modules_only = light;
            try {
                core::parse_rust_file(source + "\nfn f() {}", options);
                ADD_FAILURE() << source << " parsed (light: " << light << ")";
            } catch (const core::RustSyntaxError& e) {
                // The whole message is compared, position and wording, and it must be the same in
                // both modes.
                EXPECT_EQ(std::string(e.what()), expected) << source << " (light: " << light << ")";
            }
        }
    }
}

// The lexer's scanning loops stop at the NUL just past the text rather than checking for its end:
// a text may end anywhere, and a NUL inside it is still one of its characters. Each text is given
// as a std::string (parsed where it stands), as a view (copied first) and in a buffer that ends
// with its NUL (where a sanitizer sees any read beyond) to one parser in turn, failed parses
// included.
TEST(RustSyntax, TextsEndingAnywhereAndNulBytes) {
    using namespace std::string_literals;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"fn f() {} // a comment at the end"s, "f"},
        {"fn f() {} /// a doc comment at the end"s, "line 1, column 39: expected an item after the attributes"},
        {"fn f() { // a NUL \0 in a comment\n}"s, "f"},
        {"fn f() { \"a \0 b\" }"s, "f"},
        {"fn f() { c\"a \0 b\" }"s, "line 1, column 14: expected no NUL character in a C string literal"},
        {"fn f() { \0 }"s, "line 1, column 10: expected a token (an identifier, literal, punctuation or delimiter)"},
        {"fn f() {\0"s, "line 1, column 9: expected a token (an identifier, literal, punctuation or delimiter)"},
        {"fn f() { r"s, "line 1, column 11: expected } to close the { at line 1, column 8"},
        {"fn f() { 1"s, "line 1, column 11: expected } to close the { at line 1, column 8"},
        {"fn f() { /"s, "line 1, column 11: expected } to close the { at line 1, column 8"},
        {"fn f() { '"s, "line 1, column 10: expected a character literal or a lifetime"},
        {"fn f() { /* "s, "line 1, column 10: expected `*/` to close the block comment"},
        {"fn f() {} \xC3"s, "line 1, column 11: expected valid UTF-8 text"},
        {"fn f() { b"s, "line 1, column 11: expected } to close the { at line 1, column 8"},
        {"fn f() { br"s, "line 1, column 12: expected } to close the { at line 1, column 8"},
        {"fn f() { r#"s, "line 1, column 12: expected } to close the { at line 1, column 8"},
        {"fn f() { \"\\"s, "line 1, column 10: expected the literal to be closed"},
        {"fn f() { 1e"s, "line 1, column 11: expected at least one digit in the exponent"},
        {"// a comment ending in a CR\r"s, ""},
        {"/// a doc comment ending in a CR\r"s,
         "line 1, column 33: expected a line feed after the carriage return (a bare carriage return is not allowed here)"},
        {"fn f() {} /** doc */"s, "line 1, column 21: expected an item after the attributes"},
        {"#"s, "line 1, column 1: expected an item"},
        {"#["s, "line 1, column 3: expected ] to close the [ at line 1, column 2"},
        {"#![a"s, "line 1, column 5: expected ] to close the [ at line 1, column 3"},
        {"mod m"s, "line 1, column 6: expected { or ; after the module name"},
        {"fn f() { x }\n// \xE2\x80"s, "line 2, column 4: expected valid UTF-8 text"},
        {"fn f() { // twelve bytes, then more than eight: \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 and \r at last\n}"s,
         "f"},
    };
    // One parser object per mode handles every case, failed parses included, so state left over
    // from one text must not change the result for the next.
    for (bool light : {false, true}) {
        core::RustParseOptions options;
        options.functions_and_modules_only = light;
        core::RustFileParser parser(options);
        // A success is reduced to the item names joined by commas and a failure to its message, so
        // one string comparison covers both outcomes.
        auto outcome = [](auto parse) {
            try {
                std::string names;
                for (const core::RustItem& item : parse().items) names += (names.empty() ? "" : ", ") + item.name;
                return names;
            } catch (const core::RustSyntaxError& e) {
                return std::string(e.what());
            }
        };
        for (const auto& [source, expected] : cases) {
            // The buffer is exactly the text plus one NUL, and the view leaves that NUL out.
            // parse_terminated relies on it sitting right after the last character.
            const std::unique_ptr<char[]> exact(new char[source.size() + 1]);
            std::memcpy(exact.get(), source.data(), source.size());
            exact[source.size()] = '\0';
            const std::string_view terminated(exact.get(), source.size());
            EXPECT_EQ(outcome([&] { return parser.parse_terminated(terminated); }), expected)
                << source << " (light: " << light << ")";
            // The same text through the std::string overload and then through the string_view
            // overload must give the same outcome as parse_terminated.
            EXPECT_EQ(outcome([&] { return core::parse_rust_file(source, options); }), expected)
                << source << " (light: " << light << ")";
            EXPECT_EQ(outcome([&] { return core::parse_rust_file(std::string_view(source), options); }), expected)
                << source << " (light: " << light << ")";
        }
    }
}

TEST(RustSyntax, StringValuesResolveEscapes) {
    struct Case {
        std::string literal;
        std::optional<std::string> value;
    };
    // The length 15 is given explicitly because the expected value holds a NUL, and construction
    // from a C string would stop there.
    const std::vector<Case> cases = {
        {R"("plain")", "plain"},
        {R"("")", ""},
        {R"("a\nb\tc\rd\\e\0f\'g\"h")", std::string("a\nb\tc\rd\\e\0f'g\"h", 15)},
        {R"("\x41\x7F")", "A\x7F"},
        {R"("\u{48}\u{e9}\u{2713}\u{1F600}\u{1_F6_00}")", "H\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
        {"\"line one\\\n     line two\"", "line oneline two"},
        {"\"crlf\r\nkept as lf\"", "crlf\nkept as lf"},
        {"\"continued\\\r\n   here\"", "continuedhere"},
        {"\"héllo ✓\"", "héllo ✓"},
        {R"(r"raw \n stays")", "raw \\n stays"},
        {R"(r#"with "quotes""#)", "with \"quotes\""},
        {R"(r###"a "## b"###)", "a \"## b"},
        {"r\"raw\r\nlines\"", "raw\nlines"},
        {R"(b"bytes")", std::nullopt},
        {R"(br"raw bytes")", std::nullopt},
        {R"(c"c string")", std::nullopt},
        {R"(cr"raw c")", std::nullopt},
        {R"('c')", std::nullopt},
        {R"(42)", std::nullopt},
    };
    for (const Case& c : cases) {
        // Each literal is used twice, once as a name argument in a meta list and once as the value
        // of a name-value attribute, and both places must decode it the same way.
        const std::string source = "#[a(name = " + c.literal + ")]\n#[b = " + c.literal + "]\nfn f() {}\n";
        try {
            const core::RustFile file = core::parse_rust_file(source);
            const core::RustItem& f = file.items.at(0);
            const core::RustMetaItem& item = f.attributes.at(0).meta_list.value().at(0);
            ASSERT_TRUE(item.value.has_value()) << c.literal;
            EXPECT_EQ(item.value->string_value, c.value) << c.literal;
            ASSERT_TRUE(f.attributes.at(1).value.has_value()) << c.literal;
            EXPECT_EQ(f.attributes.at(1).value->string_value, c.value) << c.literal;
            // text keeps the literal exactly as written, while string_value is set only for plain
            // and raw string literals. Byte strings, C strings, chars and numbers get none.
            EXPECT_EQ(f.attributes.at(1).value->text, c.literal);
        } catch (const core::RustSyntaxError& e) {
            ADD_FAILURE() << c.literal << ": " << e.what();
        }
    }
}

// Positions count characters (not bytes) from 1, after a byte order mark; CR LF is one line end.
// Messages say what was expected and never repeat the source text.
TEST(RustSyntax, ErrorPositionsAndMessagesHoldNoSource) {
    struct Case {
        std::string source;
        uint32_t line;
        uint32_t column;
    };
    const std::vector<Case> cases = {
        {"fn hunter2() { let s = \"hunter2", 1, 24},
        {"\xEF\xBB\xBF"
         "hunter2();",
         1, 1},
        {"// héllo wörld\r\nfn f() { let x = \"\\q hunter2\"; }", 2, 19},
        {"const É: &str = \"日本語\" \"\\u{D800}\";", 1, 24},
        {"fn f() {\r\n\r\n    (hunter2]", 3, 13},
        {"#[hunter2 hunter2]\nfn f() {}", 1, 11},
        {"struct hunter2 { }\nhunter2 = 1;", 2, 1},
        {"#!/bin/hunter2\nlet hunter2 = 1;", 2, 1},
        {"#[hunter2]", 1, 11},
    };
    for (const Case& c : cases) {
        try {
            core::parse_rust_file(c.source);
            ADD_FAILURE() << c.source << " parsed";
        } catch (const core::RustSyntaxError& e) {
            const std::string message = e.what();
            EXPECT_EQ(e.line(), c.line) << c.source << ": " << message;
            EXPECT_EQ(e.column(), c.column) << c.source << ": " << message;
            // Every source contains the word hunter, so its absence from every message shows that
            // no source text was copied into one.
            EXPECT_NE(message.find(": expected "), std::string::npos) << message;
            EXPECT_EQ(message.find("hunter"), std::string::npos) << message;
        }
    }
}

// The parser recurses on inline modules and on use groups; both stop at the same depth with a
// message at the brace that goes one level too deep, whatever lies beyond it, in both modes.
TEST(RustSyntax, RecursiveShapesStopAtTheirDepthBound) {
    struct Shape {
        const char* name;
        // Each shape is a non-capturing lambda stored as a function pointer; it builds one line
        // nested depth levels deep.
        std::string (*nest)(int depth);
        const char* message;
    };
    const std::vector<Shape> shapes = {
        {"modules", [](int n) { return repeated("mod m{", n) + repeated("}", n); }, "expected fewer nested modules"},
        {"use groups", [](int n) { return "use " + repeated("{", n) + "a" + repeated("}", n) + ";"; },
         "expected fewer nested use groups"},
        {"use paths", [](int n) { return "pub use ::a::" + repeated("b::{", n) + "c as d" + repeated("}", n) + ";"; },
         "expected fewer nested use groups"},
        {"use globs", [](int n) { return "use " + repeated("{a, ", n) + "*" + repeated("}", n) + ";"; },
         "expected fewer nested use groups"},
        {"use groups in modules at their bound",
         [](int n) {
             // The modules already sit at their own bound, so the use groups inside them must be
             // counted separately and hit their own limit.
             return repeated("mod m{", kBound) + "use " + repeated("{", n) + "a" + repeated("}", n) + ";" +
                    repeated("}", kBound);
         },
         "expected fewer nested use groups"},
    };
    for (const Shape& shape : shapes) {
        for (bool light : {false, true}) {
            SCOPED_TRACE(std::string(shape.name) + (light ? " (light)" : " (full)"));
            core::RustParseOptions options;
            options.functions_and_modules_only = light;
            // Exactly kBound levels must parse; the bound is inclusive.
            EXPECT_NO_THROW(core::parse_rust_file(shape.nest(kBound), options));
            // Both one level too deep and far too deep must give the same message at the same
            // brace, so the parser must stop at the limit without reading on.
            for (int depth : {kBound + 1, 15000}) {
                const std::string text = shape.nest(depth);
                // The first brace past the bound on the one line, counted from the use (when there
                // is one, the modules around it being within theirs).
                size_t at = text.find("use ");
                // With no "use" in the text, at is npos and npos + 1 wraps to 0, so the search
                // starts at the front. The loop runs kBound + 1 times and lands on brace 257. For
                // modules that brace is at index 5 + 256 * 6 = 1541, which is column 1542.
                for (int k = 0; k <= kBound; ++k) at = text.find('{', at + 1);
                const std::string expected = "line 1, column " + std::to_string(at + 1) + ": " + shape.message;
                try {
                    core::parse_rust_file(text, options);
                    ADD_FAILURE() << "depth " << depth << " parsed";
                } catch (const core::RustSyntaxError& e) {
                    EXPECT_EQ(std::string(e.what()), expected) << "depth " << depth;
                }
            }
        }
    }
}

TEST(RustSyntax, DeepNestingNeitherOverflowsNorHangs) {
    // Bodies are skipped without recursion.
    const std::string deep_body = "fn f() {" + std::string(200000, '(') + std::string(200000, ')') + "}";
    EXPECT_EQ(core::parse_rust_file(deep_body).items.size(), 1u);

    // Modules nest by recursion, so their depth is bounded.
    std::string deep_modules;
    // A hundred thousand modules far exceed the bound and must raise a syntax error, not overflow
    // the stack.
    for (int i = 0; i < 100000; ++i) deep_modules += "mod m{";
    deep_modules += std::string(100000, '}');
    EXPECT_THROW(core::parse_rust_file(deep_modules), core::RustSyntaxError);
    std::string fine_modules;
    for (int i = 0; i < 100; ++i) fine_modules += "mod m{";
    fine_modules += std::string(100, '}');
    // One hundred levels stay within the bound and give a single top-level item.
    EXPECT_EQ(core::parse_rust_file(fine_modules).items.size(), 1u);

    // Deeply nested attribute arguments still leave a usable attribute.
    const std::string deep_attribute =
        "#[a(name = \"x\", b" + std::string(50000, '(') + std::string(50000, ')') + ")]\nfn f() {}";
    // Nesting fifty thousand levels deep in the second argument must still leave a meta list whose
    // first item keeps its decoded value "x".
    const core::RustFile file = core::parse_rust_file(deep_attribute);
    ASSERT_TRUE(file.items.at(0).attributes.at(0).meta_list.has_value());
    EXPECT_EQ(file.items[0].attributes[0].meta_list->at(0).value->string_value, "x");
}

// Every seed of the parser's fuzz target and every input it ever failed on: the two modes fail
// alike or see the same functions and modules, and probe discovery takes the input as it is.
TEST(RustFuzzInputs, ReplayWithoutCrash) {
    // Each mode is reduced to its summary or to "error: " plus the message, so a disagreement in
    // either outcome shows up as unequal strings.
    auto outcome = [](const std::string& text, bool light) {
        core::RustParseOptions options;
        options.functions_and_modules_only = light;
        try {
            std::string out;
            summarise(core::parse_rust_file(text, options).items, out);
            return out;
        } catch (const core::RustSyntaxError& e) {
            return std::string("error: ") + e.what();
        }
    };
    const auto inputs = testkit::fuzz_inputs("rust_syntax");
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.string());
        const std::string text = read_bytes(input);
        EXPECT_EQ(outcome(text, false), outcome(text, true));
        // Probe discovery runs on every input, whether or not it parses, and each probe it returns
        // must not end before it starts.
        for (const auto& probe : core::discover_source_debug_probes("src/lib.rs", text))
            EXPECT_GE(probe.line_end, probe.line_start);
    }
    // This is checked after the loop, so an empty or missing fuzz corpus still fails even though
    // the loop checked nothing.
    EXPECT_GE(inputs.size(), 13u) << "the seed corpus is missing";
}
