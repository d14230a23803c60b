/*
 * Gives each argument row its help name and reads a leaf's collected values back by field name.
 * Each ParsedValues getter first looks the field up in the leaf's rows, so asking for a field the
 * leaf does not declare throws a logic error. It then takes the last given value or falls back to
 * the row's default text. scope() reads the five rows that scope_options() declares, and scoped()
 * puts those rows ahead of a command's own.
 */
#include "cli/frontend/command_table.hpp"

#include <cstdint>
#include <stdexcept>

#include "core/text.hpp"

namespace brindlemoor::cli::frontend {

using K = ValueKind;

// With no value name the field is shown in capitals: "public_key" shows as "PUBLIC_KEY", since
// only ASCII a to z change.
std::string ArgumentDef::shown_value_name() const {
    if (!value_name.empty()) return value_name;
    std::string shown = field;
    for (char& c : shown)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return shown;
}

// Searches the rows in order, so with two rows for one field the first wins.
const ArgumentDef& ParsedValues::definition_of(const std::string& field) const {
    for (const auto& a : node_->args)
        if (a.field == field) return a;
    throw std::logic_error("command " + node_->name + " has no field " + field);
}

bool ParsedValues::flag(const std::string& field) const {
    definition_of(field);
    return given(field);
}

std::string ParsedValues::text(const std::string& field) const {
    const ArgumentDef& a = definition_of(field);
    // When an option is given more than once, the last occurrence wins.
    if (auto it = given_.find(field); it != given_.end()) return it->second.back();
    return a.default_text.value_or("");
}

std::optional<std::string> ParsedValues::optional_text(const std::string& field) const {
    definition_of(field);
    if (auto it = given_.find(field); it != given_.end()) return it->second.back();
    return std::nullopt;
}

fs::path ParsedValues::path(const std::string& field) const { return fs::path(text(field)); }

std::optional<fs::path> ParsedValues::optional_path(const std::string& field) const {
    auto value = optional_text(field);
    if (!value) return std::nullopt;
    return fs::path(*value);
}

// Parses the text again on every call, default included; text that does not parse is thrown as a
// logic error rather than reported as a usage error.
std::uint64_t ParsedValues::number(const std::string& field) const {
    auto value = core::parse_unsigned_decimal(text(field));
    if (!value) throw std::logic_error("unchecked number in field " + field);
    return *value;
}

std::vector<std::string> ParsedValues::list(const std::string& field) const {
    definition_of(field);
    if (auto it = given_.find(field); it != given_.end()) return it->second;
    return {};
}

state::CliScopeArgs ParsedValues::scope() const {
    return state::CliScopeArgs{optional_text("coordinator"), text("tenant"), text("project"), text("user"),
                               flag("json")};
}

std::vector<ArgumentDef> scope_options() {
    return {
        ArgumentDef{.field = "coordinator", .long_name = "coordinator", .kind = K::OptionalText},
        ArgumentDef{.field = "tenant",
                    .long_name = "tenant",
                    .kind = K::Text,
                    .default_text = std::string(state::kDefaultTenant)},
        ArgumentDef{.field = "project",
                    .long_name = "project-id",
                    .kind = K::Text,
                    .default_text = std::string(state::kDefaultProject)},
        ArgumentDef{
            .field = "user", .long_name = "user", .kind = K::Text, .default_text = std::string(state::kDefaultUser)},
        ArgumentDef{.field = "json", .long_name = "json"},
    };
}

// Scope rows come first, so they lead the help listing and, on a field name shared with an own
// row, shadow that row in definition_of.
std::vector<ArgumentDef> scoped(std::vector<ArgumentDef> own) {
    auto args = scope_options();
    args.insert(args.end(), own.begin(), own.end());
    return args;
}

}  // namespace brindlemoor::cli::frontend
