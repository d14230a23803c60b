#pragma once
// The declarative table of commands, options, kinds, defaults and value names that drives the
// parse, the help pages and the usage lines alike. Each command group writes its own rows and
// binds each leaf's record builder straight to the leaf's handler, and the lines the command
// adds to its readable text beside it, so a new subcommand is its record in the group's
// options.hpp, its handler, readable function and row in the group's folder; the root in cli/
// puts the groups together.

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/frontend/output.hpp"
#include "cli/frontend/readable_lines.hpp"
#include "cli/state/config.hpp"
#include "cli/state/context.hpp"
#include "cli/state/scope.hpp"

namespace brindlemoor::cli::frontend {

namespace fs = std::filesystem;

enum class ValueKind {
    Flag,          // no value; false unless given
    Text,          // UTF-8, the empty text included
    OptionalText,  // absent unless given
    Path,          // any non-empty argument
    OptionalPath,
    Unsigned,  // plain decimal, 0 to 2^64-1
    TextList,  // one element per occurrence (repeatable)
    Trailing,  // every argument after `--`
};

struct ArgumentDef {
    std::string field{};      // the record field it fills
    std::string long_name{};  // without the two hyphens; empty for a positional
    ValueKind kind = ValueKind::Flag;
    std::string value_name{};                   // shown in help and usage; empty: the field in capitals
    std::optional<std::string> default_text{};  // shown in help as "[default: ...]"
    bool required = false;
    std::string help{};
    bool positional() const { return long_name.empty(); }
    std::string shown_value_name() const;
};

class ParsedValues;

// What a leaf does with the values of a parse: `run` builds its record from them and runs the
// leaf's handler with it; `record` is that record alone, for whoever inspects a parse.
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

// The stored session as a handler takes it: none when the working directory holds none.
using MaybeStoredSession = std::optional<state::StoredCliSession>;

// What a leaf's handler takes after its input (the record, or for a scope leaf the scope), and
// so what is read for it: the stored session, the context, or nothing. (Each form is a concept
// of its own, which the formatter keeps as written.)
template <typename Handler, typename Input>
concept TakesStoredSession = std::is_invocable_v<const Handler&, const Input&, const MaybeStoredSession&>;
template <typename Handler, typename Input>
concept TakesContext = std::is_invocable_v<const Handler&, const Input&, const state::CommandContext&>;
template <typename Handler, typename Input>
concept TakesInputAlone = std::is_invocable_v<const Handler&, const Input&>;
template <typename Handler, typename Input>
concept LeafHandler =
    TakesStoredSession<Handler, Input> || TakesContext<Handler, Input> || TakesInputAlone<Handler, Input>;

// The record a leaf's `build` makes from the values of a parse.
template <typename Build>
using RecordOf = std::invoke_result_t<const Build&, const ParsedValues&>;

namespace detail {

template <typename Handler, typename Input>
decltype(auto) call_handler(const Handler& handler, const Input& input, const state::CommandContext& context) {
    if constexpr (TakesStoredSession<Handler, Input>) {
        // Read before the handler starts, so a damaged file fails every command that takes it alike.
        const MaybeStoredSession& session = context.stored_session();
        return std::invoke(handler, input, session);
    } else if constexpr (TakesContext<Handler, Input>) {
        return std::invoke(handler, input, context);
    } else {
        return std::invoke(handler, input);
    }
}

// The command's --json: that of its scope options, else the record's own.
template <typename Record>
bool json_flag(const Record& record) {
    if constexpr (requires { record.scope.json; })
        return record.scope.json;
    else
        return record.json;
}

// `input` picks what the handler is given of the record; `readable` ends the readable text of
// its report.
template <typename Handler, typename Build, typename Input>
LeafAction bind_leaf(Handler handler, Build build, Input input, ReadableLines readable) {
    return LeafAction{
        [handler, build, input, readable](const ParsedValues& values, const state::CommandContext& context) -> int {
            const auto record = build(values);
            using Result = decltype(call_handler(handler, input(record), context));
            // A handler that prints for itself returns the exit status (and gives emit_report its
            // command's readable function itself); any other returns its report, a JSON object or
            // a typed report.
            if constexpr (std::is_same_v<Result, int>)
                return call_handler(handler, input(record), context);
            else
                return emit_report(call_handler(handler, input(record), context), json_flag(record), readable);
        },
        [build](const ParsedValues& values) { return std::any(build(values)); }};
}

}  // namespace detail

// A leaf bound to its handler: `build` makes the record from the values, and the handler takes
// exactly that record, then the stored session (read first), the context or nothing, so a
// record built for another command does not compile. The handler's report is printed once with
// the command's --json, its readable text ending with the lines of `readable` (none without).
template <typename Build, LeafHandler<RecordOf<Build>> Handler>
LeafAction leaf_action(Handler handler, Build build, ReadableLines readable = nullptr) {
    return detail::bind_leaf(
        std::move(handler), std::move(build), [](const auto& record) -> const auto& { return record; }, readable);
}

// A leaf whose record holds the scope options alone, bound to a handler of the scope.
template <typename Record, LeafHandler<state::CliScopeArgs> Handler>
LeafAction scope_leaf_action(Handler handler, ReadableLines readable = nullptr) {
    static_assert(sizeof(Record) == sizeof(state::CliScopeArgs), "the record holds more than the scope options");
    return detail::bind_leaf(
        std::move(handler), [](const ParsedValues& values) { return Record{.scope = values.scope()}; },
        [](const Record& record) -> const state::CliScopeArgs& { return record.scope; }, readable);
}

// The scope options most commands share: --coordinator, --tenant, --project-id, --user, --json.
std::vector<ArgumentDef> scope_options();
// The scope options, then the command's own.
std::vector<ArgumentDef> scoped(std::vector<ArgumentDef> own);

// What a group's rows are written with: its .cpp says `using namespace frontend::rows;` above them.
namespace rows {
using K = ValueKind;
using frontend::ArgumentDef;
using frontend::ParsedValues;
}  // namespace rows

}  // namespace brindlemoor::cli::frontend
