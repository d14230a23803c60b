#include "cli/commands/run/refusal_lines.hpp"

#include <system_error>
#include <tuple>
#include <utility>

#include "cli/host/environment.hpp"
#include "cli/state/scope.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::commands::run {

namespace {

namespace fs = std::filesystem;

// What a value holds that a pasted line would not give back: the output escapes these (a paste
// would name another, literal value), and a terminal shows a tab as blanks.
std::optional<std::string_view> uncarried_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const core::Utf8Char c = core::decode_utf8(text, i);
        i += c.length;
        if (!c.valid) return "bytes that are not UTF-8";
        if (core::is_line_break(c.code_point)) return "a line break";
        if (core::is_control_character(c.code_point)) return "a control character";
        if (core::is_direction_or_invisible_format_character(c.code_point))
            return "a direction or invisible format character";
    }
    return std::nullopt;
}

std::string uncarried_line(std::string_view what, std::string_view kind) {
    return "no command to clear it: " + std::string(what) + " holds " + std::string(kind) +
           ", which a pasted command line cannot carry";
}

// "--option word", or "--option=word" for a value the parser would take for an option.
std::string option_words(std::string_view option, std::string_view value) {
    return std::string(option) + (value.starts_with('-') ? "=" : " ") + core::shell_word(value);
}

}  // namespace

std::optional<fs::path> other_state_directory(const fs::path& project_root) {
    std::error_code ec;
    if (fs::equivalent(project_root, ".", ec)) return std::nullopt;
    fs::path absolute = fs::absolute(project_root, ec);
    if (ec) absolute = project_root;
    fs::path canonical = fs::canonical(absolute, ec);
    return ec ? absolute : canonical;
}

std::optional<std::string> clear_active_process_line(const core::Json& run, std::string_view coordinator,
                                                     const std::optional<fs::path>& state_directory) {
    const core::Json* status = core::find_pointer(run, "/run_start/status");
    if (!status || !status->is_string() || status->get_ref<const std::string&>() != "blocked_active_process")
        return std::nullopt;

    std::string directory;
    if (state_directory) {
        directory = host::path_display_text(*state_directory);
        // The display text stands for bytes that are not UTF-8 with U+FFFD, so a path holding
        // it may name another directory.
        if (directory.find("\xef\xbf\xbd") != std::string::npos)
            return uncarried_line("the project directory's path", "bytes shown as U+FFFD");
        if (auto kind = uncarried_character(directory)) return uncarried_line("the project directory's path", *kind);
    }
    if (auto kind = uncarried_character(coordinator)) return uncarried_line("the --coordinator value", *kind);

    std::string command = "brindlemoor process abort --yes " + option_words("--coordinator", coordinator);
    // The process commands take the scope from their options alone (or a stored session of that
    // coordinator, which the run used too), not from the project link the run read.
    for (const auto& [key, option, fallback] : {std::tuple{"tenant", "--tenant", state::kDefaultTenant},
                                                std::tuple{"project", "--project-id", state::kDefaultProject},
                                                std::tuple{"user", "--user", state::kDefaultUser}}) {
        const auto* value = core::text_member(run, key);
        if (!value || *value == fallback) continue;
        if (auto kind = uncarried_character(*value))
            return uncarried_line("the " + std::string(option) + " value", *kind);
        command += " " + option_words(option, *value);
    }
    // `process abort` reads the stored session of its working directory: a subshell there, so
    // that the paste leaves the user's shell where it was.
    if (state_directory) command = "(cd " + core::shell_word(directory) + " && " + command + ")";
    return "to clear it: " + command;
}

void push_refused_run_lines(std::vector<std::string>& lines, const core::Json& report) {
    const auto* coordinator = core::text_member(report, "coordinator");
    if (!coordinator) return;
    const auto* root = core::text_member(report, "project_root");
    const auto directory = root ? other_state_directory(fs::path(*root)) : std::nullopt;
    if (auto line = clear_active_process_line(report, *coordinator, directory)) lines.push_back(std::move(*line));
}

}  // namespace brindlemoor::cli::commands::run
