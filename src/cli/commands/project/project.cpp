#include "cli/commands/project/project.hpp"

#include "cli/commands/project/readable.hpp"
#include <system_error>
#include <utility>

#include "cli/coordinator/client.hpp"
#include "cli/state/context.hpp"
#include "cli/bundle/inspection.hpp"
#include "cli/commands/process/process.hpp"
#include "cli/coordinator/quota_fragments.hpp"
#include "core/error.hpp"

namespace brindlemoor::cli::commands::project {

namespace {

constexpr const char* kDefaultProjectName = "Brindlemoor Project";

// Where init, select and list send their request and which tenant and user they act as. An
// authenticated stored session fixes the scope; any session file names the coordinator.
struct ProjectTarget {
    std::string tenant;
    std::string user;
    std::optional<std::string> coordinator;
};

ProjectTarget project_target(const state::CliScopeArgs& scope, const std::optional<state::StoredCliSession>& session) {
    ProjectTarget target;
    if (session && session->session_secret) {
        target.tenant = session->tenant;
        target.user = session->user;
    } else {
        const auto stored = [&](std::string state::StoredCliSession::*field) {
            return session ? std::optional<std::string>((*session).*field) : std::nullopt;
        };
        target.tenant =
            state::effective_scope_value(scope.tenant, stored(&state::StoredCliSession::tenant), state::kDefaultTenant);
        target.user =
            state::effective_scope_value(scope.user, stored(&state::StoredCliSession::user), state::kDefaultUser);
    }
    if (scope.coordinator) {
        target.coordinator = scope.coordinator;
    } else if (session) {
        target.coordinator = session->coordinator;
    }
    return target;
}

// One project request in the form the stored session allows; the trusted form acts as the
// target's tenant and user and keeps the request's own project. Returns the reply and the
// session's request count.
std::pair<core::Json, std::uint64_t> send_project_request(const ProjectTarget& target,
                                                          const std::optional<state::StoredCliSession>& session,
                                                          core::Json public_form) {
    auto [reply, requests] =
        cli::coordinator::request_in_scope(*target.coordinator, session, std::move(public_form),
                                           cli::coordinator::TrustedScope{target.tenant, std::nullopt, target.user});
    return {std::move(reply), requests};
}

// The reply's `project` as it stands, else the project as the client knows it.
core::Json linked_project(const std::optional<core::Json>& reply, const std::string& id, const std::string& tenant,
                          const std::string& name) {
    const core::Json fallback{{"id", id}, {"tenant", tenant}, {"name", name}};
    return reply ? core::member_or(*reply, "project", fallback) : fallback;
}

// Whatever kind of file stands at the link path counts; one whose metadata cannot be read
// (a dangling link, an unreadable directory) does not.
bool link_path_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::status(path, ec));
}

// Any directory entry at all, a dangling link included.
bool name_is_taken(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

struct LockedSession {
    state::StateLock lock;
    std::optional<state::StoredCliSession> session;
};

// The lock of `.brindlemoor`, and the stored session as it stands once the lock is held. The
// first read keeps the order of the failures a command reports (a damaged session before a
// linked `.brindlemoor`); the second is the one the command acts on, since another command may
// have stored a new session meanwhile.
LockedSession lock_with_session(const state::CommandContext& context) {
    (void)context.stored_session();
    state::StateLock lock = state::lock_state_directory(context.directory(), state::kProjectFileName);
    auto session = state::read_cli_session(context.directory());
    return {std::move(lock), std::move(session)};
}

}  // namespace

