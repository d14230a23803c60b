/*
 * Reads and writes JSON text for nlohmann-based Json values, and offers lookups that return null
 * or nothing instead of throwing. Writing walks a value recursively, escapes strings and formats
 * doubles itself, so the output does not depend on the library's serializer. Reading is a
 * recursive-descent Reader over a string_view with a single forward-moving position, in lenient or
 * strict mode; strict mode refuses a byte order mark and duplicate keys. Pointer lookups walk RFC
 * 6901 pointers one token at a time, and the member helpers type-check a single key of an object.
 * Failures throw JsonError.
 */
#include "core/json.hpp"
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/text.hpp"

namespace brindlemoor::core {

namespace {

// ---------------------------------------------------------------------------------------------
// Writing

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    // The length is passed on only for a valid sequence, so callers can treat 0 as "not UTF-8
    // here".
    const Utf8Char c = decode_utf8(s, i);
    return c.valid ? c.length : 0;
}

// Writes s as a quoted JSON string. Quote, backslash and bytes below 0x20 are escaped, valid
// multibyte UTF-8 is copied unchanged, and '/' is left as is.
void write_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Bytes of 0x80 or above never reach the switch. Each one is either part of a whole valid
        // sequence or is replaced on its own.
        if (c >= 0x80) {
            const std::size_t len = utf8_sequence_length(s, i);
            if (len == 0) {
                // Text built inside the process (a file name, say) may hold stray bytes; they
                // become U+FFFD so that the output is always valid JSON.
                out += "\xEF\xBF\xBD";
                // Moving on by a single byte means the bytes that follow are checked again from
                // their own position.
                ++i;
            } else {
                out.append(s.substr(i, len));
                i += len;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0x0F]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

// Starts a new line indented by indent*depth spaces; indent 2 at depth 3 gives six spaces.
void newline(std::string& out, int indent, int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent * depth), ' ');
}

// indent < 0: compact.
template <typename J>
void write_value(std::string& out, const J& value, int indent, int depth) {
    using nlohmann::detail::value_t;
    // Every case writes its text and returns. Only binary and discarded fall out of the switch to
    // the throw below, so those types have no text form.
    switch (value.type()) {
        case value_t::null: out += "null"; return;
        case value_t::boolean: out += value.template get<bool>() ? "true" : "false"; return;
        case value_t::number_integer: out += std::to_string(value.template get<std::int64_t>()); return;
        case value_t::number_unsigned: out += std::to_string(value.template get<std::uint64_t>()); return;
        // Floats go through format_json_double, so NaN and the infinities are written as null.
        case value_t::number_float: out += format_json_double(value.template get<double>()); return;
        case value_t::string: write_string(out, value.template get_ref<const std::string&>()); return;
        case value_t::array: {
            // An empty container is written as "[]" or "{}" even in pretty mode, with no newline
            // inside.
            if (value.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                // In pretty mode each element starts its own line one level deeper, and the
                // closing bracket returns to the parent's depth. Pretty [1,2] at depth 0 gives
                // "[\n  1,\n  2\n]".
                if (indent >= 0) newline(out, indent, depth + 1);
                write_value(out, element, indent, depth + 1);
            }
            if (indent >= 0) newline(out, indent, depth);
            out.push_back(']');
            return;
        }
        case value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            bool first = true;
            // Members come out in the container's own iteration order, so this one template serves
            // both Json and OrderedJson.
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                if (indent >= 0) newline(out, indent, depth + 1);
                write_string(out, it.key());
                // Pretty output puts a space after the colon; compact output does not.
                out += indent >= 0 ? ": " : ":";
                write_value(out, it.value(), indent, depth + 1);
            }
            if (indent >= 0) newline(out, indent, depth);
            out.push_back('}');
            return;
        }
        case value_t::binary:
        case value_t::discarded: break;
    }
    throw JsonError("value has no JSON text form");
}

