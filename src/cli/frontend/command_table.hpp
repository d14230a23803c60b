#pragma once
// The declarative table of commands, options, kinds, defaults and value names that drives the
// parse, the help pages and the usage lines alike. Each command group writes its own rows and
// binds each leaf to its own dispatch; the root in cli/ puts the groups together.

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/state/context.hpp"
#include "cli/state/scope.hpp"

namespace brindlemoor::cli::frontend {

namespace fs = std::filesystem;

// The overload set a dispatch visits its group's records with.
template <typename... F>
struct overloaded : F... {
    using F::operator()...;
};
template <typename... F>
overloaded(F...) -> overloaded<F...>;

enum class ValueKind {
    Flag,          // no value; false unless given
    Text,          // UTF-8, the empty text included
    OptionalText,  // absent unless given
    Path,          // any non-empty argument
    OptionalPath,
    Unsigned,      // plain decimal, 0 to 2^64-1
    TextList,      // one element per occurrence (repeatable)
    Trailing,      // every argument after `--`
};

struct ArgumentDef {
    std::string field{};                      // the record field it fills
    std::string long_name{};                  // without the two hyphens; empty for a positional
    ValueKind kind = ValueKind::Flag;
    std::string value_name{};                 // shown in help and usage; empty: the field in capitals
    std::optional<std::string> default_text{};  // shown in help as "[default: ...]"
    bool required = false;
    std::string help{};
    bool positional() const { return long_name.empty(); }
    std::string shown_value_name() const;
};

class ParsedValues;

// What a leaf does with the values of a parse: `run` hands the record its group builds from
// them to the group's dispatch; `record` is that record alone, for whoever inspects a parse.
struct LeafAction {
    std::function<int(const ParsedValues&, const state::CommandContext&)> run{};
    std::function<std::any(const ParsedValues&)> record{};
};

struct CommandNode {
    std::string name{};
    std::string version{};  // the root only: what --version prints after the name
    std::string about{};
    std::string after_help{};
    std::vector<ArgumentDef> args{};         // leaves only: options and positionals in field order
    std::vector<CommandNode> subcommands{};  // groups and the root only
    LeafAction action{};                     // leaves only
    bool leaf() const { return subcommands.empty(); }
};

// The values a parse collected for one leaf, read by field name with the table's defaults.
class ParsedValues {
public:
    explicit ParsedValues(const CommandNode& node) : node_(&node) {}
    bool flag(const std::string& field) const;
    std::string text(const std::string& field) const;
    std::optional<std::string> optional_text(const std::string& field) const;
    fs::path path(const std::string& field) const;
    std::optional<fs::path> optional_path(const std::string& field) const;
    std::uint64_t number(const std::string& field) const;
    std::vector<std::string> list(const std::string& field) const;
    // The rows of scope_options().
    state::CliScopeArgs scope() const;

    void add(const std::string& field, std::string value) { given_[field].push_back(std::move(value)); }
    bool given(const std::string& field) const { return given_.count(field) != 0; }

private:
    const ArgumentDef& definition_of(const std::string& field) const;
    const CommandNode* node_;
    std::map<std::string, std::vector<std::string>> given_;
};

// A leaf bound to its group: `build` makes the record from the values, `dispatch` runs it. The
// dispatch takes the record itself or the group's variant of records, so a record that is no
// choice of the group does not compile.
template <typename Command, typename Build>
LeafAction leaf_action(int (*dispatch)(const Command&, const state::CommandContext&), Build build) {
    return LeafAction{[dispatch, build](const ParsedValues& values, const state::CommandContext& context) {
                          return dispatch(Command(build(values)), context);
                      },
                      [build](const ParsedValues& values) { return std::any(build(values)); }};
}

// The scope options most commands share: --coordinator, --tenant, --project-id, --user, --json.
std::vector<ArgumentDef> scope_options();
// The scope options, then the command's own.
std::vector<ArgumentDef> scoped(std::vector<ArgumentDef> own);

}  // namespace brindlemoor::cli::frontend
