/*
 * Reads a stored record for its members and adds to each failure where the trouble stands in the
 * source text. JsonMemberPositions scans the object text once, at construction, and records where
 * it starts, where each top-level member's value begins and where the closing brace stands.
 * JsonRecord checks the parsed value's types and asks those positions for the " at line L, column
 * C" of its errors. The value and the text must be the same document, or the reported positions
 * point at the wrong place.
 */
#include "core/json_record.hpp"

#include <exception>

#include "core/text.hpp"

namespace brindlemoor::core {

// Any unexpected byte ends the scan early and quietly. Members found so far are kept, and lookups
// of the rest fall back to the closing brace or the text's end.
JsonMemberPositions::JsonMemberPositions(std::string_view text) : text_(text) {
    std::size_t pos = skip_space(0);
    start_ = pos;
    if (pos >= text_.size() || text_[pos] != '{') return;
    pos = skip_space(pos + 1);
    while (pos < text_.size() && text_[pos] == '"') {
        const std::size_t key_end = skip_value(pos);
        std::string key;
        try {
            // The key is decoded with parse_json, so an escaped key matches the plain key the Json
            // value holds.
            key = parse_json(text_.substr(pos, key_end - pos)).get<std::string>();
        } catch (const std::exception&) {
            return;
        }
        pos = skip_space(key_end);
        if (pos >= text_.size() || text_[pos] != ':') return;
        pos = skip_space(pos + 1);
        // emplace keeps the first of duplicate keys; the strict reader refuses duplicates anyway.
        values_.emplace(std::move(key), pos);
        pos = skip_space(skip_value(pos));
        if (pos < text_.size() && text_[pos] == ',') pos = skip_space(pos + 1);
    }
    // end_ is set only when the scan stops on the brace. Otherwise of_end reports the end of the
    // text.
    if (pos < text_.size() && text_[pos] == '}') end_ = pos;
}

std::string JsonMemberPositions::of_value(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? of_end() : at(it->second);
}

std::string JsonMemberPositions::of_end() const { return at(end_ ? *end_ : text_.size()); }

std::string JsonMemberPositions::of_start() const { return at(start_); }

std::size_t JsonMemberPositions::skip_space(std::size_t pos) const {
    while (pos < text_.size() && (text_[pos] == ' ' || text_[pos] == '\t' || text_[pos] == '\n' || text_[pos] == '\r'))
        ++pos;
    return pos;
}

// The position just after the string, container or scalar that starts at `pos`.
std::size_t JsonMemberPositions::skip_value(std::size_t pos) const {
    int depth = 0;
    bool in_string = false;
    for (; pos < text_.size(); ++pos) {
        const char c = text_[pos];
        if (in_string) {
            if (c == '\\') {
                ++pos;
            } else if (c == '"') {
                in_string = false;
                if (depth == 0) return pos + 1;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            // A closing bracket at depth 0 ends a scalar directly before it, as in `1}`.
            if (depth == 0) return pos;
            if (--depth == 0) return pos + 1;
        } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            return pos;
        }
    }
    return pos;
}

std::string JsonMemberPositions::at(std::size_t offset) const { return line_column_text(text_, offset); }

JsonRecord::JsonRecord(const Json& value, std::string_view text, std::string_view expected)
    : value_(value), positions_(text) {
    if (!value_.is_object()) throw Error("invalid type: expected " + std::string(expected) + positions_.of_start());
}

std::string JsonRecord::text(const char* key) const {
    const Json& v = required(key);
    if (!v.is_string()) throw wrong_type(key, "a string");
    return v.get<std::string>();
}

std::optional<std::string> JsonRecord::optional_text(const char* key) const {
    auto it = value_.find(key);
    // A member that holds null counts as missing here, unlike in text.
    if (it == value_.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw wrong_type(key, "a string");
    return it->get<std::string>();
}

bool JsonRecord::boolean(const char* key) const {
    const Json& v = required(key);
    if (!v.is_boolean()) throw wrong_type(key, "a boolean");
    return v.get<bool>();
}

std::uint64_t JsonRecord::unsigned_integer(const char* key) const {
    const Json& v = required(key);
    // Non-negative integers are held unsigned, so a negative integer or a float fails here.
    if (!v.is_number_unsigned()) throw wrong_type(key, "an unsigned 64-bit integer");
    return v.get<std::uint64_t>();
}

const Json& JsonRecord::required(const char* key) const {
    auto it = value_.find(key);
    if (it == value_.end()) throw Error(std::string("missing field `") + key + "`" + positions_.of_end());
    return *it;
}

Error JsonRecord::wrong_type(const char* key, const char* expected) const {
    return Error(std::string("invalid type for field `") + key + "`: expected " + expected + positions_.of_value(key));
}

}  // namespace brindlemoor::core