// An indent of -1 gives compact text, and a non-negative indent gives pretty text starting at
// depth 0.
template <typename J>
std::string write(const J& value, int indent) {
    std::string out;
    write_value(out, value, indent, 0);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Reading

// True when one of the eight bytes is a quote, a backslash, a control character or not ASCII:
// the bytes a string scan must stop at.
bool has_special_byte(std::uint64_t word) {
    // has_zero reports whether any byte of v is zero. XOR with a word made of repeated quote or
    // backslash bytes turns each matching byte into zero.
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto has_zero = [&](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    // Subtracting 0x20 from every byte sets a high bit where a byte is below 0x20, and OR with
    // word adds bytes of 0x80 or above. If no such byte exists, no borrow crosses between bytes,
    // so the test is exact. Any over-report would only hand control to the byte loop, which checks
    // each byte again.
    const bool control_or_high = (((word - ones * 0x20) | word) & highs) != 0;
    return control_or_high || has_zero(word ^ (ones * '"')) || has_zero(word ^ (ones * '\\'));
}

// Bounds the recursion depth. Only objects and arrays count: 512 nested '[' are read, and the
// 513th fails.
constexpr int kMaxDepth = 512;

// A single-pass recursive-descent parser. pos_ only moves forward, and every error throws through
// fail or fail_at with the position of the current or a saved byte.
class Reader {
public:
    Reader(std::string_view text, bool strict) : text_(text), strict_(strict) {}

    // The text must hold exactly one value, with optional JSON whitespace around it. "1 2" fails
    // with "trailing characters" at the '2'.
    Json read() {
        // Lenient mode skips a UTF-8 byte order mark; strict mode refuses it.
        if (text_.starts_with("\xEF\xBB\xBF")) {
            if (strict_) fail("byte order mark is not allowed");
            pos_ = 3;
        }
        skip_space();
        Json value = read_value(0);
        skip_space();
        if (pos_ < text_.size()) fail("trailing characters");
        return value;
    }

private:
    [[noreturn]] void fail(const char* what) const { fail_at(what, pos_); }

    [[noreturn]] void fail_at(const char* what, std::size_t at) const {
        // The position text built by line_column_text is appended directly to the message.
        throw JsonError(std::string(what) + line_column_text(text_, at));
    }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    // Only the four JSON whitespace bytes are skipped. Any other space character then fails as an
    // unexpected byte.
    void skip_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
    }

    // substr clips at the end of the text, so a truncated "tru" fails the comparison instead of
    // reading past the end.
    void expect_literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) fail("expected value");
        pos_ += word.size();
    }

    // The first byte picks the production. depth is the parent's nesting, and each container adds
    // one before checking kMaxDepth.
    Json read_value(int depth) {
        if (at_end()) fail("unexpected end of input while parsing a value");
        switch (peek()) {
            case '{': return read_object(depth + 1);
            case '[': return read_array(depth + 1);
            case '"': return Json(read_string());
            case 't': expect_literal("true"); return Json(true);
            case 'f': expect_literal("false"); return Json(false);
            case 'n': expect_literal("null"); return Json(nullptr);
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return read_number();
                fail("expected value");
        }
    }

    Json read_object(int depth) {
        if (depth > kMaxDepth) fail("nesting too deep");
        ++pos_;  // '{'
        Json object = Json::object();
        skip_space();
        // The empty case is handled before the loop. After a ',' the loop requires a key, so
        // {"a":1,} fails with "expected string key".
        if (!at_end() && peek() == '}') {
            ++pos_;
            return object;
        }
        for (;;) {
            skip_space();
            if (at_end()) fail("unexpected end of input while parsing an object");
            if (peek() != '"') fail("expected string key");
            // The key's position is kept so that a strict duplicate error points at the opening
            // quote of the repeated key.
            const std::size_t key_at = pos_;
            std::string key = read_string();
            skip_space();
            if (at_end()) fail("unexpected end of input while parsing an object");
            if (peek() != ':') fail("expected ':'");
            ++pos_;
            skip_space();
            Json value = read_value(depth);
            // In lenient mode a repeated key keeps its last value, so {"a":1,"a":2} reads as
            // {"a":2}.
            auto existing = object.find(key);
            if (existing != object.end()) {
                if (strict_) fail_at("duplicate key", key_at);
                *existing = std::move(value);
            } else {
                object.emplace(std::move(key), std::move(value));
            }
            skip_space();
            if (at_end()) fail("unexpected end of input while parsing an object");
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return object;
            }
            fail("expected ',' or '}'");
        }
    }

    Json read_array(int depth) {
        if (depth > kMaxDepth) fail("nesting too deep");
        ++pos_;  // '['
        Json array = Json::array();
        skip_space();
        if (!at_end() && peek() == ']') {
            ++pos_;
            return array;
        }
        for (;;) {
            skip_space();
            // After a ',' the next byte must start a value, so [1,] fails with "expected value" at
            // the ']'.
            array.push_back(read_value(depth));
            skip_space();
            if (at_end()) fail("unexpected end of input while parsing an array");
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return array;
            }
            fail("expected ',' or ']'");
        }
    }

    // Reads exactly four hex digits of either case and advances past each one. Fewer than four
    // bytes left counts as end of input.
    unsigned read_hex4() {
        if (pos_ + 4 > text_.size()) fail("unexpected end of input while parsing a string");
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text_[pos_];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                fail("invalid \\u escape");
            ++pos_;
        }
        return value;
    }

    // Called with pos_ on the opening quote; returns the decoded text and leaves pos_ just after
    // the closing quote. Raw control bytes and invalid UTF-8 are refused rather than replaced.
    std::string read_string() {
        ++pos_;  // opening quote
        std::string out;
        for (;;) {
            // A run of plain ASCII is taken whole: a long text (a stream piece) costs one copy.
            std::size_t run = pos_;
            // Eight bytes at a time while none of them is special.
            while (run + 8 <= text_.size()) {
                std::uint64_t word;
                std::memcpy(&word, text_.data() + run, 8);
                if (has_special_byte(word)) break;
                run += 8;
            }
            // Finishes the run byte by byte: either at the special byte inside the word that
            // stopped the fast loop, or through the final bytes when fewer than eight are left.
            while (run < text_.size()) {
                const auto b = static_cast<unsigned char>(text_[run]);
                if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
                ++run;
            }
            // The whole run is appended in one call, so plain text is copied once.
            out.append(text_.data() + pos_, run - pos_);
            pos_ = run;
            if (at_end()) fail("unexpected end of input while parsing a string");
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++pos_;
                return out;
            }
            // Raw tab and newline bytes are refused too; inside a string they must be escaped.
            if (c < 0x20) fail("control character in string");
            if (c >= 0x80) {
                const std::size_t len = utf8_sequence_length(text_, pos_);
                if (len == 0) fail("invalid UTF-8");
                out.append(text_.substr(pos_, len));
                pos_ += len;
                continue;
            }
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                ++pos_;
                continue;
            }
            // Kept so that escape errors point at the backslash, not at the byte that failed.
            const std::size_t escape_at = pos_;
            ++pos_;
            if (at_end()) fail("unexpected end of input while parsing a string");
            const char e = peek();
            ++pos_;
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    char32_t cp = read_hex4();
                    if (cp >= 0xDC00 && cp <= 0xDFFF) fail_at("unpaired surrogate in \\u escape", escape_at);
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (text_.substr(pos_, 2) != "\\u") fail_at("unpaired surrogate in \\u escape", escape_at);
                        pos_ += 2;
                        const char32_t low = read_hex4();
                        if (low < 0xDC00 || low > 0xDFFF) fail_at("unpaired surrogate in \\u escape", escape_at);
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: fail_at("invalid escape", escape_at);
            }
        }
    }

    bool digit_here() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

    // Checks the grammar by hand before converting: an optional '-', then "0" or a digit run not
    // starting with 0, an optional fraction and an optional exponent. "-", "01", "1." and "1e" all
    // fail. A leading '+' never arrives here, because read_value dispatches only on '-' or a
    // digit.
    Json read_number() {
        const std::size_t start = pos_;
        const bool negative = peek() == '-';
        if (negative) ++pos_;
        if (!digit_here()) fail("invalid number");
        if (peek() == '0') {
            ++pos_;
            if (digit_here()) fail("invalid number");
        } else {
            while (digit_here()) ++pos_;
        }
        // A literal is integral only with neither a fraction nor an exponent, so "1.0" and "1e2"
        // become doubles.
        bool integral = true;
        if (!at_end() && peek() == '.') {
            integral = false;
            ++pos_;
            if (!digit_here()) fail("invalid number");
            while (digit_here()) ++pos_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (!digit_here()) fail("invalid number");
            while (digit_here()) ++pos_;
        }
        const std::string_view literal = text_.substr(start, pos_ - start);
        if (integral) {
            // Parses the magnitude without the sign. "9223372036854775808" stays unsigned,
            // "-9223372036854775808" equals limit and becomes the int64 minimum, and "-0" reads as
            // integer 0.
            const std::string_view digits = negative ? literal.substr(1) : literal;
            std::uint64_t magnitude = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
            if (ec == std::errc() && end == digits.data() + digits.size()) {
                if (!negative) return Json(magnitude);
                // limit is 2^63, computed in unsigned arithmetic. Any magnitude below it can be
                // negated within int64.
                constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
                if (magnitude < limit) return Json(-static_cast<std::int64_t>(magnitude));
                if (magnitude == limit) return Json(std::numeric_limits<std::int64_t>::min());
            }
            // Beyond 64 bits: held as a float, like any other reader of this text would.
        }
        double value = 0;
        const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
        // from_chars reports out_of_range both for overflow and for underflow; strtod then tells
        // them apart, and only an infinite result is refused.
        if (ec == std::errc::result_out_of_range) {
            // Either too large (refused) or too small (reads as zero or a subnormal).
            const std::string copy(literal);
            value = std::strtod(copy.c_str(), nullptr);
            if (std::isinf(value)) fail_at("number out of range", start);
        } else if (ec != std::errc() || end != literal.data() + literal.size()) {
            fail_at("invalid number", start);
        }
        return Json(value);
    }

    std::string_view text_;
    bool strict_;
    std::size_t pos_ = 0;
};

}  // namespace

