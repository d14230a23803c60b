// libFuzzer target: the Rust lexer and item parser in both modes (the full parse, and the light
// one that entrypoint discovery uses), and the debug probes found through them. Any input may
// be refused with a syntax error; the two modes must then fail alike, and otherwise see the
// same functions and modules. A text that parses must be UTF-8 outside a shebang line. Nothing
// else may happen: no other exception, no crash, no hang.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bundle.hpp"
#include "core/rust_syntax.hpp"
#include "core/text.hpp"

namespace {

using namespace brindlemoor::core;

// What discovery reads of a parse: functions and modules at every depth, their names, the
// attributes that may mark an entrypoint with their forms and name arguments.
void outline(const std::vector<RustItem>& items, std::string& out) {
    for (const RustItem& item : items) {
        if (item.kind != RustItem::Kind::Function && item.kind != RustItem::Kind::Module) continue;
        out += (item.kind == RustItem::Kind::Function ? "fn " : "mod ") + item.name + " [";
        for (const RustAttribute& a : item.attributes) {
            if (a.path != std::vector<std::string>{"brindlemoor", "main"}) continue;
            for (const auto& segment : a.path) out += segment + "::";
            out += std::to_string(static_cast<int>(a.form)) + (a.meta_list ? "+" : "-");
            out += attribute_name_argument(a).value_or("") + ";";
        }
        out += "] {";
        outline(item.items, out);
        out += "}\n";
    }
}

// The outline of a parse, or the syntax error's message.
std::string parse_outline(std::string_view text, bool light) {
    RustParseOptions options;
    options.functions_and_modules_only = light;
    try {
        std::string out;
        outline(parse_rust_file(text, options).items, out);
        return out;
    } catch (const RustSyntaxError& e) {
        return std::string("error: ") + e.what();
    }
}

// The light parse of a text handed over with its terminating NUL, in a buffer of exactly that
// size, so that the sanitizer sees any read past it.
std::string terminated_outline(std::string_view text) {
    const std::unique_ptr<char[]> exact(new char[text.size() + 1]);
    std::memcpy(exact.get(), text.data(), text.size());
    exact[text.size()] = '\0';
    RustParseOptions options;
    options.functions_and_modules_only = true;
    RustFileParser parser(options);
    try {
        std::string out;
        outline(parser.parse_terminated(std::string_view(exact.get(), text.size())).items, out);
        return out;
    } catch (const RustSyntaxError& e) {
        return std::string("error: ") + e.what();
    }
}

// Discovery checks the encoding of a text apart only when the parse fails, and of a first
// line that begins with "#!", which the parse passes over: so a text that parses must be UTF-8
// everywhere else.
bool parsed_text_is_checked(std::string_view text) {
    std::string_view first_line = text.substr(0, text.find('\n'));
    if (first_line.starts_with("\xEF\xBB\xBF")) first_line.remove_prefix(3);
    if (!first_line.starts_with("#!")) return valid_utf8(text);
    return valid_utf8(text.substr(text.find('\n') == std::string_view::npos ? text.size() : text.find('\n')));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string light = parse_outline(text, true);
    if (parse_outline(text, false) != light || terminated_outline(text) != light) __builtin_trap();
    if (!light.starts_with("error: ") && !parsed_text_is_checked(text)) __builtin_trap();
    const auto probes = discover_source_debug_probes("src/lib.rs", std::string(text));
    for (const auto& probe : probes) {
        if (probe.line_start == 0 || probe.line_end < probe.line_start) __builtin_trap();
    }
    return 0;
}
