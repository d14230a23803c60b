#pragma once
// The client's JSON reader held against nlohmann's parser on one input, and the checks that
// must hold whatever the input. Shared by the fuzz target and the test that replays its corpus
// and crashers.
//
// The two must accept the same texts and read the same values, type for type (an integer is
// never a float, unsigned and signed stay apart, a float is the same double bit for bit), except
// where the client's reader is stricter on purpose:
//  - nesting deeper than 512 levels is refused ("nesting too deep");
//  - the strict reader for stored files also refuses a byte order mark and duplicate keys, and
//    otherwise reads what the lenient one reads;
//  - a NUL byte is never JSON (not even inside a string, unescaped): the client refuses every
//    text holding one, where nlohmann's parser stops reading at one as at the end of the text.
// What the client accepts its writer writes as a text that reads back to the same text.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json.hpp"

namespace json_reader_harness {

using brindlemoor::core::Json;

inline constexpr int kMaxDepth = 512;

// The first place where the two values differ, or "" when they are the same, type for type.
inline std::string difference(const Json& ours, const Json& theirs, const std::string& at = "") {
    const std::string here = at.empty() ? "the root" : at;
    if (ours.type() != theirs.type())
        return here + ": " + ours.type_name() + " against " + theirs.type_name() +
               (ours.is_number() && theirs.is_number() ? " (number kinds differ)" : "");
    switch (ours.type()) {
        case Json::value_t::object: {
            if (ours.size() != theirs.size()) return here + ": member counts differ";
            for (auto it = ours.begin(); it != ours.end(); ++it) {
                const auto other = theirs.find(it.key());
                if (other == theirs.end()) return here + ": a member only ours holds";
                if (auto d = difference(it.value(), *other, at + "/" + it.key()); !d.empty()) return d;
            }
            return "";
        }
        case Json::value_t::array:
            if (ours.size() != theirs.size()) return here + ": lengths differ";
            for (std::size_t i = 0; i < ours.size(); ++i)
                if (auto d = difference(ours[i], theirs[i], at + "/" + std::to_string(i)); !d.empty()) return d;
            return "";
        case Json::value_t::number_float: {
            const double a = ours.get<double>(), b = theirs.get<double>();
            std::uint64_t a_bits, b_bits;
            std::memcpy(&a_bits, &a, sizeof a);
            std::memcpy(&b_bits, &b, sizeof b);
            return a_bits == b_bits ? "" : here + ": floats differ";
        }
        default: return ours == theirs ? "" : here + ": values differ";
    }
}

// Deeper than the reader's bound: a container opened more than kMaxDepth levels deep, counted
// outside strings (the text is one nlohmann read, so it is well formed).
inline bool nests_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

inline std::optional<Json> read_ours(std::string_view text, bool strict, std::string& error) {
    try {
        return strict ? brindlemoor::core::parse_json_strict(text) : brindlemoor::core::parse_json(text);
    } catch (const brindlemoor::core::JsonError& e) {
        error = e.what();
        return std::nullopt;
    }
}

// "" when every check holds, else what failed.
inline std::string check(std::string_view text) {
    std::string error, strict_error;
    const std::optional<Json> ours = read_ours(text, false, error);
    const std::optional<Json> strict = read_ours(text, true, strict_error);
    const Json theirs = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    const bool they_accept = !theirs.is_discarded();

    if (text.find('\0') != std::string_view::npos) {
        if (ours || strict) return "ours accepts a text holding a NUL byte";
        return "";
    }

    if (strict && !ours) return "the strict reader accepts what the lenient one refuses";
    if (strict && ours) {
        if (auto d = difference(*strict, *ours); !d.empty()) return "strict and lenient values differ at " + d;
    }
    if (!strict && ours && !strict_error.starts_with("byte order mark is not allowed") &&
        !strict_error.starts_with("duplicate key"))
        return "the strict reader refuses with \"" + strict_error + "\" what the lenient one accepts";

    if (ours && !they_accept) return "ours accepts what nlohmann refuses";
    if (!ours && they_accept) {
        if (error.starts_with("nesting too deep") && nests_too_deep(text)) return "";
        return "ours refuses with \"" + error + "\" what nlohmann accepts";
    }
    if (!ours) return "";
    if (auto d = difference(*ours, theirs); !d.empty()) return "ours and nlohmann's values differ at " + d;

    // The writer's text reads back to a value it writes the same (a "-0" read as a signed zero
    // comes back unsigned: the same number, the same text).
    const std::string written = brindlemoor::core::to_compact_json(*ours);
    std::string again_error;
    const std::optional<Json> again = read_ours(written, true, again_error);
    if (!again) return "the compact text of an accepted value is refused: " + again_error;
    if (brindlemoor::core::to_compact_json(*again) != written) return "the compact text reads back different";
    return "";
}

}  // namespace json_reader_harness
