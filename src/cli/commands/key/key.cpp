/*
 * Builds the reports of `key add`, `key list` and `key revoke`, and the command-table rows that
 * parse their options and pick their readable text. Each report first resolves a coordinator from
 * --coordinator or an authenticated stored session, and returns an offline report when there is
 * none. Otherwise it resolves a KeyScope, sends one request through send_key_request, and fills
 * the report from the reply, falling back to local values where the reply is silent.
 * put_online_members runs last in every online report and adds the coordinator, scope, raw reply
 * and request count. `key revoke` without --yes stops at a confirmation report before a
 * coordinator is resolved.
 */
#include "cli/commands/key/key.hpp"

#include "cli/commands/key/readable.hpp"
#include "cli/coordinator/client.hpp"
#include "cli/state/context.hpp"
#include "cli/commands/agent/agent.hpp"
#include "cli/frontend/confirm.hpp"

namespace brindlemoor::cli::commands::key {

namespace {

// A stored session without a secret cannot authenticate anything, so the key rules treat it
// as no session at all.
const state::StoredCliSession* authenticated_session(const std::optional<state::StoredCliSession>& session) {
    // The returned pointer aliases the caller's optional, so it is valid only while that optional
    // is alive and unchanged.
    return session && session->session_secret ? &*session : nullptr;
}

// --coordinator as given (an empty text included), else the authenticated session's.
std::optional<std::string> key_coordinator(const state::CliScopeArgs& scope,
                                           const std::optional<state::StoredCliSession>& session) {
    // The explicit option wins even over an authenticated session. A session without a secret can
    // never supply a coordinator.
    if (scope.coordinator) return scope.coordinator;
    if (const auto* stored = authenticated_session(session)) return stored->coordinator;
    return std::nullopt;
}

// The names a key request is made under. The same values are echoed in the report, so what is
// shown always matches what was sent.
struct KeyScope {
    std::string tenant;
    std::string project;
    std::string user;
};

// The authenticated session's scope whichever coordinator was chosen, else the options as
// typed (defaults included; the project link plays no part).
KeyScope key_scope(const state::CliScopeArgs& scope, const std::optional<state::StoredCliSession>& session) {
    // The typed tenant, project and user are dropped as a whole here, not merged member by member
    // with the session's.
    if (const auto* stored = authenticated_session(session)) return {stored->tenant, stored->project, stored->user};
    return {scope.tenant, scope.project, scope.user};
}

// Sends `public_form` (or its trusted form, which adds the scope with the acting user under
// `user`) and returns the exchange.
cli::coordinator::Exchange send_key_request(const std::string& coordinator, const KeyScope& scope,
                                            const std::optional<state::StoredCliSession>& session,
                                            core::Json public_form) {
    // public_form is moved into the call, so the caller's JSON is not used after this. The actor
    // is named as a user, not an agent.
    return cli::coordinator::request_in_scope(
        coordinator, session, std::move(public_form),
        cli::coordinator::TrustedScope{scope.tenant, scope.project, scope.user, cli::coordinator::ActorMember::User});
}

// The member of the reply's record when the record is an object that has it, else `fallback`.
core::Json record_member_or(const core::Json& reply, std::string_view key, core::Json fallback) {
    // For example, a reply {"record":{"scopes":["project:read"]}} asked for "scopes" gives
    // ["project:read"]. A reply with no record, or whose record lacks the key, gives `fallback`.
    // `fallback` is taken by value so callers can pass temporaries such as the default scopes
    // array.
    const core::Json* record = core::member(reply, "record");
    const core::Json* value = record != nullptr ? core::member(*record, key) : nullptr;
    return value != nullptr ? *value : fallback;
}

// Takes the exchange by value, so callers move it in and must not read it afterwards. Because this
// runs last, these members replace any same-named member set earlier.
void put_online_members(frontend::CommandReport& report, const std::string& coordinator, const KeyScope& scope,
                        cli::coordinator::Exchange exchange) {
    report["coordinator"] = coordinator;
    report["tenant"] = scope.tenant;
    report["project"] = scope.project;
    report["user"] = scope.user;
    // Only the reply is moved out; `requests` is a separate member and is still intact on the next
    // line.
    report["response"] = std::move(exchange.reply);
    report["coordinator_session_requests"] = exchange.requests;
}

}  // namespace

frontend::CommandReport key_add_report_with_session(const KeyAddArgs& args,
                                                    const std::optional<state::StoredCliSession>& session) {
    // The fingerprint is computed locally before any coordinator is known. The offline report can
    // then show it, and it is the fallback when the reply's record has none.
    const std::string fingerprint = agent::public_key_fingerprint(args.public_key);
    const auto coordinator = key_coordinator(args.scope, session);
    // No coordinator means nothing is sent. The status tells the reader this report is only a
    // plan.
    if (!coordinator) {
        return frontend::CommandReport{{"command", "key add"},
                                       {"status", "planned_without_coordinator"},
                                       {"agent", args.agent},
                                       {"public_key_fingerprint", fingerprint},
                                       {"browser_interaction_required_each_run", false}};
    }
    const KeyScope scope = key_scope(args.scope, session);
    auto exchange = send_key_request(
        *coordinator, scope, session,
        core::Json{{"type", "register_agent_public_key"}, {"agent", args.agent}, {"public_key", args.public_key}});
    // This is a reference into the exchange. Every use must come before the exchange is moved into
    // put_online_members below.
    const core::Json& reply = exchange.reply;

    frontend::CommandReport report = core::Json::object();
    report["command"] = "key add";
    report["agent"] = args.agent;
    // The coordinator's fingerprint, when its record has one, replaces the local one.
    report["public_key_fingerprint"] = record_member_or(reply, "public_key_fingerprint", fingerprint);
    report["credential_scope"] = core::Json{
        {"tenant", scope.tenant},
        {"project", scope.project},
        {"actions", record_member_or(reply, "scopes", core::Json::array({"project:read", "project:run"}))},
        {"human_account_creation_privilege", record_member_or(reply, "human_account_creation_privilege", false)}};
    report["browser_interaction_required_each_run"] =
        record_member_or(reply, "browser_interaction_required_each_run", false);
    report["attribution"] =
        core::Json{{"registered_by_user", scope.user}, {"agent", args.agent}, {"credential_kind", "public_key"}};
    // Must stay last. It moves the exchange, which `reply` above refers into.
    put_online_members(report, *coordinator, scope, std::move(exchange));
    return report;
}

frontend::CommandReport key_list_report_with_session(const state::CliScopeArgs& options,
                                                     const std::optional<state::StoredCliSession>& session) {
    const auto coordinator = key_coordinator(options, session);
    // The empty records array keeps the member's type stable offline. key_list_readable still
    // shows no block, because this report has no coordinator member.
    if (!coordinator) {
        return frontend::CommandReport{
            {"command", "key list"}, {"status", "requires_coordinator"}, {"records", core::Json::array()}};
    }
    const KeyScope scope = key_scope(options, session);
    auto exchange = send_key_request(*coordinator, scope, session, core::Json{{"type", "list_agent_public_keys"}});

    frontend::CommandReport report = core::Json::object();
    report["command"] = "key list";
    const core::Json* records = core::member(exchange.reply, "records");
    // A reply without records gives an empty array. A records member of another type is copied as
    // it is.
    report["records"] = records != nullptr ? *records : core::Json::array();
    report["credential_scope"] = core::Json{{"tenant", scope.tenant},
                                            {"project", scope.project},
                                            {"listed_for_user", scope.user},
                                            {"human_account_creation_privilege", false}};
    put_online_members(report, *coordinator, scope, std::move(exchange));
    return report;
}

frontend::CommandReport key_revoke_report_with_session(const KeyRevokeArgs& args,
                                                       const std::optional<state::StoredCliSession>& session) {
    // The confirmation check comes before any coordinator lookup. Without --yes, nothing is sent
    // even when a coordinator is available.
    if (!args.yes) {
        // The target shows what was typed, never the stored session's scope.
        core::Json target{{"coordinator", core::text_or_null(args.scope.coordinator)},
                          {"tenant", args.scope.tenant},
                          {"project", args.scope.project},
                          {"user", args.scope.user},
                          {"agent", args.agent}};
        // core::text_or_null turns an absent --coordinator into null in the target. The rerun hint
        // repeats only --agent and adds --yes.
        return frontend::confirmation_required_report("key revoke", "revoke_agent_public_key", std::move(target),
                                                      "brindlemoor key revoke --agent " + args.agent + " --yes");
    }
    // Reached only with --yes, so an offline report here says no confirmation is pending.
    const auto coordinator = key_coordinator(args.scope, session);
    if (!coordinator) {
        return frontend::CommandReport{{"command", "key revoke"},
                                       {"status", "requires_coordinator"},
                                       {"requires_confirmation", false},
                                       {"agent", args.agent}};
    }
    const KeyScope scope = key_scope(args.scope, session);
    auto exchange = send_key_request(*coordinator, scope, session,
                                     core::Json{{"type", "revoke_agent_public_key"}, {"agent", args.agent}});

    frontend::CommandReport report = core::Json::object();
    report["command"] = "key revoke";
    report["requires_confirmation"] = false;
    report["agent"] = args.agent;
    // A reply that does not say otherwise counts as a revocation.
    const core::Json* revoked = core::find_pointer(exchange.reply, "/record/revoked");
    report["revoked"] = revoked != nullptr ? *revoked : core::Json(true);
    report["credential_scope"] = core::Json{{"tenant", scope.tenant},
                                            {"project", scope.project},
                                            {"revoked_for_user", scope.user},
                                            {"human_account_creation_privilege", false}};
    report["attribution"] =
        core::Json{{"revoked_by_user", scope.user}, {"agent", args.agent}, {"credential_kind", "public_key"}};
    put_online_members(report, *coordinator, scope, std::move(exchange));
    return report;
}

// ---- the group's rows of the command table ----------------------------------------------

using namespace frontend::rows;

std::vector<frontend::CommandNode> command_rows() {
    // Shared by `add` and `revoke`. When --agent is not given, its value is the text "agent".
    const ArgumentDef agent{.field = "agent", .long_name = "agent", .kind = K::Text, .default_text = "agent"};
    return {frontend::CommandNode{
        .name = "key",
        .subcommands =
            {
                frontend::CommandNode{
                    .name = "add",
                    .args = frontend::scoped(
                        {agent,
                         ArgumentDef{
                             .field = "public_key", .long_name = "public-key", .kind = K::Text, .required = true}}),
                    .action = frontend::leaf_action(
                        key_add_report_with_session,
                        [](const ParsedValues& v) {
                            // Turns the parsed values into the record key_add_report_with_session
                            // takes. --public-key is required by its row, so the text is present.
                            return KeyAddArgs{
                                .scope = v.scope(), .agent = v.text("agent"), .public_key = v.text("public_key")};
                        },
                        key_add_readable),
                },
                frontend::CommandNode{
                    .name = "list",
                    .args = frontend::scope_options(),
                    .action = frontend::scope_leaf_action<KeyListArgs>(key_list_report_with_session, key_list_readable),
                },
                frontend::CommandNode{
                    .name = "revoke",
                    .args = frontend::scoped({agent, ArgumentDef{.field = "yes", .long_name = "yes"}}),
                    .action = frontend::leaf_action(
                        key_revoke_report_with_session,
                        [](const ParsedValues& v) {
                            // `yes` is a plain flag; leaving it out means revoke returns the
                            // confirmation report.
                            return KeyRevokeArgs{.scope = v.scope(), .agent = v.text("agent"), .yes = v.flag("yes")};
                        },
                        key_revoke_readable),
                },
            },
    }};
}

}  // namespace brindlemoor::cli::commands::key