// Lenient reading: a byte order mark is skipped and the last of any duplicate keys wins.
Json parse_json(std::string_view text) { return Reader(text, false).read(); }

Json parse_json_strict(std::string_view text) { return Reader(text, true).read(); }

// Compact output uses indent -1; pretty output uses two spaces per level.
std::string to_compact_json(const Json& value) { return write(value, -1); }
std::string to_compact_json(const OrderedJson& value) { return write(value, -1); }
std::string to_pretty_json(const Json& value) { return write(value, 2); }
std::string to_pretty_json(const OrderedJson& value) { return write(value, 2); }

// Non-finite values become null, and zero keeps its sign as "-0.0". Any other value starts from
// the shortest round-trip digits, which are laid out in fixed form for exponents -5 through 15 and
// in scientific form otherwise. The fixed form always has a fraction, so the text reads back as a
// float rather than an integer.
std::string format_json_double(double value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits in scientific form, e.g. "-1.5e-07".
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e_at = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_at);
    int exponent = 0;
    std::string_view exponent_text = sci.substr(e_at + 1);
    // to_chars writes "e+02", but from_chars for integers does not accept a '+', so the plus sign
    // is stripped first.
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    std::string out;
    if (!mantissa.empty() && mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;
    // digits is the mantissa without its sign and point; "-1.5e-07" puts '-' in out and leaves
    // digits as "15".
    for (const char c : mantissa) {
        if (c != '.') digits.push_back(c);
    }

    if (exponent >= -5 && exponent <= 15) {
        if (exponent >= 0) {
            const auto int_len = static_cast<std::size_t>(exponent) + 1;
            // Example: 100.0 is "1e+02", so int_len is 3 and digits is "1"; it is padded to "100"
            // and ".0" is added. For 123.45, digits "12345" splits as "123.45".
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_len);
                out.push_back('.');
                out += digits.substr(int_len);
            }
        } else {
            // Example: 0.00012 is "1.2e-04", which gives "0." followed by three zeros and then
            // "12".
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        return out;
    }
    // The scientific form always writes the exponent's sign and drops its leading zeros: 1e20
    // gives "1e+20", and 1.5e-7 gives "1.5e-7".
    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out += digits.substr(1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return out;
}

