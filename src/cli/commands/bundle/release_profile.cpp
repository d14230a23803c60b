#include "cli/commands/bundle/release_profile.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brindlemoor::cli::commands::bundle {

namespace {

using Path = std::vector<std::string>;

// A value of the key looked for, as TOML wrote it.
struct Scalar {
    bool is_string = false;
    std::string text;  // the string's contents, or the bare word (true, false, a number)
};

struct NotToml {};

// Just enough of TOML to walk a whole document and see every key with its full path: the
// values are skipped, except the one at the path looked for.
class Reader {
public:
    Reader(std::string_view text, Path wanted) : s_(text), wanted_(std::move(wanted)) {}

    std::optional<Scalar> find() {
        try {
            document();
        } catch (const NotToml&) {
        }
        return found_;
    }

private:
    bool at_end() const { return i_ >= s_.size(); }
    char peek(std::size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
    bool looking_at(std::string_view word) const { return s_.substr(i_, word.size()) == word; }
    void expect(char c) {
        if (peek() != c) throw NotToml{};
        ++i_;
    }

    void blanks() {
        while (peek() == ' ' || peek() == '\t') ++i_;
    }
    void comment() {
        if (peek() != '#') return;
        while (!at_end() && peek() != '\n') ++i_;
    }
    // Blanks, line breaks and comments, as between the items of an array.
    void space() {
        for (;;) {
            blanks();
            comment();
            if (peek() == '\n' || peek() == '\r') {
                ++i_;
                continue;
            }
            return;
        }
    }
    void end_of_line() {
        blanks();
        comment();
        if (peek() == '\r') ++i_;
        if (!at_end()) expect('\n');
    }

    void document() {
        if (looking_at("\xEF\xBB\xBF")) i_ += 3;
        for (;;) {
            space();
            if (at_end()) return;
            if (peek() == '[') {
                header();
            } else {
                key_value(table_);
            }
            end_of_line();
        }
    }

    void header() {
        expect('[');
        const bool array = peek() == '[';
        if (array) ++i_;
        blanks();
        table_ = key();
        blanks();
        expect(']');
        // A key under an array of tables is never a key of the table itself.
        if (array) {
            expect(']');
            table_.push_back("[]");
        }
    }

    void key_value(const Path& table) {
        Path path = table;
        for (auto& part : key()) path.push_back(std::move(part));
        blanks();
        expect('=');
        blanks();
        value(&path);
    }

    Path key() {
        Path parts;
        for (;;) {
            blanks();
            parts.push_back(simple_key());
            blanks();
            if (peek() != '.') return parts;
            ++i_;
        }
    }

    std::string simple_key() {
        if (peek() == '"') return basic_string();
        if (peek() == '\'') return literal_string();
        const std::size_t begin = i_;
        while (bare_key_char(peek())) ++i_;
        if (i_ == begin) throw NotToml{};
        return std::string(s_.substr(begin, i_ - begin));
    }

    static bool bare_key_char(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    }

    // `path` is the key the value belongs to; none inside an array.
    void value(const Path* path) {
        // Arrays and inline tables nest no deeper than cargo's own reader takes them, so no
        // manifest can exhaust the stack.
        if (depth_ > kMaxDepth) throw NotToml{};
        const Nested nested(depth_);
        Scalar scalar;
        if (looking_at("\"\"\"")) {
            scalar = {true, multiline("\"\"\"", true)};
        } else if (looking_at("'''")) {
            scalar = {true, multiline("'''", false)};
        } else if (peek() == '"') {
            scalar = {true, basic_string()};
        } else if (peek() == '\'') {
            scalar = {true, literal_string()};
        } else if (peek() == '[') {
            array();
            return;
        } else if (peek() == '{') {
            inline_table(path ? *path : Path{"[]"});
            return;
        } else {
            scalar = {false, bare_value()};
        }
        if (path && *path == wanted_ && !found_) found_ = std::move(scalar);
    }

    // The contents; only the escapes a setting's value could hold are decoded.
    std::string basic_string() {
        expect('"');
        std::string out;
        for (;;) {
            if (at_end() || peek() == '\n') throw NotToml{};
            const char c = s_[i_++];
            if (c == '"') return out;
            if (c == '\\') {
                if (at_end()) throw NotToml{};
                const char escaped = s_[i_++];
                if (escaped != '"' && escaped != '\\') out += c;
                out += escaped;
                continue;
            }
            out += c;
        }
    }

    std::string literal_string() {
        expect('\'');
        const std::size_t begin = i_;
        while (!at_end() && peek() != '\'' && peek() != '\n') ++i_;
        if (peek() != '\'') throw NotToml{};
        return std::string(s_.substr(begin, i_++ - begin));
    }

    // A string over several lines, up to its closing delimiter (which may be followed by up to
    // two more quote characters of the string's own).
    std::string multiline(std::string_view delimiter, bool escapes) {
        i_ += delimiter.size();
        const std::size_t begin = i_;
        for (;;) {
            if (at_end()) throw NotToml{};
            if (escapes && peek() == '\\') {
                i_ += 2;
                continue;
            }
            if (looking_at(delimiter)) {
                while (s_.substr(i_ + 1, delimiter.size()) == delimiter) ++i_;
                const std::string contents(s_.substr(begin, i_ - begin));
                i_ += delimiter.size();
                return contents;
            }
            ++i_;
        }
    }

    void array() {
        expect('[');
        for (;;) {
            space();
            if (peek() == ']') break;
            value(nullptr);
            space();
            if (peek() != ',') break;
            ++i_;
        }
        expect(']');
    }

    void inline_table(const Path& path) {
        expect('{');
        blanks();
        if (peek() == '}') {
            ++i_;
            return;
        }
        for (;;) {
            key_value(path);
            blanks();
            if (peek() != ',') break;
            ++i_;
        }
        expect('}');
    }

    // true, false, a number or a date: everything up to where the value ends. A date and a
    // time may stand apart by one blank ("1979-05-27 07:32:00").
    std::string bare_value() {
        const std::size_t begin = i_;
        const auto ends = [this] {
            const char c = peek();
            return at_end() || c == ',' || c == ']' || c == '}' || c == '#' || c == ' ' || c == '\t' || c == '\n' ||
                   c == '\r';
        };
        while (!ends()) ++i_;
        if (i_ - begin == 10 && s_[begin + 4] == '-' && s_[begin + 7] == '-' && peek() == ' ' && digit(peek(1))) {
            ++i_;
            while (!ends()) ++i_;
        }
        if (i_ == begin) throw NotToml{};
        return std::string(s_.substr(begin, i_ - begin));
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    static constexpr int kMaxDepth = 128;
    struct Nested {
        explicit Nested(int& depth) : depth_(depth) { ++depth_; }
        ~Nested() { --depth_; }
        Nested(const Nested&) = delete;
        Nested& operator=(const Nested&) = delete;
        int& depth_;
    };

    std::string_view s_;
    std::size_t i_ = 0;
    int depth_ = 0;
    Path wanted_;
    Path table_;
    std::optional<Scalar> found_;
};

}  // namespace

ReleaseStrip release_profile_strip(std::string_view manifest) {
    const std::optional<Scalar> strip = Reader(manifest, {"profile", "release", "strip"}).find();
    if (!strip) return ReleaseStrip::Unset;
    if (strip->is_string) {
        if (strip->text == "debuginfo") return ReleaseStrip::Debuginfo;
        if (strip->text == "symbols") return ReleaseStrip::Symbols;
        if (strip->text == "none") return ReleaseStrip::Off;
        return ReleaseStrip::Unset;
    }
    if (strip->text == "true") return ReleaseStrip::Symbols;
    if (strip->text == "false") return ReleaseStrip::Off;
    return ReleaseStrip::Unset;
}

}  // namespace brindlemoor::cli::commands::bundle
