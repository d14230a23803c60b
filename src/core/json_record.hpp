#pragma once
// Reading a record out of a file the client stores: required and optional members, each of
// one JSON type. A failure names the member and where it stands in the text, never its
// value, since these files hold secrets.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace brindlemoor::core {

// Where the top-level members of an object text stand. Only meaningful for text the strict
// reader has accepted.
class JsonMemberPositions {
public:
    explicit JsonMemberPositions(std::string_view text);

    // " at line L, column C" of the member's value, of the object's closing brace for a
    // member that is missing, of the value's start for a text that is no object.
    std::string of_value(const std::string& key) const;
    std::string of_end() const;
    std::string of_start() const;

private:
    std::size_t skip_space(std::size_t pos) const;
    std::size_t skip_value(std::size_t pos) const;
    std::string at(std::size_t offset) const;

    std::string_view text_;
    std::size_t start_ = 0;
    std::optional<std::size_t> end_;
    std::map<std::string, std::size_t> values_;
};

// A missing required member and a member of the wrong type fail with core::Error
// ("missing field `NAME` at line L, column C", "invalid type for field `NAME`: expected a
// string at ..."); optional members may be missing or null. Borrows value and text.
class JsonRecord {
public:
    // `expected` completes "invalid type: expected ..." for a value that is no object.
    JsonRecord(const Json& value, std::string_view text, std::string_view expected = "a JSON object");

    std::string text(const char* key) const;
    std::optional<std::string> optional_text(const char* key) const;
    bool boolean(const char* key) const;
    std::uint64_t unsigned_integer(const char* key) const;

private:
    const Json& required(const char* key) const;
    Error wrong_type(const char* key, const char* expected) const;

    const Json& value_;
    JsonMemberPositions positions_;
};

}  // namespace brindlemoor::core