// ---- Member lookups ----

namespace {

// One reference token with "~1" read as "/" and "~0" as "~"; none when a "~" is followed by
// anything else, which makes the whole text no pointer.
std::optional<std::string> unescaped_token(std::string_view token) {
    std::string text;
    text.reserve(token.size());
    // Both escapes are handled in one left-to-right pass, so "~01" becomes "~1", not "/".
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] != '~') {
            text.push_back(token[i]);
            continue;
        }
        if (i + 1 == token.size() || (token[i + 1] != '0' && token[i + 1] != '1')) return std::nullopt;
        text.push_back(token[++i] == '0' ? '~' : '/');
    }
    return text;
}

// An array index: "0", or decimal digits without a leading zero that fit 64 bits. "-" (the
// element past the end) and anything else name no element.
std::optional<std::size_t> array_index(std::string_view token) {
    // Refuses empty tokens and leading zeros such as "01". from_chars then refuses '-', '+' and
    // values that overflow size_t.
    if (token.empty() || (token.size() > 1 && token.front() == '0')) return std::nullopt;
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), index);
    if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
    return index;
}

// RFC 6901 step by step, without exceptions: a lookup that finds nothing is the common case
// (the exit-status scan looks at twelve places of every report). Each step finds a member of
// an object, an element of an array, or nothing.
template <typename J>
J* walk_pointer(J& root, std::string_view pointer) {
    // The empty pointer names the whole document, and a pointer that does not start with '/' names
    // nothing.
    if (pointer.empty()) return &root;
    if (pointer.front() != '/') return nullptr;
    J* at = &root;
    for (std::size_t start = 1;;) {
        // Each token runs to the next slash or to the end. "/a/" ends with an empty token, which
        // is looked up as the key "".
        const std::size_t slash = std::min(pointer.find('/', start), pointer.size());
        const auto token = unescaped_token(pointer.substr(start, slash - start));
        if (!token) return nullptr;
        if (at->is_object()) {
            auto found = at->find(*token);
            if (found == at->end()) return nullptr;
            at = &*found;
        } else if (at->is_array()) {
            const auto index = array_index(*token);
            if (!index || *index >= at->size()) return nullptr;
            at = &(*at)[*index];
        } else {
            return nullptr;
        }
        // Success only after the last token; any step that finds nothing has already returned
        // null.
        if (slash == pointer.size()) return at;
        start = slash + 1;
    }
}

}  // namespace