// Init and select hold the lock from reading the session to writing the link, across their one
// request: the link they write is derived from that session and the request is sent with its
// secret, so a session stored meanwhile by a sign-in must wait rather than be paired with a link
// made from the one it replaced. The wait is bounded by the request's own time-outs.
frontend::CommandReport project_init_report(const ProjectInitArgs& args, const state::CommandContext& context) {
    const auto [lock, session] = lock_with_session(context);
    const ProjectTarget target = project_target(args.scope, session);
    const state::ProjectConfig link{target.tenant, args.new_project, target.user, target.coordinator};

    // Refused before the coordinator creates anything.
    const std::filesystem::path config_file = state::project_config_path(context.directory());
    if (!args.yes && link_path_exists(config_file)) throw state::project_link_exists_error(config_file);
    // Without --yes the link is published only where nothing is, so that one written meanwhile by
    // a client that takes no lock is kept, never replaced; a name that the check counted as
    // absent (a dangling link) is replaced as before.
    const bool replace = args.yes || name_is_taken(config_file);

    std::optional<core::Json> reply;
    std::uint64_t requests = 0;
    if (target.coordinator) {
        auto [answer, count] = send_project_request(
            target, session, {{"type", "create_project"}, {"project", args.new_project}, {"name", args.name}});
        reply = std::move(answer);
        requests = count;
    }
    // Written only once the coordinator has accepted the project.
    state::write_project_config(lock, link, replace ? core::Publish::Replace : core::Publish::NoReplace);

    const bool online = target.coordinator.has_value();
    const std::string config_text = core::path_json_text(config_file);
    frontend::CommandReport report = core::Json::object();
    report["command"] = "project init";
    report["source"] = online ? "public_coordinator_api" : "local_project_config";
    report["project_config_written"] = true;
    report["project_config_write_after_coordinator_acceptance"] = online;
    report["coordinator_create_before_local_write"] = online;
    report["external_website_required"] = false;
    report["coordinator_session_requests"] = requests;
    report["created_or_linked_project"] = linked_project(reply, args.new_project, target.tenant, args.name);
    report["current_directory_link"] = core::Json{{"cwd", core::path_json_text(context.directory())},
                                                  {"config_file", config_text},
                                                  {"config_format", "brindlemoor_project_config_v1"},
                                                  {"links_current_directory", true},
                                                  {"writes_current_directory_only", true},
                                                  {"external_website_required", false}};
    report["safe_defaults"] = core::Json{{"tenant", link.tenant},
                                         {"project", link.project},
                                         {"user", link.user},
                                         {"coordinator", core::text_or_null(link.coordinator)},
                                         {"project_name", args.name},
                                         {"default_project_id_used", args.new_project == state::kDefaultProject},
                                         {"default_project_name_used", args.name == kDefaultProjectName},
                                         {"browser_interaction_required", false},
                                         {"external_website_required", false}};
    report["project_config"] = state::project_config_json(link);
    report["config_file"] = config_text;
    report["coordinator_response"] = reply ? std::move(*reply) : core::Json(nullptr);
    return report;
}

frontend::CommandReport project_select_report(const ProjectSelectArgs& args, const state::CommandContext& context) {
    const auto [lock, session] = lock_with_session(context);
    const ProjectTarget target = project_target(args.scope, session);
    const state::ProjectConfig link{target.tenant, args.selected_project, target.user, target.coordinator};

    std::optional<core::Json> reply;
    if (target.coordinator) {
        reply = send_project_request(target, session, {{"type", "select_project"}, {"project", args.selected_project}})
                    .first;
    }
    state::write_project_config(lock, link);

    return frontend::CommandReport{
        {"command", "project select"},
        {"source", target.coordinator ? "public_coordinator_api" : "local_project_config"},
        {"selected_project", linked_project(reply, args.selected_project, target.tenant, args.selected_project)},
        {"project_config_written", true},
        {"external_website_required", false},
        {"project_config", state::project_config_json(link)},
        {"coordinator_response", reply ? std::move(*reply) : core::Json(nullptr)}};
}

frontend::CommandReport project_list_report(const state::CliScopeArgs& scope, const state::CommandContext& context) {
    const auto session = context.stored_session();
    const ProjectTarget target = project_target(scope, session);

    if (!target.coordinator) {
        core::Json projects = core::Json::array();
        if (const auto link = context.project_link()) projects.push_back(state::project_config_json(*link));
        const std::size_t count = projects.size();
        return frontend::CommandReport{{"command", "project list"},
                                       {"source", "local_project_config"},
                                       {"projects", std::move(projects)},
                                       {"project_count", count},
                                       {"external_website_required", false}};
    }

    auto [reply, requests] = send_project_request(target, session, {{"type", "list_projects"}});
    core::Json projects = core::member_or(reply, "projects", core::Json::array());
    const std::size_t count = projects.is_array() ? projects.size() : 0;
    return frontend::CommandReport{{"command", "project list"},
                                   {"source", "public_coordinator_api"},
                                   {"coordinator", *target.coordinator},
                                   {"tenant", target.tenant},
                                   {"user", target.user},
                                   {"projects", std::move(projects)},
                                   {"project_count", count},
                                   {"external_website_required", false},
                                   {"response", std::move(reply)},
                                   {"coordinator_session_requests", requests}};
}

