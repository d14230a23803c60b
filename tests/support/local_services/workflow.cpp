// Virtual processes: start with its launch attempt, the main's launch with the module inline,
// abort, cancel and restart, the join of the main, the task events, and what task restart and
// debug attach can be given on a coordinator that runs no Wasm.

#include "core/base64.hpp"
#include "core/digest.hpp"
#include "service.hpp"

namespace local_services {

namespace core = brindlemoor::core;

namespace {

// True only for the three terminal wait states. "launching", "waiting_for_node" and "assigned"
// count as not ended, so `cancel_process` still cancels a main in those states and `restart_task`
// reports it as active.
bool main_ended(const std::string& wait_state) {
    return wait_state == "completed" || wait_state == "failed" || wait_state == "cancelled";
}

}  // namespace

// Looks up the process under the request's own tenant and project plus the given id, so a caller
// can only reach processes in the scope its request names. The returned pointer points into
// `processes_` and stays valid while that entry is not erased; it is null when no such process
// exists.
Coordinator::Process* Coordinator::find(const Json& payload, const std::string& process) {
    auto it = processes_.find(key(text(payload, "tenant"), text(payload, "project"), process));
    return it == processes_.end() ? nullptr : &it->second;
}

// Like `find`, but a missing process becomes a Refusal. The id goes into the details rather than
// the message, so the message text is the same for every id.
Coordinator::Process& Coordinator::existing(const Json& payload, const std::string& process) {
    Process* found = find(payload, process);
    if (!found) refuse("no virtual process of that id in this project", Json{{"process", process}});
    return *found;
}

// Refuses only when a record under the same key is still active. An ended record is overwritten
// whole, which drops its main task and old launch attempt.
Json Coordinator::start_process(const Json& payload, const Json& actor) {
    const std::string& process = text(payload, "process");
    const std::string& attempt = text(payload, "launch_attempt");
    Process* existing_process = find(payload, process);
    if (existing_process && existing_process->active()) {
        refuse("tenant `" + existing_process->tenant + "` project `" + existing_process->project +
               "` already has active virtual process " + process);
    }
    // `epoch_` is pre-incremented and shared with `restart_process`, so the first start gets epoch
    // 1 and each later start or restart gets a larger one. A new record has no main until
    // `launch_task` adds one.
    Process record{
        text(payload, "tenant"), text(payload, "project"), process, attempt, actor, ++epoch_, "started", std::nullopt};
    note_project(record.tenant, record.project);
    processes_[key(record.tenant, record.project, process)] = record;
    return Json{{"type", "process_started"},
                {"process", process},
                {"launch_attempt", attempt},
                {"epoch", record.epoch},
                {"actor", actor}};
}

// The task specification must name the request's own tenant and project. The process is then found
// by the id inside the specification, and it must be active with no main yet, so each process gets
// at most one main.
Json Coordinator::launch_task(const Json& payload) {
    const Json* spec = core::member(payload, "task_spec");
    if (!spec || !spec->is_object()) refuse("launch request omitted its task specification");
    if (text(*spec, "tenant") != text(payload, "tenant") || text(*spec, "project") != text(payload, "project")) {
        refuse("task specification names another tenant or project than the request");
    }
    Process* process = find(payload, text(*spec, "process"));
    if (!process || !process->active()) refuse("task launch requires an active virtual process");
    if (process->main) refuse("virtual process " + process->process + " already has a main task");

    const std::string& encoded = text(payload, "wasm_module_base64");
    // The digest is taken over the decoded bytes, not the base64 text. Input that fails to decode
    // is refused before any hashing is done.
    const auto module = core::base64_decode(encoded);
    if (!module) refuse("wasm_module_base64 is not valid base64");
    const std::string digest = core::Digest::sha256(*module).text();
    // The digest is compared as text with `bundle_digest`, so the two must match in exact form,
    // including case. For example, a module whose SHA-256 differs from the specification's value
    // is refused, and the process is left without a main.
    if (digest != text(*spec, "bundle_digest")) {
        refuse("module digest " + digest + " does not match the task specification's bundle digest " +
               text(*spec, "bundle_digest"));
    }
    const std::string& task = text(*spec, "task_instance");
    const std::string* artifact_path = core::text_member(payload, "artifact_path");
    // The encoded text is stored as given. A missing `artifact_path` is stored as "". With
    // `hold_placement` the main starts at "launching", otherwise at "waiting_for_node". The node
    // stays empty until one is assigned.
    process->main = MainTask{task,
                             *spec,
                             encoded,
                             artifact_path ? *artifact_path : std::string(),
                             settings_.hold_placement ? "launching" : "waiting_for_node",
                             ""};
    // Moving from "started" to "running" keeps `active()` true, so abort and cancel still apply
    // afterwards.
    process->state = "running";
    return Json{{"type", "main_launched"},
                {"process", process->process},
                {"task_instance", task},
                {"main_wait_state", process->main->wait_state}};
}

// A rollback names its launch attempt and aborts only the process that attempt started;
// `process abort` names none and aborts whatever holds the process slot.
Json Coordinator::abort_process(const Json& payload) {
    // An ended or unknown process is refused. Aborting twice fails the second time because
    // "aborted" is not active.
    Process* process = find(payload, text(payload, "process"));
    if (!process || !process->active()) refuse("process abort requires an active virtual process");
    // The attempt check runs only when the member is present. For example, a process started with
    // attempt "a1" is refused for an abort naming "a2", while an abort with no attempt is
    // accepted. The main's wait state is left as it was.
    if (core::member(payload, "launch_attempt")) {
        const std::string& attempt = text(payload, "launch_attempt");
        if (attempt != process->launch_attempt) {
            refuse("launch attempt " + attempt + " does not own virtual process " + process->process);
        }
    }
    process->state = "aborted";
    return Json{
        {"type", "process_aborted"}, {"process", process->process}, {"launch_attempt", process->launch_attempt}};
}

// Only an active process can be cancelled. Its state becomes "cancelled" even when it has no main.
Json Coordinator::cancel_process(const Json& payload) {
    Process* process = find(payload, text(payload, "process"));
    if (!process || !process->active()) refuse("process cancel requires an active virtual process");
    process->state = "cancelled";
    Json cancelled = Json::array();
    Json nodes = Json::array();
    // Only a main that has not ended is cancelled and reported. A main that is "assigned" to node
    // n1 gives cancelled_tasks [task] and affected_nodes [n1]. A main still "waiting_for_node"
    // gives [task] and no nodes. A main already "completed" gives two empty lists.
    if (process->main && !main_ended(process->main->wait_state)) {
        cancelled.push_back(process->main->task_instance);
        if (!process->main->node.empty()) nodes.push_back(process->main->node);
        process->main->wait_state = "cancelled";
    }
    return Json{{"type", "process_cancellation_requested"},
                {"process", process->process},
                {"cancelled_tasks", std::move(cancelled)},
                {"affected_nodes", std::move(nodes)}};
}

// Starts an ended process again: its main waits for a node afresh, its old events go.
Json Coordinator::restart_process(const Json& payload) {
    // The process must already exist and must not be active, so only aborted, cancelled, completed
    // or failed processes restart.
    const std::string& name = text(payload, "process");
    Process* process = find(payload, name);
    if (!process) refuse("no virtual process " + name + " to restart");
    if (process->active()) {
        refuse("tenant `" + process->tenant + "` project `" + process->project +
               "` already has active virtual process " + name);
    }
    // A new epoch sets this run apart from the last one. Clearing the launch attempt means a later
    // abort that names any attempt no longer matches, while an abort naming none still works.
    process->epoch = ++epoch_;
    process->launch_attempt.clear();
    process->state = process->main ? "running" : "started";
    // The main keeps its task specification and module, and goes back to its initial wait state
    // without a node, just as a fresh launch would.
    if (process->main) {
        process->main->wait_state = settings_.hold_placement ? "launching" : "waiting_for_node";
        process->main->node.clear();
    }
    const std::string scope = key(process->tenant, process->project, name);
    // Removes every event of this process, including any artifact bytes that came with them. After
    // this, `join_task` and `list_task_events` see nothing from earlier runs.
    std::erase_if(events_, [&](const Event& event) { return event.scope == scope; });
    return Json{{"type", "process_started"},
                {"process", name},
                {"restart", true},
                {"epoch", process->epoch},
                {"actor", process->actor}};
}

// Scans every process and keeps those in the request's tenant and project. The main task fields
// are null when no main was launched.
Json Coordinator::list_processes(const Json& payload) const {
    const std::string& tenant = text(payload, "tenant");
    const std::string& project = text(payload, "project");
    Json list = Json::array();
    for (const auto& [id, process] : processes_) {
        if (process.tenant != tenant || process.project != project) continue;
        list.push_back(Json{{"process", process.process},
                            {"state", process.state},
                            {"launch_attempt", process.launch_attempt},
                            {"epoch", process.epoch},
                            {"main_task", process.main ? Json(process.main->task_instance) : Json(nullptr)},
                            {"main_wait_state", process.main ? Json(process.main->wait_state) : Json(nullptr)}});
    }
    return Json{{"type", "process_list"}, {"processes", std::move(list)}};
}

// Refuses unless the process exists and its main has exactly the named task instance.
Json Coordinator::join_task(const Json& payload) {
    Process* process = find(payload, text(payload, "process"));
    const std::string& task = text(payload, "task");
    if (!process || !process->main || process->main->task_instance != task) {
        refuse("no task " + task + " in virtual process " + text(payload, "process"));
    }
    Json join{{"process", process->process}, {"task", task}, {"state", process->main->wait_state}};
    const std::string scope = key(process->tenant, process->project, process->process);
    // Events are walked in stored order and each present member overwrites the one before. The
    // join therefore shows the last reported status code and output tails.
    for (const Event& event : events_) {
        const std::string* event_task = core::text_member(event.event, "task");
        if (event.scope != scope || !event_task || *event_task != task) continue;
        for (const char* member : {"status_code", "stdout_tail", "stderr_tail"}) {
            if (const Json* value = core::member(event.event, member)) join[member] = *value;
        }
    }
    return Json{{"type", "task_join"}, {"join", std::move(join)}};
}

// The process filter applies only when the request carries a text `process` member. An event
// without that member is then skipped.
Json Coordinator::list_task_events(const Json& payload) const {
    const std::string& tenant = text(payload, "tenant");
    const std::string& project = text(payload, "project");
    const std::string* process = core::text_member(payload, "process");
    Json list = Json::array();
    for (const Event& event : events_) {
        const std::string* event_process = core::text_member(event.event, "process");
        if (process && (!event_process || *event_process != *process)) continue;
        // Keeps events whose scope starts with `key(tenant, project, "")`, the key with an empty
        // id. The `rfind` at position 0 is a starts-with test.
        if (event.scope.rfind(key(tenant, project, ""), 0) != 0) continue;
        list.push_back(event.event);
    }
    return Json{{"type", "task_events"}, {"events", std::move(list)}};
}

// A virtual process here has one task, its main: restarting it alone is restarting the
// process, which `process restart` does. The answer says so and restarts nothing.
Json Coordinator::restart_task(const Json& payload) {
    // `existing` refuses an unknown process. A task id that is not the main's is refused with both
    // ids in the details.
    const std::string& name = text(payload, "process");
    const std::string& task = text(payload, "task");
    const Process& process = existing(payload, name);
    if (!process.main || process.main->task_instance != task) {
        refuse("no task of that id in this virtual process", Json{{"process", name}, {"task", task}});
    }
    bool completed = false;
    // Sets the flag if any event of this task in this process reported `terminal_state`
    // "completed". The flag is only reported back to the caller and does not change `accepted`,
    // which is always false.
    for (const Event& event : events_) {
        const std::string* event_task = core::text_member(event.event, "task");
        const std::string* state = core::text_member(event.event, "terminal_state");
        if (event.scope == key(process.tenant, process.project, name) && event_task && *event_task == task && state &&
            *state == "completed") {
            completed = true;
        }
    }
    return Json{{"type", "task_restart"},
                {"accepted", false},
                {"process", name},
                {"task", task},
                {"clean_boundary_available", false},
                {"active_task", !main_ended(process.main->wait_state)},
                {"completed_event_observed", completed},
                {"requires_whole_process_restart", true},
                {"message",
                 "the main task is the whole virtual process: restart it with `brindlemoor process restart "
                 "--yes`"},
                {"audit_event", {{"event", "task_restart_declined"}, {"process", name}, {"task", task}}},
                {"charged_debug_read_bytes", 0},
                {"used_debug_read_bytes", 0}};
}

// No Wasm runs here, so there is never a running task a debugger could attach to.
Json Coordinator::debug_attach(const Json& payload, const Caller& caller) {
    // The lookup serves only to refuse an unknown process; its result is not used. The reply is
    // always a refusal to attach, recorded with the caller's actor in the audit event.
    const std::string& name = text(payload, "process");
    existing(payload, name);
    return Json{{"type", "debug_attach"},
                {"process", name},
                {"authorization",
                 {{"allowed", false},
                  {"reason", "this coordinator runs no Wasm, so no task is running for a debugger to attach to"}}},
                {"audit_event", {{"event", "debug_attach_declined"}, {"process", name}, {"actor", caller.actor}}},
                {"charged_debug_read_bytes", 0},
                {"used_debug_read_bytes", 0}};
}

}  // namespace local_services
