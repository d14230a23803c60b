#include "core/rust_syntax.hpp"

#include <array>
#include <cstring>
#include <initializer_list>
#include <new>

#include "core/rust_lexer.hpp"

namespace brindlemoor::core {

namespace {

// Words that can never name an item in any edition. The words that became keywords only in
// later editions (async, await, dyn, try, gen) stay usable so that 2015 code parses.
bool is_reserved_word(std::string_view w) {
    auto any = [w](std::initializer_list<std::string_view> words) {
        for (std::string_view k : words) {
            if (k == w) return true;
        }
        return false;
    };
    switch (w.size()) {
        case 1: return w == "_";
        case 2: return any({"as", "do", "fn", "if", "in"});
        case 3: return any({"box", "for", "let", "mod", "mut", "pub", "ref", "use"});
        case 4: return any({"else", "enum", "impl", "loop", "move", "priv", "self", "Self", "true", "type"});
        case 5:
            return any({"break", "const", "crate", "false", "final", "macro", "match", "super", "trait", "where",
                        "while", "yield"});
        case 6: return any({"become", "extern", "return", "static", "struct", "typeof", "unsafe"});
        case 7: return any({"unsized", "virtual"});
        case 8: return any({"abstract", "continue", "override"});
        default: return w.empty();
    }
}

// Words that cannot occur outside delimiters in a signature, a type or an expression, so meeting
// one while looking for the end of an item's header means the header is broken.
bool breaks_header(std::string_view w) {
    if (w.size() < 3 || w.size() > 6 || (w[0] != 's' && w[0] != 'e' && w[0] != 't' && w[0] != 'm' && w[0] != 'p'))
        return false;
    return w == "struct" || w == "enum" || w == "trait" || w == "mod" || w == "pub" || w == "static" || w == "type";
}

// The words that begin or qualify an item, told apart once per token rather than by comparing
// the token's text with each in turn.
enum class Word : uint8_t {
    Other,
    As,
    Async,
    Auto,
    Const,
    Crate,
    Enum,
    Extern,
    Fn,
    Impl,
    Macro,
    MacroRules,
    Mod,
    Mut,
    Pub,
    Safe,
    Static,
    Struct,
    Trait,
    Type,
    Union,
    Unsafe,
    Use
};

Word word_of(std::string_view w) {
    auto is = [w](const char* k) { return std::memcmp(w.data(), k, w.size()) == 0; };
    switch (w.size()) {
        case 2:
            if (is("fn")) return Word::Fn;
            if (is("as")) return Word::As;
            break;
        case 3:
            if (is("pub")) return Word::Pub;
            if (is("mod")) return Word::Mod;
            if (is("use")) return Word::Use;
            if (is("mut")) return Word::Mut;
            break;
        case 4:
            if (is("impl")) return Word::Impl;
            if (is("type")) return Word::Type;
            if (is("enum")) return Word::Enum;
            if (is("safe")) return Word::Safe;
            if (is("auto")) return Word::Auto;
            break;
        case 5:
            if (is("const")) return Word::Const;
            if (is("async")) return Word::Async;
            if (is("trait")) return Word::Trait;
            if (is("union")) return Word::Union;
            if (is("macro")) return Word::Macro;
            if (is("crate")) return Word::Crate;
            break;
        case 6:
            if (is("struct")) return Word::Struct;
            if (is("static")) return Word::Static;
            if (is("unsafe")) return Word::Unsafe;
            if (is("extern")) return Word::Extern;
            break;
        case 11:
            if (is("macro_rules")) return Word::MacroRules;
            break;
        default: break;
    }
    return Word::Other;
}

// How deep inline modules and use groups may nest. The parser recurses on both; this is far
// deeper than real code goes and keeps the recursion well inside the stack, so that a file made
// to nest without end fails with a message instead of overflowing it.
constexpr int kMaxNesting = 256;

const char* const kExpectedAttributePath = "expected an attribute path";
const char* const kExpectedAttributeClose = "expected ] after the attribute's arguments";
const char* const kExpectedAttributeValue = "expected a value after = in the attribute";
const char* const kExpectedAttributeForm = "expected (, [, {, = or ] after the attribute path";

// Vectors the parser and its lexer use while they work, kept from one file to the next.
struct ParserScratch {
    std::vector<uint32_t> pending;
    std::vector<RustToken> stack;
    std::vector<RustToken> tokens;
    std::vector<uint32_t> opens;
};

class Parser {
public:
    // `source` is NUL-terminated (see RustLexer). `scratch` lends the parser its vectors until it
    // is destroyed.
    Parser(std::string_view source, const RustParseOptions& options, ParserScratch& scratch)
        : lx_(source), lite_(options.functions_and_modules_only), scratch_(scratch) {
        swap_scratch();
        pending_.clear();
    }
    ~Parser() { swap_scratch(); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    RustFile parse() {
        RustFile file;
        if (!lite_) file.items.reserve(64);
        parse_items(file.items, file.inner_attributes, nullptr, 0);
        return file;
    }


private:
    void swap_scratch() {
        pending_.swap(scratch_.pending);
        stack_.swap(scratch_.stack);
        tokens_.swap(scratch_.tokens);
        lx_.swap_scratch(scratch_.opens);
    }

    // ---- tokens ----

    const RustToken& peek(unsigned i = 0) {
        while (count_ <= i) {
            // Made in place: a copy of a token just made would wait for the stores that made it.
            ::new (static_cast<void*>(&ahead_[(head_ + count_) % kAhead])) RustToken(lx_.next());
            ++count_;
        }
        return ahead_[(head_ + i) % kAhead];
    }

    RustToken bump() {
        if (count_ == 0) return lx_.next();  // straight into the caller's token
        const RustToken t = ahead_[head_];
        head_ = (head_ + 1) % kAhead;
        --count_;
        return t;
    }

    std::string_view text(const RustToken& t) const { return lx_.text(t); }
    bool is_word(const RustToken& t, std::string_view w) const {
        return t.kind == RustTokenKind::Ident && text(t) == w;
    }
    Word word(const RustToken& t) const { return t.kind == RustTokenKind::Ident ? word_of(text(t)) : Word::Other; }
    [[noreturn]] void fail(const RustToken& t, std::string_view expected) { lx_.fail(t.start, expected); }
    RustPosition pos(uint32_t offset) { return lite_ ? RustPosition{} : lx_.position(offset); }

    // A `::` made of two adjacent colons.
    static bool is_colons(const RustToken& a, const RustToken& b) {
        return a.is_punct(':') && b.is_punct(':') && a.end == b.start;
    }
    bool at_colons() { return peek(0).is_punct(':') && is_colons(peek(0), peek(1)); }

    // The name a token gives when it is an identifier that may name an item.
    std::optional<std::string_view> name_of(const RustToken& t) const {
        if (t.kind == RustTokenKind::RawIdent) return text(t).substr(2);
        if (t.kind == RustTokenKind::Ident && !is_reserved_word(text(t))) return text(t);
        return std::nullopt;
    }

    void take_name(RustItem& item, const char* expected) {
        const RustToken t = bump();
        const auto name = name_of(t);
        if (!name) fail(t, expected);
        // The light parse keeps the names of the items it keeps, and only those.
        if (lite_ && item.kind != RustItem::Kind::Function && item.kind != RustItem::Kind::Module) return;
        item.name.assign(*name);
        item.name_position = pos(t.start);
    }

    void skip_tree(const RustToken& open) {
        stack_.clear();
        stack_.push_back(open);
        while (count_ > 0) {
            if (lx_.nest(stack_, bump())) return;
        }
        lx_.skip_trees(stack_);
    }

    // Collects the tokens inside a delimited group (`open` already consumed) and returns the
    // closing delimiter.
    RustToken collect_tree(const RustToken& open, std::vector<RustToken>& out) {
        stack_.clear();
        stack_.push_back(open);
        for (;;) {
            const RustToken t = bump();
            if (lx_.nest(stack_, t)) return t;
            out.push_back(t);
        }
    }

    void expect_punct(char c, const char* expected) {
        const RustToken t = bump();
        if (!t.is_punct(c)) fail(t, expected);
    }

    // ---- attributes ----

    static size_t matching(const std::vector<RustToken>& t, size_t open) {
        int depth = 0;
        for (size_t i = open; i < t.size(); ++i) {
            if (t[i].kind == RustTokenKind::Open)
                ++depth;
            else if (t[i].kind == RustTokenKind::Close && --depth == 0)
                return i;
        }
        return t.size();  // not reached: the group was checked to balance
    }

    // A path of identifiers (keywords allowed, raw identifiers without their prefix) separated by
    // `::`, optionally with a leading `::`.
    // With `path` null the path is only checked.
    bool meta_path(const std::vector<RustToken>& t, size_t& i, size_t e, std::vector<std::string>* path,
                   bool& leading) const {
        if (path) path->reserve(2);
        if (i + 1 < e && is_colons(t[i], t[i + 1])) {
            leading = true;
            i += 2;
        }
        for (;;) {
            if (i >= e) return false;
            if (t[i].kind == RustTokenKind::RawIdent) {
                if (path) path->emplace_back(text(t[i]).substr(2));
            } else if (t[i].kind == RustTokenKind::Ident && text(t[i]) != "_") {
                if (path) path->emplace_back(text(t[i]));
            } else {
                return false;
            }
            ++i;
            if (i + 1 < e && is_colons(t[i], t[i + 1])) {
                i += 2;
                continue;
            }
            return true;
        }
    }

    std::optional<RustLiteral> literal_of(const RustToken& t) const {
        if (t.kind == RustTokenKind::Ident && (text(t) == "true" || text(t) == "false")) {
            RustLiteral lit;
            lit.kind = RustLiteral::Kind::Bool;
            lit.text = std::string(text(t));
            return lit;
        }
        if (t.kind != RustTokenKind::Literal) return std::nullopt;
        RustLiteral lit;
        lit.kind = t.literal;
        lit.text = std::string(text(t));
        if ((t.literal == RustLiteral::Kind::String || t.literal == RustLiteral::Kind::RawString) && !t.has_suffix()) {
            lit.string_value = rust_string_value(lit.text, t.literal, 0);
        }
        return lit;
    }

    bool meta_list(const std::vector<RustToken>& t, size_t i, size_t e, std::vector<RustMetaItem>& out,
                   int depth) const {
        if (depth > 64) return false;
        while (i < e) {
            RustMetaItem m;
            if (!meta_path(t, i, e, &m.path, m.leading_colons)) return false;
            if (i < e && t[i].kind == RustTokenKind::Open) {
                const size_t close = matching(t, i);
                m.form = RustMetaItem::Form::List;
                m.delimiter = t[i].ch;
                m.list_parsed = meta_list(t, i + 1, close, m.list, depth + 1);
                if (!m.list_parsed) m.list.clear();
                i = close + 1;
            } else if (i < e && t[i].is_punct('=')) {
                ++i;
                // `==` and `=>` are not an equals sign.
                if (i < e && (t[i].is_punct('=') || t[i].is_punct('>')) && t[i].start == t[i - 1].end) return false;
                const size_t value_begin = i;
                while (i < e && !t[i].is_punct(',')) i = t[i].kind == RustTokenKind::Open ? matching(t, i) + 1 : i + 1;
                if (i == value_begin) return false;
                m.form = RustMetaItem::Form::NameValue;
                if (i - value_begin == 1) m.value = literal_of(t[value_begin]);
            }
            out.push_back(std::move(m));
            if (i == e) return true;
            if (!t[i].is_punct(',')) return false;
            ++i;
        }
        return true;
    }

    void doc_attribute(const RustToken& t, RustAttribute& a) {
        a.inner = t.kind == RustTokenKind::InnerDoc;
        a.form = RustAttribute::Form::NameValue;
        a.path = {"doc"};
        a.doc_comment = true;
        RustLiteral lit;
        lit.kind = RustLiteral::Kind::String;
        lit.text = std::string(text(t));
        lit.string_value = rust_doc_value(text(t));
        a.value = std::move(lit);
        a.position = pos(t.start);
    }

    // At `#` (and `!` for an inner attribute) followed by `[`.
    void attribute(bool inner, RustAttribute& a) {
        const RustToken hash = bump();
        if (inner) bump();
        const RustToken open = bump();
        a.inner = inner;
        a.position = pos(hash.start);
        tokens_.clear();
        const RustToken close = collect_tree(open, tokens_);
        const std::vector<RustToken>& t = tokens_;
        const size_t e = t.size();
        size_t i = 0;
        bool leading = false;
        if (!meta_path(t, i, e, &a.path, leading)) fail(i < e ? t[i] : close, kExpectedAttributePath);
        a.leading_colons = leading;
        if (i == e) {
            a.form = RustAttribute::Form::Bare;
        } else if (t[i].kind == RustTokenKind::Open) {
            const size_t group_close = matching(t, i);
            if (group_close + 1 != e) fail(t[group_close + 1], kExpectedAttributeClose);
            a.form = RustAttribute::Form::List;
            a.delimiter = t[i].ch;
            std::vector<RustMetaItem> items;
            if (meta_list(t, i + 1, group_close, items, 0)) a.meta_list = std::move(items);
        } else if (t[i].is_punct('=')) {
            if (i + 1 == e) fail(close, kExpectedAttributeValue);
            a.form = RustAttribute::Form::NameValue;
            if (i + 2 == e) a.value = literal_of(t[i + 1]);
        } else {
            fail(t[i], kExpectedAttributeForm);
        }
    }

    // Checks an attribute as attribute() does, failing the same way at the same place, without
    // building it: its tokens are passed as they come (delimited groups whole), a fault in its
    // form being reported only once the whole attribute has been read, as attribute() reads it
    // all first. Returns whether its path is `brindlemoor::main` (raw identifiers read without
    // their r#), the one attribute entrypoint discovery reads.
    bool check_attribute(bool inner) {
        bump();  // #
        if (inner) bump();
        const RustToken open = bump();
        // One token at the attribute's own level; true for the `]` that closes it.
        auto level = [&](const RustToken& t) {
            if (t.kind == RustTokenKind::Open)
                skip_tree(t);
            else if (t.kind == RustTokenKind::End || (t.kind == RustTokenKind::Close && t.ch != ']'))
                lx_.unclosed(open, t.start);
            return t.kind == RustTokenKind::Close;
        };
        auto fault = [&](uint32_t at, const char* expected) {
            while (!level(bump())) {
            }
            lx_.fail(at, expected);
        };
        std::string_view segments[2];
        size_t count = 0;
        if (at_colons()) {
            bump();
            bump();
        }
        for (;;) {
            const RustToken& s = peek(0);
            if (s.kind == RustTokenKind::RawIdent) {
                if (count < 2) segments[count] = text(s).substr(2);
            } else if (s.kind == RustTokenKind::Ident && text(s) != "_") {
                if (count < 2) segments[count] = text(s);
            } else {
                fault(s.start, kExpectedAttributePath);
            }
            ++count;
            bump();
            if (!at_colons()) break;
            bump();
            bump();
        }
        const bool marker = count == 2 && segments[0] == "brindlemoor" && segments[1] == "main";
        const RustToken t = bump();
        if (t.kind == RustTokenKind::Open) {
            skip_tree(t);
            const RustToken after = bump();
            if (!level(after)) fault(after.start, kExpectedAttributeClose);
        } else if (level(t)) {
            // bare
        } else if (t.is_punct('=')) {
            const RustToken value = bump();
            if (level(value)) lx_.fail(value.start, kExpectedAttributeValue);
            while (!level(bump())) {
            }
        } else {
            fault(t.start, kExpectedAttributeForm);
        }
        return marker;
    }

    bool at_outer_attribute() {
        return peek(0).kind == RustTokenKind::OuterDoc || (peek(0).is_punct('#') && peek(1).is_open('['));
    }
    bool at_inner_attribute() {
        return peek(0).kind == RustTokenKind::InnerDoc ||
               (peek(0).is_punct('#') && peek(1).is_punct('!') && peek(2).is_open('['));
    }

    // ---- items ----

    void parse_items(std::vector<RustItem>& items, std::vector<RustAttribute>& inner, const RustToken* open_brace,
                     int depth) {
        while (at_inner_attribute()) {
            if (lite_) {
                if (peek(0).kind == RustTokenKind::InnerDoc)
                    bump();
                else
                    check_attribute(true);
                continue;
            }
            inner.emplace_back();
            if (peek(0).kind == RustTokenKind::InnerDoc)
                doc_attribute(bump(), inner.back());
            else
                attribute(true, inner.back());
        }
        // The light parse reads every item into `scratch` and keeps only functions and modules;
        // their outer attributes are only checked, those that may mark an entrypoint noted in
        // `pending_` and built when the item is kept.
        RustItem scratch;
        for (;;) {
            const size_t noted = pending_.size();
            std::vector<RustAttribute> attributes;
            bool attributed = false;
            while (at_outer_attribute()) {
                attributed = true;
                if (lite_) {
                    const uint32_t at = peek(0).start;
                    if (peek(0).kind == RustTokenKind::OuterDoc)
                        bump();
                    else if (check_attribute(false))
                        pending_.push_back(at);
                    continue;
                }
                if (attributes.empty()) attributes.reserve(4);
                attributes.emplace_back();
                if (peek(0).kind == RustTokenKind::OuterDoc)
                    doc_attribute(bump(), attributes.back());
                else
                    attribute(false, attributes.back());
            }
            const RustToken t = peek();
            if (t.kind == RustTokenKind::End) {
                if (attributed) fail(t, "expected an item after the attributes");
                if (open_brace) lx_.unclosed(*open_brace, t.start);
                return;
            }
            if (open_brace && t.is_close('}')) {
                if (attributed) fail(t, "expected an item after the attributes");
                bump();
                return;
            }
            if (at_inner_attribute())
                fail(t, "expected an item (inner attributes belong at the start of the file or module)");
            if (!lite_) {
                RustItem& item = items.emplace_back();
                item.attributes = std::move(attributes);
                parse_item(item, depth);
                continue;
            }
            scratch.name.clear();
            scratch.has_body = false;
            parse_item(scratch, depth);
            if (scratch.kind == RustItem::Kind::Function || scratch.kind == RustItem::Kind::Module) {
                if (pending_.size() > noted) build_noted_attributes(noted, scratch.attributes);
                items.push_back(std::move(scratch));
                // Moved from, its vectors are empty; the rest is set again for each item.
                scratch.attributes.clear();
                scratch.items.clear();
            }
            pending_.resize(noted);
        }
    }

    // Builds the outer attributes noted in `pending_` from `from` on, going back to them in the
    // text and then on from where the parse stood.
    void build_noted_attributes(size_t from, std::vector<RustAttribute>& out) {
        const uint32_t resume = lx_.tell();
        const std::array<RustToken, kAhead> ahead = ahead_;
        const unsigned head = head_, count = count_;
        out.resize(pending_.size() - from);
        for (size_t k = from; k < pending_.size(); ++k) {
            lx_.seek(pending_[k]);
            count_ = 0;
            attribute(false, out[k - from]);
        }
        lx_.seek(resume);
        ahead_ = ahead;
        head_ = head;
        count_ = count;
    }

    void visibility() {
        bump();  // pub
        if (!peek(0).is_open('(')) return;
        const RustToken& w = peek(1);
        if ((is_word(w, "crate") || is_word(w, "self") || is_word(w, "super")) && peek(2).is_close(')')) {
            bump();
            bump();
            bump();
            return;
        }
        if (!is_word(w, "in")) fail(w, "expected crate, self, super or in after pub(");
        bump();
        bump();
        simple_path("expected a module path after pub(in");
        const RustToken close = bump();
        if (!close.is_close(')')) fail(close, "expected ) to close the visibility");
    }

    bool is_path_segment(const RustToken& t) const {
        if (t.kind == RustTokenKind::RawIdent) return true;
        if (t.kind != RustTokenKind::Ident) return false;
        const std::string_view w = text(t);
        return !is_reserved_word(w) || w == "self" || w == "super" || w == "crate";
    }

    void simple_path(const char* expected) {
        if (at_colons()) {
            bump();
            bump();
        }
        for (;;) {
            const RustToken s = bump();
            if (!is_path_segment(s)) fail(s, expected);
            if (!at_colons()) return;
            bump();
            bump();
        }
    }

    // Skips generic parameters `<...>` (at the `<`).
    void generics() {
        const RustToken open = bump();
        int depth = 1;
        RustToken prev = open;
        for (;;) {
            const RustToken t = bump();
            if (t.kind == RustTokenKind::Open) {
                skip_tree(t);
            } else if (t.kind == RustTokenKind::Punct) {
                if (t.ch == '<') {
                    ++depth;
                } else if (t.ch == '>' && !((prev.is_punct('-') || prev.is_punct('=')) && prev.end == t.start)) {
                    if (--depth == 0) return;
                } else if (t.ch == ';') {
                    fail(t, "expected > to close the generic parameters");
                }
            } else if (t.kind == RustTokenKind::End || t.kind == RustTokenKind::Close ||
                       t.kind == RustTokenKind::InnerDoc ||
                       (t.kind == RustTokenKind::Ident && breaks_header(text(t)))) {
                // Outer doc comments may document a parameter, as attributes may.
                fail(t, "expected > to close the generic parameters");
            }
            prev = t;
        }
    }

    enum class End { Semicolon, Brace, Either };

    struct HeaderEnd {
        bool brace = false;   // ended with a `{...}` body rather than `;`
        bool equals = false;  // an `=` stood outside delimiters and angle brackets
    };

    // Consumes an item's header up to its terminator: `;`, or a `{...}` group outside angle
    // brackets (consumed with its contents). With `braces_inside` set, brace groups are part of
    // the header (expressions) and only `;` ends it.
    HeaderEnd header(End end, bool braces_inside, const char* expected) {
        RustHeaderScan scan;
        scan.stop_at_brace = !braces_inside;
        scan.track_angles = !braces_inside;
        scan.breaks = &breaks_header;
        RustToken prev{};
        for (;;) {
            RustToken t;
            if (count_ == 0) {
                t = lx_.scan_header(scan, stack_);
            } else {
                // Tokens already looked ahead at go through the same rules one by one.
                t = bump();
                if (t.kind == RustTokenKind::Open && !(t.ch == '{' && scan.stop_at_brace && scan.angles == 0)) {
                    skip_tree(t);
                    prev = t;
                    continue;
                }
                if (t.kind == RustTokenKind::Punct && t.ch != ';') {
                    if (scan.track_angles) {
                        if (t.ch == '<') {
                            ++scan.angles;
                        } else if (t.ch == '>' &&
                                   !((prev.is_punct('-') || prev.is_punct('=')) && prev.end == t.start)) {
                            if (scan.angles > 0) --scan.angles;
                        } else if (t.ch == '=' && scan.angles == 0) {
                            scan.equals = true;
                        }
                    }
                    prev = t;
                    continue;
                }
                if (t.kind == RustTokenKind::Ident || t.kind == RustTokenKind::RawIdent ||
                    t.kind == RustTokenKind::Literal || t.kind == RustTokenKind::Lifetime) {
                    if (t.kind == RustTokenKind::Ident && breaks_header(text(t))) fail(t, expected);
                    prev = t;
                    continue;
                }
            }
            // Inside angle brackets a doc comment documents a generic parameter (`impl<`, `enum E<`).
            if (t.kind == RustTokenKind::OuterDoc && scan.track_angles && scan.angles > 0) {
                prev = t;
                continue;
            }
            HeaderEnd result;
            result.equals = scan.equals;
            if (t.is_punct(';')) {
                if (end == End::Brace) fail(t, expected);
                return result;
            }
            if (t.is_open('{')) {
                if (end == End::Semicolon) fail(t, expected);
                skip_tree(t);
                result.brace = true;
                return result;
            }
            fail(t, expected);
        }
    }

    bool is_abi(const RustToken& t) const {
        return t.kind == RustTokenKind::Literal && !t.has_suffix() &&
               (t.literal == RustLiteral::Kind::String || t.literal == RustLiteral::Kind::RawString);
    }

    void function(RustItem& item) {
        item.kind = RustItem::Kind::Function;
        Word w = word(peek());
        if (w == Word::Const) w = (bump(), word(peek()));
        if (w == Word::Async) w = (bump(), word(peek()));
        if (w == Word::Unsafe || w == Word::Safe) w = (bump(), word(peek()));
        if (w == Word::Extern) {
            bump();
            if (is_abi(peek())) bump();
        }
        const RustToken fn = bump();
        if (word(fn) != Word::Fn) fail(fn, "expected fn");
        take_name(item, "expected a function name");
        if (peek().is_punct('<')) generics();
        const RustToken params = bump();
        if (!params.is_open('(')) fail(params, "expected ( to begin the function's parameters");
        skip_tree(params);
        item.has_body = header(End::Either, false, "expected { or ; after the function signature").brace;
    }

    void module(RustItem& item, int depth) {
        item.kind = RustItem::Kind::Module;
        bump();  // mod
        take_name(item, "expected a module name");
        const RustToken t = bump();
        if (t.is_punct(';')) return;
        if (!t.is_open('{')) fail(t, "expected { or ; after the module name");
        if (depth >= kMaxNesting) fail(t, "expected fewer nested modules");
        item.has_body = true;
        parse_items(item.items, item.inner_attributes, &t, depth + 1);
    }

    // A glob or a braced group ends a use path; true when one was taken. `depth` counts the
    // groups the path stands in.
    bool use_tree_end(int depth) {
        if (peek().is_punct('*')) {
            bump();
            return true;
        }
        if (peek().is_open('{')) {
            if (depth >= kMaxNesting) fail(peek(), "expected fewer nested use groups");
            use_group(depth + 1);
            return true;
        }
        return false;
    }

    void use_tree(int depth) {
        if (use_tree_end(depth)) return;
        if (at_colons()) {
            bump();
            bump();
            if (use_tree_end(depth)) return;
        }
        for (;;) {
            const RustToken s = bump();
            if (!is_path_segment(s)) fail(s, "expected a path in the use declaration");
            if (!at_colons()) break;
            bump();
            bump();
            if (use_tree_end(depth)) return;
        }
        if (is_word(peek(), "as")) {
            bump();
            const RustToken alias = bump();
            if (!name_of(alias) && !is_word(alias, "_")) fail(alias, "expected a name after as");
        }
    }

    void use_group(int depth) {
        const RustToken open = bump();
        for (;;) {
            if (peek().is_close('}')) {
                bump();
                return;
            }
            if (peek().kind == RustTokenKind::End) lx_.unclosed(open, peek().start);
            use_tree(depth);
            const RustToken t = bump();
            if (t.is_close('}')) return;
            if (!t.is_punct(',')) fail(t, "expected , or } in the use declaration");
        }
    }

    // A macro invocation's delimited input and, unless it is in braces, its `;`.
    void macro_input(const char* expected) {
        const RustToken open = bump();
        if (open.kind != RustTokenKind::Open) fail(open, expected);
        skip_tree(open);
        if (open.ch != '{') expect_punct(';', "expected ; after the macro invocation");
    }

    void parse_item(RustItem& item, int depth) {
        const RustToken first = peek();
        item.position = pos(first.start);
        bool visible = false;
        if (word(first) == Word::Pub) {
            visibility();
            visible = true;
        }
        const RustToken t = peek();
        if (t.kind == RustTokenKind::Ident) {
            const Word w = word(t);
            const RustToken n = peek(1);
            const Word nw = word(n);
            auto next_is = [nw](std::initializer_list<Word> words) {
                for (Word x : words) {
                    if (nw == x) return true;
                }
                return false;
            };
            if (w == Word::Fn) return function(item);
            if (w == Word::Const) {
                // Before 2018 `async` was no keyword, and `safe` never is outside extern blocks: after
                // `const` either begins a function only when `fn` or another qualifier follows it,
                // else it names the constant.
                auto qualifier_follows = [&] {
                    const RustToken& after = peek(2);
                    const Word aw = word(after);
                    return aw == Word::Fn || aw == Word::Unsafe || aw == Word::Safe || aw == Word::Extern;
                };
                if (next_is({Word::Fn, Word::Unsafe, Word::Extern}) ||
                    (next_is({Word::Async, Word::Safe}) && qualifier_follows())) {
                    return function(item);
                }
                item.kind = RustItem::Kind::Const;
                bump();
                const RustToken name = bump();
                if (is_word(name, "_")) {
                    item.name = std::string(text(name));
                    item.name_position = pos(name.start);
                } else {
                    const auto nm = name_of(name);
                    if (!nm) fail(name, "expected a constant name");
                    item.name = std::string(*nm);
                    item.name_position = pos(name.start);
                }
                expect_punct(':', "expected : and a type after the constant's name");
                header(End::Semicolon, true, "expected ; after the constant");
                return;
            }
            if (w == Word::Async && next_is({Word::Fn, Word::Unsafe, Word::Safe, Word::Extern})) return function(item);
            if (w == Word::Safe && next_is({Word::Fn, Word::Extern})) return function(item);
            if (w == Word::Unsafe) {
                if (next_is({Word::Fn})) return function(item);
                if (next_is({Word::Impl})) {
                    bump();
                    return impl(item);
                }
                if (next_is({Word::Trait, Word::Auto})) {
                    bump();
                    return trait(item);
                }
                if (next_is({Word::Extern})) {
                    const RustToken& after = is_abi(peek(2)) ? peek(3) : peek(2);
                    if (after.is_open('{')) {
                        bump();
                        return extern_block(item);
                    }
                    return function(item);
                }
                fail(n, "expected fn, impl, trait or extern after unsafe");
            }
            if (w == Word::Extern) {
                if (nw == Word::Crate) return extern_crate(item);
                const RustToken& after = is_abi(n) ? peek(2) : n;
                if (after.is_open('{')) return extern_block(item);
                return function(item);
            }
            if (w == Word::Struct) return structure(item);
            if (w == Word::Enum) {
                item.kind = RustItem::Kind::Enum;
                bump();
                take_name(item, "expected an enum name");
                header(End::Brace, false, "expected { to begin the enum's variants");
                return;
            }
            if (w == Word::Union && name_of(n)) {
                item.kind = RustItem::Kind::Union;
                bump();
                take_name(item, "expected a union name");
                header(End::Brace, false, "expected { to begin the union's fields");
                return;
            }
            if (w == Word::Trait) return trait(item);
            if (w == Word::Auto && nw == Word::Trait) return trait(item);
            if (w == Word::Impl) return impl(item);
            if (w == Word::Type) {
                item.kind = RustItem::Kind::TypeAlias;
                bump();
                take_name(item, "expected a type name");
                header(End::Semicolon, false, "expected ; after the type alias");
                return;
            }
            if (w == Word::Static) {
                item.kind = RustItem::Kind::Static;
                bump();
                if (word(peek()) == Word::Mut) bump();
                take_name(item, "expected a static's name");
                expect_punct(':', "expected : and a type after the static's name");
                header(End::Semicolon, true, "expected ; after the static");
                return;
            }
            if (w == Word::Use) {
                item.kind = RustItem::Kind::Use;
                bump();
                use_tree(0);
                expect_punct(';', "expected ; after the use declaration");
                return;
            }
            if (w == Word::Mod) return module(item, depth);
            if (w == Word::Macro) {
                item.kind = RustItem::Kind::Macro2;
                bump();
                take_name(item, "expected a macro name");
                RustToken body = bump();
                if (body.is_open('(')) {
                    skip_tree(body);
                    body = bump();
                }
                if (!body.is_open('{')) fail(body, "expected { to begin the macro's body");
                skip_tree(body);
                return;
            }
            if (w == Word::MacroRules && peek(1).is_punct('!') && name_of(peek(2))) {
                if (visible) fail(first, "expected an item that may be public (macro_rules! definitions cannot be)");
                item.kind = RustItem::Kind::MacroRules;
                bump();
                bump();
                take_name(item, "expected a macro name");
                macro_input("expected a delimited macro body");
                return;
            }
        }
        // Anything else must be a macro invocation: a path, `!` and a delimited input.
        if (is_path_segment(t) || at_colons()) {
            if (visible) fail(first, "expected an item that may be public (macro invocations cannot be)");
            if (at_colons()) {
                bump();
                bump();
            }
            for (;;) {
                const RustToken s = bump();
                if (!is_path_segment(s)) fail(s, "expected an item");
                if (!at_colons()) break;
                bump();
                bump();
            }
            if (!peek().is_punct('!')) fail(t, "expected an item");
            bump();
            item.kind = RustItem::Kind::MacroInvocation;
            macro_input("expected a delimited macro input after !");
            return;
        }
        fail(t, "expected an item");
    }

    void structure(RustItem& item) {
        item.kind = RustItem::Kind::Struct;
        bump();
        take_name(item, "expected a struct name");
        if (peek().is_punct('<')) generics();
        if (peek().is_open('(')) {
            skip_tree(bump());
            header(End::Semicolon, false, "expected ; after the tuple struct");
            return;
        }
        item.has_body = header(End::Either, false, "expected {, ( or ; after the struct name").brace;
    }

    void trait(RustItem& item) {
        if (is_word(peek(), "auto")) bump();
        bump();  // trait
        take_name(item, "expected a trait name");
        if (peek().is_punct('<')) generics();
        const HeaderEnd end = header(End::Either, false, "expected { to begin the trait's body");
        if (end.brace) {
            item.kind = RustItem::Kind::Trait;
            item.has_body = true;
            return;
        }
        if (!end.equals) fail(peek(), "expected { to begin the trait's body");
        item.kind = RustItem::Kind::TraitAlias;
    }

    void impl(RustItem& item) {
        item.kind = RustItem::Kind::Impl;
        bump();  // impl
        header(End::Brace, false, "expected { to begin the impl block");
        item.has_body = true;
    }

    void extern_crate(RustItem& item) {
        item.kind = RustItem::Kind::ExternCrate;
        bump();  // extern
        bump();  // crate
        const RustToken name = bump();
        if (is_word(name, "self")) {
            item.name = std::string(text(name));
        } else {
            const auto nm = name_of(name);
            if (!nm) fail(name, "expected a crate name");
            item.name = std::string(*nm);
        }
        item.name_position = pos(name.start);
        if (is_word(peek(), "as")) {
            bump();
            const RustToken alias = bump();
            if (!name_of(alias) && !is_word(alias, "_")) fail(alias, "expected a name after as");
        }
        expect_punct(';', "expected ; after the extern crate declaration");
    }

    void extern_block(RustItem& item) {
        item.kind = RustItem::Kind::ExternBlock;
        bump();  // extern
        if (is_abi(peek())) bump();
        const RustToken open = bump();
        skip_tree(open);
        item.has_body = true;
    }

    static constexpr unsigned kAhead = 8;
    RustLexer lx_;
    bool lite_ = false;
    ParserScratch& scratch_;
    std::vector<uint32_t> pending_;  // offsets of outer attributes not built yet
    std::array<RustToken, kAhead> ahead_{};
    unsigned head_ = 0;
    unsigned count_ = 0;
    std::vector<RustToken> stack_;
    std::vector<RustToken> tokens_;
};

}  // namespace

struct RustFileParser::Scratch {
    ParserScratch parser;
    std::string copy;  // a text that must be copied to be NUL-terminated
};

RustFileParser::RustFileParser(const RustParseOptions& options)
    : options_(options), scratch_(std::make_unique<Scratch>()) {}

RustFileParser::~RustFileParser() = default;

RustFile RustFileParser::parse(std::string_view source) {
    scratch_->copy.assign(source);
    return parse_terminated(scratch_->copy);
}

RustFile RustFileParser::parse_terminated(std::string_view source) {
    Parser parser(source, options_, scratch_->parser);
    return parser.parse();
}

RustFile parse_rust_file(std::string_view source) { return parse_rust_file(source, RustParseOptions{}); }

RustFile parse_rust_file(std::string_view source, const RustParseOptions& options) {
    return RustFileParser(options).parse(source);
}

RustFile parse_rust_file(const std::string& source) { return parse_rust_file(source, RustParseOptions{}); }

RustFile parse_rust_file(const std::string& source, const RustParseOptions& options) {
    return RustFileParser(options).parse_terminated(source);
}

std::optional<std::string> attribute_name_argument(const RustAttribute& attribute) {
    if (attribute.form != RustAttribute::Form::List || !attribute.meta_list) return std::nullopt;
    for (const RustMetaItem& item : *attribute.meta_list) {
        if (item.form != RustMetaItem::Form::NameValue) continue;
        if (item.leading_colons || item.path.size() != 1 || item.path.front() != "name") continue;
        if (!item.value || !item.value->string_value) continue;
        return *item.value->string_value;
    }
    return std::nullopt;
}

}  // namespace brindlemoor::core
