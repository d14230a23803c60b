/*
 * Sorts failure messages into nine named categories plus "unknown", and maps each category to its
 * exit status, retry flag, next steps and machine error summary. classify_cli_error_message
 * lowercases the message and tries keyword rules in a fixed order, so the first rule that matches
 * wins. failure_category checks four sources in turn: a category settled on the exception, then a
 * local transport fault, then the outermost own wording, then the nearest categorized cause. Exit
 * codes, retryability and next actions are all read from one static table, so any word missing
 * from it gets exit 1, no retry and the generic next steps.
 */
#include "cli/errors/classification.hpp"

#include <array>
#include <initializer_list>
#include <optional>

#include "control/transport_error.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::errors {

namespace {

// One row of the category table: the category word, its stable exit code and the next steps shown
// for it.
struct CategoryFacts {
    std::string_view name;
    int exit_code;
    std::initializer_list<const char*> next_actions;
};

// A function-local static built on first use; its codes run from 20 to 28 in table order.
const std::array<CategoryFacts, 9>& named_categories() {
    static const std::array<CategoryFacts, 9> facts{{
        {cli_category::authentication, 20, {"brindlemoor login --browser", "brindlemoor auth status"}},
        {cli_category::authorization,
         21,
         {"brindlemoor auth status", "check tenant/project selection", "ask an admin to grant access"}},
        {cli_category::quota, 22, {"brindlemoor quota status", "reduce concurrent work or wait for usage to fall"}},
        {cli_category::policy, 23, {"brindlemoor doctor", "check coordinator policy for this action"}},
        {cli_category::capability,
         24,
         {"brindlemoor node list", "attach a node with the required capabilities",
          "check tenant/project on the attached node"}},
        {cli_category::connectivity,
         25,
         {"brindlemoor doctor", "check the coordinator endpoint and network reachability"}},
        {cli_category::environment,
         26,
         {"brindlemoor inspect", "check envs/<name>/Containerfile or envs/<name>/Dockerfile"}},
        {cli_category::program, 27, {"brindlemoor logs", "fix the program or task command and rerun"}},
        {cli_category::active_process,
         28,
         {"brindlemoor process list", "brindlemoor process status", "brindlemoor debug attach",
          "brindlemoor process restart --yes", "brindlemoor process cancel --yes", "brindlemoor process abort --yes",
          "use another Coordinator Project"}},
    }};
    return facts;
}

// Linear search by exact byte comparison. It returns null for "unknown" and for any word not in
// the table, and callers turn that into their fallback values.
const CategoryFacts* find_category(std::string_view category) {
    for (const auto& facts : named_categories()) {
        if (facts.name == category) return &facts;
    }
    return nullptr;
}

using core::contains;

// True as soon as one needle occurs as a substring; an empty needle list gives false.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (const auto needle : needles) {
        if (contains(text, needle)) return true;
    }
    return false;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Letters or digits next to "401" make it part of a word, a number or a digest ("...a401f..."),
// not the status code.
bool is_ascii_alphanumeric(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Checks every occurrence, not just the first. In "a401 then 401" the first is bound by a letter,
// the search resumes one byte later and the second counts. The start and end of the text count as
// unbound.
bool mentions_status_401(std::string_view text) {
    for (std::size_t at = text.find("401"); at != std::string_view::npos; at = text.find("401", at + 1)) {
        const bool bound_before = at > 0 && is_ascii_alphanumeric(text[at - 1]);
        const bool bound_after = at + 3 < text.size() && is_ascii_alphanumeric(text[at + 3]);
        if (!bound_before && !bound_after) return true;
    }
    return false;
}

// Bytes that may make up a resource word, such as "gpu-hours" or "ns:cpu_v2".
bool is_resource_char(char c) { return is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == ':' || c == '_'; }

bool is_skipped_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Punctuation stripped from both ends of a resource word, so ":cpu." becomes "cpu".
bool is_trimmed(char c) { return c == ',' || c == '.' || c == ':'; }

// A link of the chain is a fault of this machine (an HTTP library that cannot be loaded).
bool local_fault_in_chain(const std::exception_ptr& failure) {
    const std::optional<control::ControlTransportError> transport = control::transport_error_in(failure);
    return transport && transport->local_fault();
}

}  // namespace