frontend::CommandReport project_status_report(const state::CliScopeArgs& options,
                                              const state::CommandContext& context) {
    const auto link = context.project_link();
    const auto session = context.stored_session();

    state::CliScopeArgs scope = state::effective_project_scope(options, link);
    if (!scope.coordinator && session && session->session_secret) scope.coordinator = session->coordinator;

    // A session file of this coordinator that names another scope than the link is refused
    // before anything is fetched, secret or not: the workspace and the sign-in disagree.
    if (link && session && scope.coordinator &&
        state::endpoint_identity_or_none(*scope.coordinator) ==
            state::endpoint_identity_or_none(session->coordinator) &&
        (session->tenant != link->tenant || session->project != link->project || session->user != link->user)) {
        throw core::Error("stored CLI session is for " + session->tenant + "/" + session->project + "/" +
                          session->user + " but this workspace is configured for " + link->tenant + "/" +
                          link->project + "/" + link->user + "; run `brindlemoor login --browser` from this workspace");
    }
    if (scope.coordinator) {
        if (const state::StoredCliSession* owner = state::stored_session_for_coordinator(*scope.coordinator, session)) {
            scope.tenant = owner->tenant;
            scope.project = owner->project;
            scope.user = owner->user;
        }
    }

    // A directory that is no buildable project still gets its status.
    core::Json bundle = nullptr;
    try {
        bundle = cli::bundle::bundle_inspection(cli::bundle::InspectionInput{}, context.directory()).to_json();
    } catch (const std::exception&) {
        bundle = nullptr;
    }

    core::Json attached_nodes =
        coordinator::list_attached_nodes_if_available_with_session(scope.coordinator, scope, session);
    coordinator::ReportTaskEvents events =
        coordinator::task_events_for_report(scope.coordinator, scope, std::nullopt, session);
    const frontend::CommandReport process_list = process::process_list_report_with_session(scope, session);

    core::Json environments = core::Json::array();
    if (const core::Json* list = core::find_pointer(bundle, "/metadata/environments"); list && list->is_array()) {
        for (const core::Json& environment : *list) {
            if (const core::Json* name = core::member(environment, "name")) environments.push_back(*name);
        }
    }

    core::Json processes = core::member_or(process_list, "processes", core::Json::array());
    std::string active_process;
    const core::Json* first = processes.is_array() && !processes.empty() ? &processes.front() : nullptr;
    if (const std::string* id = first ? core::text_member(*first, "process") : nullptr) {
        active_process = *id;
    } else {
        const std::string* status = core::text_member(process_list, "status");
        active_process = status && *status == "ok" ? "none" : "unknown_without_coordinator";
    }

    core::Json quota_posture = coordinator::project_quota_posture(attached_nodes, events.fetched);

    frontend::CommandReport report = core::Json::object();
    report["command"] = "project status";
    report["cwd"] = core::path_json_text(context.directory());
    report["tenant"] = scope.tenant;
    report["project"] = scope.project;
    report["user"] = scope.user;
    report["coordinator"] = core::text_or_null(scope.coordinator);
    report["project_identity"] = core::Json{{"tenant", scope.tenant},
                                            {"project", scope.project},
                                            {"user", scope.user},
                                            {"source", link ? "project_config_with_cli_overrides" : "cli_scope"}};
    report["project_config"] = link ? state::project_config_json(*link) : core::Json(nullptr);
    report["bundle"] = std::move(bundle);
    report["discovered_environments"] = std::move(environments);
    report["active_process"] = active_process;
    report["processes"] = std::move(processes);
    report["attached_nodes"] = std::move(attached_nodes);
    report["quota_posture"] = std::move(quota_posture);
    report["coordinator_response"] = std::move(events.shown);
    return report;
}

// ---- the group's rows of the command table ----------------------------------------------

using namespace frontend::rows;

std::vector<frontend::CommandNode> command_rows() {
    return {frontend::CommandNode{
        .name = "project",
        .subcommands = {
            frontend::CommandNode{
                .name = "init",
                .args = frontend::scoped(
                    {ArgumentDef{.field = "new_project",
                                 .long_name = "new-project",
                                 .kind = K::Text,
                                 .default_text = "project"},
                     ArgumentDef{.field = "name",
                                 .long_name = "name",
                                 .kind = K::Text,
                                 .default_text = "Brindlemoor Project"},
                     ArgumentDef{.field = "yes", .long_name = "yes"}}),
                .action = frontend::leaf_action(project_init_report,
                                                [](const ParsedValues& v) {
                                                    return ProjectInitArgs{.scope = v.scope(),
                                                                           .new_project = v.text("new_project"),
                                                                           .name = v.text("name"),
                                                                           .yes = v.flag("yes")};
                                                },
                                                project_init_readable),
            },
            frontend::CommandNode{
                .name = "status",
                .args = frontend::scope_options(),
                .action =
                    frontend::scope_leaf_action<ProjectStatusArgs>(project_status_report, project_status_readable),
            },
            frontend::CommandNode{
                .name = "list",
                .args = frontend::scope_options(),
                .action = frontend::scope_leaf_action<ProjectListArgs>(project_list_report, project_list_readable),
            },
            frontend::CommandNode{
                .name = "select",
                .args = frontend::scoped({ArgumentDef{
                    .field = "selected_project", .kind = K::Text, .value_name = "PROJECT", .required = true}}),
                .action = frontend::leaf_action(project_select_report,
                                                [](const ParsedValues& v) {
                                                    return ProjectSelectArgs{
                                                        .scope = v.scope(),
                                                        .selected_project = v.text("selected_project")};
                                                },
                                                project_select_readable),
            },
        },
    }};
}

}  // namespace brindlemoor::cli::commands::project
