#pragma once
// The tokenizer beneath the Rust item parser. It makes one pass over the text, hands out
// tokens as offsets into it (no copies), and checks every literal and comment as it goes, so
// that a body the parser only skips is still checked for what the lexical grammar rejects.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/rust_syntax.hpp"

namespace brindlemoor::core {

enum class RustTokenKind : uint8_t {
    End,       // end of the text
    Ident,     // identifier or keyword, `_` included
    RawIdent,  // r#name
    Lifetime,  // 'a, also labels
    Literal,   // see RustToken::literal
    Punct,     // one punctuation character, see Token::ch
    Open,      // ( [ {
    Close,     // ) ] }
    OuterDoc,  // /// or /** */
    InnerDoc,  // //! or /*! */
};

struct RustToken {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t suffix = 0;  // Literal: where its suffix begins (end when it has none)
    RustTokenKind kind = RustTokenKind::End;
    char ch = 0;                  // Punct: the character; Open/Close: the delimiter character
    RustLiteral::Kind literal{};  // Literal: its kind

    bool is_punct(char c) const { return kind == RustTokenKind::Punct && ch == c; }
    bool is_open(char c) const { return kind == RustTokenKind::Open && ch == c; }
    bool is_close(char c) const { return kind == RustTokenKind::Close && ch == c; }
    bool has_suffix() const { return suffix != end; }
};

// State of a scan over an item's header (see Lexer::scan_header).
struct RustHeaderScan {
    bool stop_at_brace = true;                        // a `{` outside angle brackets ends the scan
    bool track_angles = true;                         // count `<` and `>` (not those of `->` and `=>`)
    bool (*breaks)(std::string_view word) = nullptr;  // words that cannot occur in a header
    int angles = 0;
    bool equals = false;  // an `=` stood outside delimiters and angle brackets
};

// The closing character of an opening delimiter.
inline char closer_of(char open) { return open == '(' ? ')' : open == '[' ? ']' : '}'; }

class RustLexer {
public:
    // Skips a leading byte order mark and a shebang line. Throws SyntaxError for a text too
    // large to address. The byte just past the text must be readable and NUL (as past the text
    // of a std::string): the scanning loops stop at it instead of checking for the end.
    explicit RustLexer(std::string_view source);

    // The next token; TokenKind::End (repeatedly) at the end. Throws SyntaxError.
    RustToken next();

    // Delimiter nesting: `stack` holds the open delimiters. Takes one token into account and
    // says whether it closed the outermost one. Throws SyntaxError for a mismatched closing
    // delimiter or an end of text inside a delimiter.
    bool nest(std::vector<RustToken>& stack, const RustToken& t);

    // Consumes tokens until every delimiter on `stack` is closed.
    void skip_trees(std::vector<RustToken>& stack);

    // Passes over the tokens of an item header, delimited groups included, and returns the first
    // token that may end or break it: `;`, a `{` outside angle brackets (when asked), a closing
    // delimiter, the end, a doc comment or a word that `scan.breaks` rejects. `stack` is scratch.
    RustToken scan_header(RustHeaderScan& scan, std::vector<RustToken>& stack);

    std::string_view source() const { return src_; }
    // Exchanges the lexer's scratch space with `other`, so that it can outlive the lexer.
    void swap_scratch(std::vector<uint32_t>& other) { opens_.swap(other); }
    // Goes on from `offset`, which must be where a token or whitespace begins.
    void seek(uint32_t offset) { p_ = data_ + offset; }
    uint32_t tell() const { return static_cast<uint32_t>(p_ - data_); }
    std::string_view text(const RustToken& t) const { return src_.substr(t.start, t.end - t.start); }

    // Line and column (1-based, columns in characters) of a byte offset. Cheap when the offsets
    // asked for mostly grow.
    RustPosition position(uint32_t offset);

    [[noreturn]] void fail(uint32_t offset, std::string_view expected);
    // Fails at `at` because the delimiter `open` was never closed.
    [[noreturn]] void unclosed(const RustToken& open, uint32_t at);

private:
    const unsigned char* at(uint32_t off) const { return data_ + off; }
    uint32_t offset_of(const unsigned char* p) const { return static_cast<uint32_t>(p - data_); }

    void skip_shebang();
    // Comment scanners; `p` points at the first byte after the opening two characters.
    const unsigned char* line_comment(const unsigned char* p, bool doc);
    const unsigned char* block_comment(const unsigned char* start, bool doc);
    const unsigned char* identifier_rest(const unsigned char* p);
    const unsigned char* suffix(const unsigned char* p);
    RustToken number(const unsigned char* p);
    RustToken quoted(const unsigned char* start, const unsigned char* quote, RustLiteral::Kind kind);
    RustToken raw_quoted(const unsigned char* start, const unsigned char* hashes, RustLiteral::Kind kind);
    RustToken quote_mark(const unsigned char* p);
    RustToken byte_char(const unsigned char* start);
    // Checks one escape sequence (p at the backslash) of a literal of the given kind and
    // returns the position after it.
    const unsigned char* escape(const unsigned char* p, RustLiteral::Kind kind, uint32_t literal_start);
    // Decodes one UTF-8 character at p (a byte >= 0x80), failing on malformed input.
    uint32_t decode(const unsigned char* p, int& length);
    // A non-ASCII character in code: whitespace is skipped (returns nullptr); an identifier start
    // yields the identifier token through `out`.
    bool non_ascii(const unsigned char*& p, RustToken& out);

    std::string_view src_;
    const unsigned char* data_ = nullptr;
    const unsigned char* end_ = nullptr;
    const unsigned char* p_ = nullptr;
    uint32_t base_ = 0;  // offset where line 1, column 1 begins (after a byte order mark)

    std::vector<uint32_t> opens_;  // skip_trees: offsets of the open delimiters

    // Position cursor.
    uint32_t pos_offset_ = 0;
    uint32_t pos_line_ = 1;
    uint32_t pos_column_ = 1;
};

// The value of a string literal with escapes resolved (String) or of a raw string (RawString),
// line endings CR LF read as LF. `text` is the literal as written, including any suffix.
std::string rust_string_value(std::string_view text, RustLiteral::Kind kind, uint32_t suffix_length);

// The text of a doc comment as the value of its doc attribute (CR LF read as LF).
std::string rust_doc_value(std::string_view comment);

bool is_xid_start(uint32_t c);
bool is_xid_continue(uint32_t c);

}  // namespace brindlemoor::core