// Expects text that is already lowercased. The "required artifact" rule needs all three of its
// phrases together; each other phrase matches on its own.
bool message_mentions_locality_failure(std::string_view lowered) {
    return contains(lowered, "direct connectivity unavailable") || contains(lowered, "direct transfer") ||
           contains(lowered, "source snapshot unavailable") ||
           (contains(lowered, "required artifact") && contains(lowered, "unavailable") &&
            contains(lowered, "direct connectivity")) ||
           contains(lowered, "locality assumption");
}

// The order of the rules decides the category. The locality test runs before the capability rule,
// so "placement failed: direct connectivity unavailable" is connectivity, not capability. Broad
// words such as "capability", "policy" or "timeout" match any message that contains them.
CliErrorCategory classify_cli_error_message(std::string_view message) {
    const std::string text = core::ascii_lowercase(message);
    if (contains_any(text, {"already has active virtual process", "active process"}))
        return CliErrorCategory(cli_category::active_process);
    if (message_mentions_locality_failure(text)) return CliErrorCategory(cli_category::connectivity);
    if (contains_any(text, {"no capable node", "missing capability", "capability", "placement failed", "cmd.run",
                            "node required"}))
        return CliErrorCategory(cli_category::capability);
    if (contains_any(text, {"quota", "resource limit", "limit exceeded", "metering"}))
        return CliErrorCategory(cli_category::quota);
    if (contains_any(text, {"policy", "disallowed", "not allowed", "suspended", "blocked by", "denied"}))
        return CliErrorCategory(cli_category::policy);
    // Authentication is tested after policy, so "login required: access denied" is policy because
    // of "denied".
    if (contains_any(text, {"unauthenticated", "not authenticated", "login required", "browser login required",
                            "missing session", "no cli session", "session credential has expired",
                            "session credential has been revoked"}) ||
        mentions_status_401(text))
        return CliErrorCategory(cli_category::authentication);
    // Authorization comes after policy, so "permission denied" is policy, not authorization.
    if (contains_any(
            text, {"unauthorized", "not authorized", "forbidden", "permission", "tenant mismatch", "project mismatch"}))
        return CliErrorCategory(cli_category::authorization);
    if (contains_any(text, {"failed to connect", "connection refused", "closed session", "timed out", "timeout",
                            "name resolution", "network unreachable", "dns"}))
        return CliErrorCategory(cli_category::connectivity);
    if (contains_any(text, {"missing environment", "environment mismatch", "incompatible environment", "containerfile",
                            "dockerfile", "envs/"}))
        return CliErrorCategory(cli_category::environment);
    if (contains_any(
            text, {"task exited", "exit status", "status code", "stderr", "panic", "program error", "command failed"}))
        return CliErrorCategory(cli_category::program);
    return CliErrorCategory(cli_category::unknown);
}

// Any text outside the table, including "unknown" itself, gives 1.
int stable_exit_code_for_category(std::string_view category) {
    const CategoryFacts* facts = find_category(category);
    return facts ? facts->exit_code : 1;
}

// True exactly for the nine words in the table.
bool retryable_after_user_action_for_category(std::string_view category) { return find_category(category) != nullptr; }

std::vector<std::string> next_actions_for_category(std::string_view category) {
    if (const CategoryFacts* facts = find_category(category)) {
        return std::vector<std::string>(facts->next_actions.begin(), facts->next_actions.end());
    }
    // The next steps shown for "unknown" or any unlisted word.
    return {"brindlemoor doctor", "rerun with --json for machine-readable details"};
}

