#pragma once
// The JSON layer: reading replies and stored files, and writing the exact text forms that
// wire frames, signed payloads, reports and bundle files depend on.
//
// `Json` objects keep their keys in byte order (std::map); `OrderedJson` keeps the declared
// order of records written straight to a file. Integers stay apart from floats: a number
// without fraction or exponent is held as unsigned 64-bit when not negative, signed 64-bit
// when negative, anything else (or out of range) as a double.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace brindlemoor::core {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Why a JSON text could not be read. The message never quotes the input.
class JsonError : public Error {
public:
    using Error::Error;
};

// Reads a reply or any JSON text: RFC 8259 with a leading byte order mark skipped and the
// last of duplicate keys kept; invalid UTF-8 is refused. Numbers beyond 64 bits are held as
// floats; nesting deeper than 512 levels is refused. Fails with JsonError, whose message gives
// line and column (bytes, from 1) and never quotes the input.
Json parse_json(std::string_view text);

// The strict reader for files the client stores (they hold secrets): rejects invalid UTF-8,
// a byte order mark, duplicate keys and trailing text. Its message gives line and column
// ("... at line L, column C") and never quotes the input. Fails with JsonError.
Json parse_json_strict(std::string_view text);

// Canonical compact text: one line, no blanks, keys in the value's own order (byte order
// for Json), the string escapes and number forms of the signature format. A string holding
// bytes that are not UTF-8 has each such byte written as U+FFFD; a non-finite float as null.
std::string to_compact_json(const Json& value);
std::string to_compact_json(const OrderedJson& value);

// Two-space indented text with the same escapes and number forms (no trailing newline).
std::string to_pretty_json(const Json& value);
std::string to_pretty_json(const OrderedJson& value);

// The number form of the writer for one double: shortest round-trip digits; plain notation
// with at least one digit after the point when the decimal exponent lies in [-5, 15],
// otherwise "d[.ddd]e+NN" / "d[.ddd]e-NN".
std::string format_json_double(double value);

// ---- Member lookups of reports and replies ----
// Each gives nothing when the value is not an object, has no such member, or the member holds
// another type; none of them fails.

const Json* member(const Json& object, std::string_view key);
bool has_member(const Json& object, std::string_view key);
// A copy of the member whatever it holds (a present null stays null), else the fallback.
Json member_or(const Json& object, std::string_view key, Json fallback);
const std::string* text_member(const Json& object, std::string_view key);
std::optional<bool> flag_member(const Json& object, std::string_view key);
// A non-negative integer (held signed or unsigned; never a float).
std::optional<std::uint64_t> count_member(const Json& object, std::string_view key);
// A whole number within the signed 64-bit range (never a float).
std::optional<std::int64_t> signed_member(const Json& object, std::string_view key);
const Json* list_member(const Json& object, std::string_view key);
// The text elements of a list, in order; other elements are skipped. None for no list.
std::vector<std::string> text_elements(const Json* list);
// The texts as a JSON list, in order (an empty list for none).
Json text_array(const std::vector<std::string>& texts);

// A path as the text a report or bundle file holds; throws JsonError "path contains invalid
// UTF-8 characters" for a path that is not valid UTF-8.
const std::string& path_json_text(const std::filesystem::path& path);

// The text as a JSON string, or null when there is none.
Json text_or_null(const std::optional<std::string>& text);
Json text_or_null(const std::string* text);
// The value as JSON, or null when there is none.
template <typename T>
Json value_or_null(std::optional<T> value) {
    return value ? Json(std::move(*value)) : Json(nullptr);
}

// RFC 6901 lookup from `root`; nothing when the text is no pointer or a step finds nothing.
// Neither throws: most lookups of a report find nothing.
Json* resolve_pointer(Json& root, std::string_view pointer);
const Json* find_pointer(const Json& root, std::string_view pointer);

}  // namespace brindlemoor::core
