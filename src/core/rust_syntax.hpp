#pragma once
// A parser of whole Rust source files (editions 2015 to 2024) down to the item level.
// The lexer follows the language's lexical grammar and validates literals; the item parser
// recognises items by their leading keywords and treats bodies, types, generics and
// expressions as balanced token trees that it does not look into.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace brindlemoor::core {

// A text that is not valid Rust. The message is "line L, column C: expected ..." (1-based,
// columns count characters) and never quotes the source text.
class RustSyntaxError : public Error {
public:
    RustSyntaxError(std::string message, uint32_t line, uint32_t column)
        : Error(std::move(message)), line_(line), column_(column) {}
    uint32_t line() const { return line_; }
    uint32_t column() const { return column_; }

private:
    uint32_t line_;
    uint32_t column_;
};

struct RustPosition {
    uint32_t line = 0;    // 1-based
    uint32_t column = 0;  // 1-based, in characters
};

// A literal as the value of a meta item or of a name-value attribute.
struct RustLiteral {
    enum class Kind {
        String,
        RawString,
        ByteString,
        RawByteString,
        CString,
        RawCString,
        Char,
        Byte,
        Integer,
        Float,
        Bool
    };
    Kind kind = Kind::String;
    std::string text;  // the literal as written
    // For String and RawString only: the value with escapes resolved (UTF-8), CR LF read as LF.
    // None for a literal written with a suffix ("x"abc), which is no string value.
    std::optional<std::string> string_value;
};

// One meta item of an attribute's parenthesised argument list.
struct RustMetaItem {
    enum class Form { Path, List, NameValue };
    Form form = Form::Path;
    std::vector<std::string> path;   // segments, raw identifiers without their r# prefix
    bool leading_colons = false;     // written with a leading ::
    std::vector<RustMetaItem> list;  // Form::List: the items inside the parentheses/brackets
    // Form::List: false when the delimited tokens are not themselves meta items (then `list` is
    // empty); the item still counts as a list item.
    bool list_parsed = true;
    char delimiter = 0;  // Form::List: '(', '[' or '{'
    // Form::NameValue: the value; a literal when the value is one literal token, otherwise none
    // (for example a bare word, a path or an expression).
    std::optional<RustLiteral> value;
};

struct RustAttribute {
    enum class Form { Bare, List, NameValue };
    bool inner = false;  // #![...]
    Form form = Form::Bare;
    std::vector<std::string> path;  // segments as written (r# removed), e.g. {"brindlemoor", "main"}
    bool leading_colons = false;
    // Form::List: the arguments parsed as comma-separated meta items (a trailing comma allowed;
    // each item a path, a path followed by a delimited list, or path = value). None when the
    // argument tokens do not parse that way; the attribute itself is still valid.
    std::optional<std::vector<RustMetaItem>> meta_list;
    char delimiter = 0;  // Form::List: '(', '[' or '{'
    // Form::NameValue: the value when it is one literal token.
    std::optional<RustLiteral> value;
    RustPosition position;  // of the '#' (of the comment for a doc comment)
    // Doc comments (/// and //!, /** */ and /*! */) are attributes too: path {"doc"}, the
    // name-value form, a String literal whose text is the comment as written.
    bool doc_comment = false;
};

struct RustItem {
    enum class Kind {
        Function,
        Module,
        Struct,
        Enum,
        Union,
        Trait,
        TraitAlias,
        Impl,
        TypeAlias,
        Const,
        Static,
        Use,
        ExternCrate,
        ExternBlock,
        MacroRules,
        MacroInvocation,
        Macro2
    };
    Kind kind = Kind::Function;
    std::string name;  // as written (r# removed); empty for items without a name (impl, use, extern block, invocations)
    std::vector<RustAttribute> attributes;  // outer attributes in order
    // Module: an inline body rather than `mod name;`. Also set for a function with a body, a
    // struct with braces, a trait, an impl and an extern block.
    bool has_body = false;
    std::vector<RustItem> items;                  // Module with an inline body: its items
    std::vector<RustAttribute> inner_attributes;  // Module with an inline body: its inner attributes
    RustPosition position;                        // of the item's first token (its first attribute excluded)
    RustPosition name_position;                   // of the name, when it has one
};

struct RustFile {
    std::vector<RustAttribute> inner_attributes;
    std::vector<RustItem> items;
};

// The value of the first `name = "..."` item of a list attribute whose arguments parse as
// meta items: the item's path is the single identifier `name` and its value a string literal
// (raw strings count). Other items are passed over.
std::optional<std::string> attribute_name_argument(const RustAttribute& attribute);

// Parses a whole source file (a leading byte order mark and shebang line are allowed).
// Throws SyntaxError.
RustFile parse_rust_file(std::string_view source);

struct RustParseOptions {
    // Keep only functions and modules in the model (at every level, inline module bodies
    // included) with those of their outer attributes whose path is `brindlemoor::main`, leave
    // out every other attribute and leave every position zero. The text is checked exactly as
    // by the full parse, so it fails the same way at the same line and column; only the model
    // is smaller and quicker to make. Meant for readers that look at nothing else, such as
    // entrypoint discovery.
    bool functions_and_modules_only = false;
};

RustFile parse_rust_file(std::string_view source, const RustParseOptions& options);

// The same for the text of a std::string, which is NUL-terminated and so parsed where it stands;
// any other text is first copied into a terminated buffer (see RustFileParser).
RustFile parse_rust_file(const std::string& source);
RustFile parse_rust_file(const std::string& source, const RustParseOptions& options);

// Parses one file after another with the same options, keeping its scratch space from one file
// to the next, as a scan over every source of a project does.
class RustFileParser {
public:
    explicit RustFileParser(const RustParseOptions& options);
    ~RustFileParser();
    RustFileParser(const RustFileParser&) = delete;
    RustFileParser& operator=(const RustFileParser&) = delete;

    // As parse_rust_file.
    RustFile parse(std::string_view source);
    // The same for a text whose next byte, source.data()[source.size()], is readable and NUL (as
    // past the text of a std::string), which spares copying it first.
    RustFile parse_terminated(std::string_view source);

private:
    struct Scratch;
    RustParseOptions options_;
    std::unique_ptr<Scratch> scratch_;
};

}  // namespace brindlemoor::core