std::string quota_resource_category(std::string_view message) {
    static constexpr std::array<std::string_view, 9> kPrefixes{
        "resource limit exceeded for ",
        "quota unavailable for ",
        "quota exceeded for ",
        "limit exceeded for ",
        "metering limit exceeded for ",
        "quota limit for ",
        "resource category ",
        "resource=",
        "resource:",
    };
    // Prefixes are tried in array order. The first one that yields a non-empty word after trimming
    // wins; an empty word falls through to the next prefix.
    const std::string lowered = core::ascii_lowercase(message);
    for (const auto prefix : kPrefixes) {
        const std::size_t at = lowered.find(prefix);
        if (at == std::string::npos) continue;
        // ASCII lowering keeps byte positions, so the word is read from the message itself.
        std::size_t begin = at + prefix.size();
        while (begin < message.size() && is_skipped_space(message[begin])) ++begin;
        // The word runs from the first non-space byte after the prefix to the first byte that is
        // not a resource character, taken from the original message so its case is kept. "Quota
        // exceeded for  GPU.hours, retry" gives "GPU.hours", and the comma stops the scan.
        std::size_t end = begin;
        while (end < message.size() && is_resource_char(message[end])) ++end;
        while (begin < end && is_trimmed(message[begin])) ++begin;
        while (end > begin && is_trimmed(message[end - 1])) --end;
        // "resource: ," trims to nothing and does not return here.
        if (end > begin) return std::string(message.substr(begin, end - begin));
    }
    return "unknown";
}

// Every summary sets process_exit_code_applied to false and safe_failure to true; only "quota"
// adds the resource and tier members.
CliErrorSummary cli_error_summary_for_category(std::string_view category, std::string_view message) {
    core::Json summary = core::Json::object();
    summary["category"] = std::string(category);
    summary["stable_exit_code"] = stable_exit_code_for_category(category);
    summary["process_exit_code_applied"] = false;
    summary["retryable_after_user_action"] = retryable_after_user_action_for_category(category);
    summary["message"] = std::string(message);
    summary["safe_failure"] = true;
    summary["next_actions"] = next_actions_for_category(category);
    if (category == cli_category::quota) {
        summary["resource_category"] = quota_resource_category(message);
        summary["community_tier_language"] = true;
        summary["community_tier_label"] = "community tier";
        summary["sensitive_abuse_heuristics_exposed"] = false;
    }
    return summary;
}

CliErrorSummary cli_error_summary(std::string_view message) {
    return cli_error_summary_for_category(classify_cli_error_message(message), message);
}

// The default replaces only "unknown". With default "program", "disk full" becomes program while
// "quota exceeded" stays quota.
CliErrorSummary cli_error_summary_with_default(std::string_view message, std::string_view default_category) {
    std::string category = classify_cli_error_message(message);
    if (category == cli_category::unknown) category = std::string(default_category);
    return cli_error_summary_for_category(category, message);
}

// Looks only at the failure itself, not its causes; a null pointer gives nothing.
std::optional<CliErrorCategory> settled_category(const std::exception_ptr& failure) {
    if (!failure) return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const CategorizedError& categorized) {
        return categorized.category();
    } catch (...) {
        return std::nullopt;
    }
}

// A failure whose own category was settled keeps it, whatever its message says.
CliErrorCategory failure_category(const std::exception_ptr& failure) {
    if (auto own = settled_category(failure)) return *own;
    // The context around a local fault ("failed to connect to coordinator ...") does not make it
    // the network's: retrying it cannot help.
    if (local_fault_in_chain(failure)) return CliErrorCategory(cli_category::unknown);
    // A path, an endpoint or another program's text that the client quoted is not its wording:
    // "quota-tools" in a project path or in cargo's output says nothing about the failure.
    const CliErrorCategory worded = classify_cli_error_message(core::outermost_own_words(failure));
    // Causes are searched only when the outermost own words name no category.
    if (worded != cli_category::unknown) return worded;
    // Walks the cause links of core::Error. The first CategorizedError found wins, and a link that
    // is not a core::Error ends the walk. The first link was already ruled out by
    // settled_category, so a match here can only be a cause.
    std::exception_ptr next = failure;
    while (next) {
        try {
            std::rethrow_exception(next);
        } catch (const CategorizedError& categorized) {
            return categorized.category();
        } catch (const core::Error& link) {
            next = link.cause();
        } catch (...) {
            next = nullptr;
        }
    }
    // Reached only when no cause is categorized, so the result is "unknown".
    return worded;
}

// The category is judged from the own words, while the summary's message is the whole outermost
// message, quoted parts included.
CliErrorSummary failure_summary(const std::exception_ptr& failure) {
    return cli_error_summary_for_category(failure_category(failure), core::outermost_message(failure));
}

}  // namespace brindlemoor::cli::errors