// The mutable and the const entry points share walk_pointer.
Json* resolve_pointer(Json& root, std::string_view pointer) { return walk_pointer(root, pointer); }

const Json* find_pointer(const Json& root, std::string_view pointer) { return walk_pointer(root, pointer); }

// Returns null both for a non-object and for a missing key, and never throws.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool has_member(const Json& object, std::string_view key) { return member(object, key) != nullptr; }

// Returns a copy of the member when it exists, otherwise the fallback.
Json member_or(const Json& object, std::string_view key, Json fallback) {
    const Json* value = member(object, key);
    return value ? *value : std::move(fallback);
}

// The pointer refers into object, so it stays usable only while that member exists unchanged.
const std::string* text_member(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<bool> flag_member(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value && value->is_boolean()) return value->get<bool>();
    return std::nullopt;
}

// Accepts non-negative integers whether they are stored as signed or unsigned. Negatives and
// floats such as 3.0 give nothing.
std::optional<std::uint64_t> count_member(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    const bool count =
        value && (value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() >= 0));
    if (count)
        return value->is_number_unsigned() ? value->get<std::uint64_t>()
                                           : static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::nullopt;
}

// nlohmann's is_number_integer is also true for unsigned values, hence the second check. Unsigned
// values above the int64 maximum give nothing.
std::optional<std::int64_t> signed_member(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || !value->is_number_integer()) return std::nullopt;
    if (!value->is_number_unsigned()) return value->get<std::int64_t>();
    const auto whole = value->get<std::uint64_t>();
    if (whole > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

const Json* list_member(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value && value->is_array() ? value : nullptr;
}

// A null or non-array list gives an empty result, and elements that are not strings are skipped.
std::vector<std::string> text_elements(const Json* list) {
    std::vector<std::string> out;
    if (!list || !list->is_array()) return out;
    for (const auto& element : *list)
        if (element.is_string()) out.push_back(element.get<std::string>());
    return out;
}

Json text_array(const std::vector<std::string>& texts) {
    Json array = Json::array();
    for (const auto& text : texts) array.push_back(text);
    return array;
}

// Throws for a path whose bytes are not valid UTF-8, so the text it returns can be written as
// JSON. The reference points into path.
const std::string& path_json_text(const std::filesystem::path& path) {
    if (!valid_utf8(path.native())) throw JsonError("path contains invalid UTF-8 characters");
    return path.native();
}

// An absent text becomes JSON null.
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json text_or_null(const std::string* text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace brindlemoor::core
