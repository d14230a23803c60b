#pragma once
// Identifiers of the runtime's entities. Every identifier text has passed `validate_id`:
// 1 to 255 bytes of ASCII letters, digits and - _ . : / @ +, never trimmed or case-folded.

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace brindlemoor::core {

// A rejected identifier: which kind was checked and which rule failed. It never carries the
// rejected text.
struct IdParseError {
    std::string kind;
    std::string message;

    // kind + " is invalid: " + message
    std::string text() const;
    bool operator==(const IdParseError&) const = default;
};

// The failure thrown by the throwing constructors; what() is the IdParseError text.
class IdError : public Error {
public:
    explicit IdError(IdParseError detail);
    const IdParseError& detail() const noexcept { return detail_; }

private:
    IdParseError detail_;
};

// The shared rule: returns the first failing rule's error, or nothing when the text is valid.
std::optional<IdParseError> validate_id(std::string_view value, std::string_view kind);

template <typename Tag>
class Identifier {
public:
    static constexpr std::string_view kind = Tag::kind;

    // Returns the identifier or the error (try_new of every identifier type).
    static std::optional<Identifier> try_new(std::string_view value, IdParseError* error = nullptr) {
        if (auto failed = validate_id(value, kind)) {
            if (error) *error = std::move(*failed);
            return std::nullopt;
        }
        return Identifier(std::string(value));
    }

    // Throws IdError when the text is invalid.
    static Identifier parse(std::string_view value) {
        if (auto failed = validate_id(value, kind)) throw IdError(std::move(*failed));
        return Identifier(std::string(value));
    }

    // Takes the text over (TaskDefinitionId::new); throws IdError when invalid.
    static Identifier from_owned(std::string value) {
        if (auto failed = validate_id(value, kind)) throw IdError(std::move(*failed));
        return Identifier(std::move(value));
    }

    const std::string& text() const noexcept { return text_; }

    friend bool operator==(const Identifier&, const Identifier&) = default;
    friend auto operator<=>(const Identifier&, const Identifier&) = default;

private:
    explicit Identifier(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// In JSON an identifier is the plain string of its text.
template <typename BasicJsonType, typename Tag>
void to_json(BasicJsonType& json, const Identifier<Tag>& id) {
    json = id.text();
}

struct TaskInstanceIdTag {
    static constexpr std::string_view kind = "TaskInstanceId";
};
struct TaskDefinitionIdTag {
    static constexpr std::string_view kind = "TaskDefinitionId";
};
struct ProcessIdTag {
    static constexpr std::string_view kind = "ProcessId";
};
struct ProjectIdTag {
    static constexpr std::string_view kind = "ProjectId";
};
struct NodeIdTag {
    static constexpr std::string_view kind = "NodeId";
};
struct AgentIdTag {
    static constexpr std::string_view kind = "AgentId";
};

// Distinct types: one is never converted into another.
using TaskInstanceId = Identifier<TaskInstanceIdTag>;
using TaskDefinitionId = Identifier<TaskDefinitionIdTag>;
using ProcessId = Identifier<ProcessIdTag>;
using ProjectId = Identifier<ProjectIdTag>;
using NodeId = Identifier<NodeIdTag>;
using AgentId = Identifier<AgentIdTag>;

}  // namespace brindlemoor::core

template <typename Tag>
struct std::hash<brindlemoor::core::Identifier<Tag>> {
    std::size_t operator()(const brindlemoor::core::Identifier<Tag>& id) const noexcept {
        return std::hash<std::string>{}(id.text());
    }
};
