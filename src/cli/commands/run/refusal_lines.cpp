#include "cli/commands/run/refusal_lines.hpp"

#include <tuple>
#include <utility>

#include "cli/state/scope.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::commands::run {

std::optional<std::string> clear_active_process_line(const core::Json& run, std::string_view coordinator) {
    const core::Json* status = core::find_pointer(run, "/run_start/status");
    if (!status || !status->is_string() || status->get_ref<const std::string&>() != "blocked_active_process")
        return std::nullopt;
    std::string line = "to clear it: brindlemoor process abort --yes --coordinator " + core::shell_word(coordinator);
    // The process commands take the scope from their options alone (or a stored session of that
    // coordinator, which the run used too), not from the project link the run read.
    for (const auto& [key, option, fallback] : {std::tuple{"tenant", "--tenant", state::kDefaultTenant},
                                                std::tuple{"project", "--project-id", state::kDefaultProject},
                                                std::tuple{"user", "--user", state::kDefaultUser}}) {
        const auto* value = core::text_member(run, key);
        if (value && *value != fallback) line += std::string(" ") + option + " " + core::shell_word(*value);
    }
    return line;
}

void push_refused_run_lines(std::vector<std::string>& lines, const core::Json& report) {
    const auto* coordinator = core::text_member(report, "coordinator");
    if (!coordinator) return;
    if (auto line = clear_active_process_line(report, *coordinator)) lines.push_back(std::move(*line));
}

}  // namespace brindlemoor::cli::commands::run
