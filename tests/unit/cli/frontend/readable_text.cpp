/*
 * Tests human_report, which turns a JSON report into readable lines. It writes a title taken from
 * the command or from members that mark a known kind of report, then fixed lines in a set order,
 * then any lines a command's readable function adds. Most cases go through check_readable with no
 * command function, so only the fixed lines show. The last tests check that text taken from the
 * report cannot start a new line and that odd reports still give just the title.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/commands/admin/readable.hpp"
#include "cli/commands/agent/readable.hpp"
#include "cli/commands/artifact/readable.hpp"
#include "cli/commands/auth/readable.hpp"
#include "cli/commands/bundle/readable.hpp"
#include "cli/commands/debug/readable.hpp"
#include "cli/commands/doctor/readable.hpp"
#include "cli/commands/key/readable.hpp"
#include "cli/commands/logs/readable.hpp"
#include "cli/commands/node/readable.hpp"
#include "cli/commands/process/readable.hpp"
#include "cli/commands/project/readable.hpp"
#include "cli/commands/run/readable.hpp"
#include "cli/commands/task/readable.hpp"
#include "cli/frontend/readable_text.hpp"
#include "tests/unit/cli/frontend/readable_cases.hpp"

using namespace brindlemoor;
using readable_cases::check_readable;

// The fixed lines; what a command adds is tested beside it (tests/unit/cli/commands/<group>/readable.cpp).

TEST(ReportText, TitlesAndTopLevelFields) {
    // The title is "Brindlemoor <command>" when a command is given. Otherwise members such as
    // human_flow, bundle metadata with provider statuses, entry, or capabilities with node pick
    // one, and anything else gives "Brindlemoor report". A null authorization_url adds no open
    // line, and environments without a name and providers without a status are skipped. A
    // coordinator equal to active_coordinator prints once, and an object coordinator prints its
    // display value early and its compact JSON last. The last case fixes the field order, which
    // differs from the input's key order.
    check_readable(
        nullptr,
        {
            {"command and status", R"({"command":"process list","status":"ok"})",
             "Brindlemoor process list\nstatus: ok"},
            {"nothing known", R"({"other":1})", "Brindlemoor report"},
            {"login plan without url",
             R"({"coordinator":"https://c.example","human_flow":{"Browser":{"authorization_url":null,"pkce_required":true}}})",
             "Brindlemoor login\ncoordinator: https://c.example\nflow: browser"},
            {"login plan with url",
             R"({"coordinator":"c","human_flow":{"Browser":{"authorization_url":"https://a/x"}}})",
             "Brindlemoor login\ncoordinator: c\nflow: browser\nopen: https://a/x"},
            {"bundle inspection",
             R"({"project":"/p","metadata":{"identity":"sha256:aa","environments":[{"name":"cpu"},{"x":1},{"name":"gpu"}]},
             "source_provider_manifest":{},"source_provider_statuses":[{"provider":"filesystem","status":"selected","active":true},{"provider":"git"}],
             "pre_schedule_diagnostics":[]})",
             "Brindlemoor bundle inspect\nproject: /p\nbundle: sha256:aa\nenvironments: cpu, gpu\n"
             "source providers: filesystem=selected(active)"},
            {"run plan title", R"({"entry":"main","session":null})", "Brindlemoor run\nentry: main\nsession: null"},
            {"node attach plan title", R"({"capabilities":{},"node":"n1","coordinator":null})",
             "Brindlemoor node attach\nnode: n1"},
            {"same coordinator twice gives one line", R"({"coordinator":"c","active_coordinator":"c"})",
             "Brindlemoor report\ncoordinator: c"},
            {"different coordinators give two", R"({"coordinator":"c","active_coordinator":"d"})",
             "Brindlemoor report\ncoordinator: c\ncoordinator: d"},
            {"coordinator object: display line and compact line",
             R"({"coordinator":{"display":"local","port":1},"adapter":"/bin/dap"})",
             "Brindlemoor report\ncoordinator: local\nadapter: /bin/dap\ncoordinator: {\"display\":\"local\",\"port\":1}"},
            {"field lines in rule order",
             R"({"adapter":"a","config_file":"cf","quota_tier":"q","entry":"e","artifact":"ar","node":"n","active_process":"ap",
             "process":"p","project":"pr","tenant":"t","status":"s"})",
             "Brindlemoor report\nstatus: s\ntenant: t\nproject: pr\nprocess: p\nactive process: ap\nnode: n\nartifact: "
             "ar\n"
             "entry: e\nquota tier: q\nconfig: cf\nadapter: a"},
        });
}

// A project shows from text, or from an object's tenant, project and coordinator. project_config
// takes its place when present, and a null project_config hides the project altogether. Counts
// need integers: a float node count gives no line, and a float online count reads as 0 online.
// Lists give their length, and nested objects print as compact JSON with sorted keys, so
// {"b":1,"a":"x"} reads back with a before b. Non-text environment names are dropped.
TEST(ReportText, ScopeLinksAndCounts) {
    check_readable(nullptr,
                   {
                       {"project text", R"({"project":"p"})", "Brindlemoor report\nproject: p"},
                       {"project object", R"({"project":{"tenant":"t","project":"p","coordinator":"c"}})",
                        "Brindlemoor report\ntenant: t\nproject: p\ncoordinator: c"},
                       {"null project_config hides the project object",
                        R"({"project_config":null,"project":{"tenant":"t","project":"p"}})", "Brindlemoor report"},
                       {"project_config object wins", R"({"project_config":{"tenant":"t1"},"project":{"tenant":"t2"}})",
                        "Brindlemoor report\ntenant: t1"},
                       {"current directory link",
                        R"({"current_directory_link":{"links_current_directory":true,"config_file":"/x/p.json"}})",
                        "Brindlemoor report\ncurrent directory linked: true\ncurrent directory config: /x/p.json"},
                       {"bundle metadata and discovered environments",
                        R"({"bundle":{"metadata":{"identity":"sha256:b"}},"discovered_environments":["a",1,"b"]})",
                        "Brindlemoor report\nbundle: sha256:b\nenvironments: a, b"},
                       {"attached nodes", R"({"attached_nodes":{"count":3,"online":2}})",
                        "Brindlemoor report\nattached nodes: 3 (2 online)"},
                       {"attached nodes without online count", R"({"attached_nodes":{"count":1,"online":1.5}})",
                        "Brindlemoor report\nattached nodes: 1 (0 online)"},
                       {"attached nodes with float count", R"({"attached_nodes":{"count":1.0}})", "Brindlemoor report"},
                       {"next blocked action null", R"({"next_blocked_action":null})", "Brindlemoor report"},
                       {"next blocked action", R"({"next_blocked_action":{"b":1,"a":"x"}})",
                        "Brindlemoor report\nnext blocked action: {\"a\":\"x\",\"b\":1}"},
                       {"task counts and lists", R"({"current_task_count":4,"log_entries":[1,2],"artifacts":[]})",
                        "Brindlemoor report\ntasks: 4\nlog entries: 2\nartifacts: 0"},
                       {"compact json escapes control characters", R"({"session":{"k":"a\nb"}})",
                        "Brindlemoor report\nsession: {\"k\":\"a\\nb\"}"},
                   });
}

// Placement and locality lines are keyed by the task name, or by "unknown" without one. Non-text
// reasons are dropped, so ["cpu",3,"mem"] reads "cpu, mem". An empty locality_failure falls back
// to direct_transfer with a fixed reason, while null gives no line. tasks gets a count line but
// current_tasks does not. Of five diagnostics only the count and the first three show, an empty
// one reading "info: diagnostic". Plain diagnostics are read only when pre_schedule_diagnostics is
// absent, not when it is empty.
TEST(ReportText, TasksDiagnosticsAndProviders) {
    check_readable(
        nullptr,
        {
            {"placement before locality",
             R"({"tasks":[
              {"task":"t1","node_placement":{"node":"n1","reasons":["cpu",3,"mem"]},"locality_failure":{"affected_data":"d","reason":"r","safe_next_actions":["x","y"]}},
              {"node_placement":{"reasons":[]},"locality_failure":{}},
              {"task":"t3","locality_failure":null}]})",
             "Brindlemoor report\ntasks: 3\nplacement t1: n1 (cpu, mem)\nlocality t1: d (r)\nlocality next t1: x; y\n"
             "locality unknown: direct_transfer (direct transfer or locality failed)"},
            {"current tasks have no count line", R"({"current_tasks":[{"node_placement":{"reasons":["r"]}}]})",
             "Brindlemoor report\nplacement unknown: unknown (r)"},
            {"five diagnostics show three",
             R"({"pre_schedule_diagnostics":[{"severity":"error","message":"m1"},{},{"message":"m3"},{"message":"m4"},{"message":"m5"}]})",
             "Brindlemoor report\ndiagnostics: 5\ndiagnostic error: m1\ndiagnostic info: diagnostic\ndiagnostic info: m3"},
            {"diagnostics used only without pre_schedule_diagnostics",
             R"({"pre_schedule_diagnostics":[],"diagnostics":[{"message":"ignored"}]})", "Brindlemoor report"},
            {"plain diagnostics and nested bundle diagnostics",
             R"({"diagnostics":[{"message":"a"}],"bundle":{"pre_schedule_diagnostics":[{"severity":"warn","message":"b"}],
             "source_provider_statuses":[{"provider":"git","status":"available","active":false}]}})",
             "Brindlemoor report\nsource providers: git=available\ndiagnostics: 1\ndiagnostic info: a\ndiagnostics: 1\n"
             "diagnostic warn: b"},
            {"provider statuses without a whole entry give no line",
             R"({"source_provider_statuses":[{"provider":"git"}]})", "Brindlemoor report"},
        });
}

TEST(ReportText, MachineErrorsAndConfirmation) {
    check_readable(
        nullptr,
        {
            {"summary without category or code", R"({"machine_error":{}})",
             "Brindlemoor report\nerror category: unknown (exit 1)"},
            {"code zero is shown", R"({"machine_error":{"category":"program","stable_exit_code":0}})",
             "Brindlemoor report\nerror category: program (exit 0)"},
            {"negative, float and huge codes",
             R"({"machine_error":{"stable_exit_code":-5},"run_start":{"machine_error":{"stable_exit_code":20.0}},
             "download_session":{"machine_error":{"stable_exit_code":18446744073709551615}}})",
             "Brindlemoor report\nerror category: unknown (exit -5)\nerror category: unknown (exit 1)"},
            {"summary that is not an object", R"({"machine_error":"boom","export_plan":{"machine_error":null}})",
             "Brindlemoor report\nerror category: unknown (exit 1)"},
            {"quota tier and next actions",
             R"({"machine_error":{"category":"quota","stable_exit_code":22,"community_tier_label":"community tier","next_actions":["a",1,"b"]}})",
             "Brindlemoor report\nerror category: quota (exit 22)\nquota tier: community tier\nerror next: a; b"},
            {"request summaries give no lines",
             R"({"restart_request":{"machine_error":{"stable_exit_code":27}},"cancel_request":{"machine_error":{}},"task_restart":{"machine_error":{}}})",
             "Brindlemoor report"},
            {"local export places in order",
             R"({"local_export":{"machine_error":{"category":"a"},"download_session":{"machine_error":{"category":"b"}},
             "stream":{"machine_error":{"category":"c"}}}})",
             "Brindlemoor report\nerror category: a (exit 1)\nerror category: b (exit 1)\nerror category: c (exit 1)"},
            {"confirmed and not a flag", R"({"requires_confirmation":false,"external_website_required":false})",
             "Brindlemoor report\nconfirmation: confirmed\nexternal website required: false"},
            {"confirmation as text gives nothing", R"({"requires_confirmation":"true"})", "Brindlemoor report"},
        });
}

// Account status gives one line per member, in a set order. Reachability adds its error and its
// response type as a ping line. When both response and coordinator_response exist, only response
// is read. Two equal lines next to each other merge, as the two event lists of one item each
// become a single "events: 1", but equal lines with another between them both stay. The auth kind
// comes from auth or else from session. Token expiry shows expires_at or token_expiry_posture, or
// "unavailable" when neither is there.
TEST(ReportText, AccountAuthCoordinatorAndEvents) {
    check_readable(
        nullptr,
        {
            {"account status",
             R"({"coordinator_account_status":{"checked":true,"account_status":"active","suspended":false,"disabled":false,
             "deleted":false,"manual_review":true,"sanitized_reason":"r","sensitive_moderation_details_exposed":false}})",
             "Brindlemoor report\naccount status checked: true\naccount status: active\naccount suspended: false\n"
             "account disabled: false\naccount deleted: false\naccount manual review: true\naccount reason: r\n"
             "sensitive moderation details exposed: false"},
            {"reachability",
             R"({"coordinator_reachability":{"status":"reachable","error":"e","response":{"type":"pong"}}})",
             "Brindlemoor report\ncoordinator reachability: reachable\ncoordinator error: e\ncoordinator ping: pong"},
            {"response before coordinator_response", R"({"response":{"type":"a"},"coordinator_response":{"type":"b"}})",
             "Brindlemoor report\ncoordinator response: a"},
            {"coordinator_response and its events",
             R"({"coordinator_response":{"type":"node_attached","response":{"events":[1,2]}}})",
             "Brindlemoor report\ncoordinator response: node_attached\nevents: 2"},
            {"adjacent equal lines become one",
             R"({"events":{"response":{"events":[1]}},"coordinator_response":{"response":{"events":[2]}},"status":"s"})",
             "Brindlemoor report\nstatus: s\nevents: 1"},
            {"equal lines with another between both stay",
             R"({"quota_posture":{"current_usage":1},"current_task_count":2,"current_usage":1})",
             "Brindlemoor report\nquota usage: 1\ntasks: 2\nquota usage: 1"},
            {"auth with expiry",
             R"({"auth":{"kind":"human","authenticated":true,"expires_at":"2030"},"session":{"kind":"x"}})",
             "Brindlemoor report\nsession: {\"kind\":\"x\"}\nauth: human\nauthenticated: true\ntoken expiry: 2030"},
            {"auth null authenticated", R"({"auth":{"authenticated":null}})",
             "Brindlemoor report\ntoken expiry: unavailable"},
            {"session as auth value with posture", R"({"session":{"kind":"agent","token_expiry_posture":"none"}})",
             "Brindlemoor report\nsession: {\"kind\":\"agent\",\"token_expiry_posture\":\"none\"}\nauth: agent\ntoken "
             "expiry: none"},
            {"next actions", R"({"next_actions":["a",2,"b"]})", "Brindlemoor report\nnext: a; b"},
        });
}

// Dependencies read name=ok for true and name=missing for false or null, sorted as whole entries.
// So "a-b=ok" comes before "a=ok", because '-' orders before '='. Node capabilities drop non-text
// items. A detection under plan is read instead of the top-level one, whose os is then ignored.
// The container backend shows "(available)" when available is true and "(reported)" otherwise, or
// just "reported" when its name is null. Provider backends need a name and read "detected" unless
// available. A grant that is not an object reads "capability grant (unbounded)".
TEST(ReportText, DependenciesReadinessDetectionAndGrants) {
    check_readable(
        nullptr,
        {
            {"dependencies", R"({"dependencies":{"git":false,"cargo":true,"podman":null}})",
             "Brindlemoor report\ndependencies: cargo=ok, git=missing, podman=missing"},
            {"dependencies sorted as entries", R"({"dependencies":{"a":true,"a-b":true}})",
             "Brindlemoor report\ndependencies: a-b=ok, a=ok"},
            {"empty dependencies", R"({"dependencies":{}})", "Brindlemoor report"},
            {"node readiness",
             R"({"node_readiness":{"os":"linux","arch":"x86_64","capabilities":["cmd.run",1]},
             "node_readiness_summary":{"status":"ready","missing_local_dependencies":["podman"],"next_actions":["a","b"]}})",
             "Brindlemoor report\nnode os: linux\nnode arch: x86_64\nnode capabilities: cmd.run\nnode readiness: ready\n"
             "node missing dependencies: podman\nnode next: a; b"},
            {"detection reported backend",
             R"({"detection":{"os":"linux","arch":"aarch64","command_backend":"process","container_backend":"rootless-podman",
             "container_backend_available":false,"source_provider_backends":[{"provider":"git","available":true},{"provider":"fs"},{"x":1}],
             "manual_capability_overrides":["gpu"]}})",
             "Brindlemoor report\nnode os: linux\nnode arch: aarch64\ncommand backend: process\n"
             "container backend: rootless-podman (reported)\nsource providers: git=available, fs=detected\n"
             "capability overrides: gpu"},
            {"plan detection wins and reported without backend",
             R"({"plan":{"detection":{"container_backend":null,"container_backend_reported":true}},"detection":{"os":"ignored"}})",
             "Brindlemoor report\ncontainer backend: reported"},
            {"available backend", R"({"detection":{"container_backend":"podman","container_backend_available":true}})",
             "Brindlemoor report\ncontainer backend: podman (available)"},
            {"grants",
             R"({"grant_disclosures":[{"grant":"cmd.run","description":"run commands","coordinator_policy_limited":true},7]})",
             "Brindlemoor report\ngrant cmd.run: run commands (policy-limited)\ngrant capability: capability grant "
             "(unbounded)"},
        });
}

// A local_download with status local_bytes_written reads "written: <path> (<bytes> bytes,
// <digest>)". Any other write result gives "not written:" with its summary's message, or with its
// status when it has no summary, as "skipped". An export_plan refusal also gives "not written"
// with its message, after its error block. A null destination and a null download give nothing.
TEST(ReportText, LocalWrites) {
    check_readable(
        nullptr,
        {
            {"download written",
             R"({"to":"out/r.bin","local_download":{"status":"local_bytes_written","local_path":"out/r.bin",
             "bytes_written":3,"verified_digest":"sha256:ab"}})",
             "Brindlemoor report\nwritten: out/r.bin (3 bytes, sha256:ab)"},
            {"export whose write failed",
             R"({"to":"r.bin","local_export":{"status":"download_integrity_failed","local_path":"r.bin",
             "machine_error":{"category":"program","stable_exit_code":27,"message":"digest mismatch"}}})",
             "Brindlemoor report\nerror category: program (exit 27)\nnot written: digest mismatch"},
            {"write result without a summary", R"({"to":"r.bin","local_export":{"status":"skipped"}})",
             "Brindlemoor report\nnot written: skipped"},
            {"offline export",
             R"({"to":"r.bin","export_plan":{"machine_error":{"category":"connectivity","stable_exit_code":25,
             "message":"artifact export requires a coordinator"}}})",
             "Brindlemoor report\nerror category: connectivity (exit 25)\nnot written: artifact export requires a "
             "coordinator"},
            {"download without destination", R"({"to":null,"local_download":null})", "Brindlemoor report"},
        });
}

// The local write's block is left out when it reads the same as the download session's, since a
// block does not print the message. Fixed places get no such check, so equal export_plan and
// local_export blocks both show. Blocks whose next actions differ also both show.
TEST(ReportText, MachineErrorBlocksAtFixedAndAddedPlaces) {
    check_readable(
        nullptr,
        {
            {"every fixed place gives its block, equal ones too",
             R"({"export_plan":{"machine_error":{"category":"program","stable_exit_code":27,"next_actions":["a"]}},
             "local_export":{"machine_error":{"category":"program","stable_exit_code":27,"next_actions":["a"]}}})",
             "Brindlemoor report\nerror category: program (exit 27)\nerror next: a\n"
             "error category: program (exit 27)\nerror next: a"},
            {"refused link under the session and the write",
             R"({"download_session":{"machine_error":{"category":"connectivity","stable_exit_code":25,"message":"no",
                                                  "next_actions":["a","b"]}},
             "local_download":{"machine_error":{"category":"connectivity","stable_exit_code":25,"message":"other words",
                                                "next_actions":["a","b"]}}})",
             "Brindlemoor report\nerror category: connectivity (exit 25)\nerror next: a; b"},
            {"summaries that differ in their next actions both show",
             R"({"download_session":{"machine_error":{"category":"connectivity","stable_exit_code":25,"next_actions":["a"]}},
             "local_download":{"machine_error":{"category":"connectivity","stable_exit_code":25,"next_actions":["b"]}}})",
             "Brindlemoor report\nerror category: connectivity (exit 25)\nerror next: a\n"
             "error category: connectivity (exit 25)\nerror next: b"},
        });
}

// Text from outside never ends a line early: in a fixed line, in a line the client adds and in a
// list item, each line break (and the Arabic letter mark, a direction control) is shown escaped;
// a log tail is split into its own lines first, each indented.
TEST(ReportText, ForeignTextNeverBreaksALine) {
    // Each pair holds a raw character, written as UTF-8 bytes, and the escape the readable text
    // must show in its place.
    const std::pair<std::string, std::string> breaks[] = {
        {"\n", "\\u000a"},           {"\r", "\\u000d"},           {"\xc2\x85", "\\u0085"},
        {"\xe2\x80\xa8", "\\u2028"}, {"\xe2\x80\xa9", "\\u2029"}, {"\xd8\x9c", "\\u061c"},
    };
    for (const auto& [raw, shown] : breaks) {
        SCOPED_TRACE(shown);
        // The text after the break reads like a line of node revoke output, so an unescaped break
        // would show it as a separate "revoked" line.
        const std::string forged = "no" + raw + "revoked: descriptor removed";
        const std::string forged_shown = "no" + shown + "revoked: descriptor removed";
        // In a fixed line, the status shows with the break escaped where it stood.
        core::Json fixed{{"status", forged}};
        EXPECT_EQ(cli::frontend::human_report(fixed), "Brindlemoor report\nstatus: " + forged_shown);
        // The message of a node_credential_not_found response goes into the line
        // node_revoke_readable adds, so the escaping covers lines a command adds too.
        core::Json revoke{{"command", "node revoke"},
                          {"credential_revoked", false},
                          {"response", {{"type", "node_credential_not_found"}, {"message", forged}}}};
        EXPECT_EQ(
            cli::frontend::human_report(revoke, cli::commands::node::node_revoke_readable),
            "Brindlemoor node revoke\ncoordinator response: node_credential_not_found\nnot revoked: " + forged_shown);
        // The process name becomes an item of the indented processes list.
        core::Json list{{"coordinator", "c"}, {"processes", {{{"process", "vp" + raw + "vp-2: running"}}}}};
        EXPECT_EQ(cli::frontend::human_report(list, cli::commands::process::process_list_readable),
                  "Brindlemoor report\ncoordinator: c\nprocesses:\n  vp" + shown + "vp-2: running");
    }
    // A log tail keeps its lines; a separator inside one of them is escaped like any other.
    const core::Json logs = core::Json::parse(R"({"events":{"response":{"events":[]}},"log_entries":[
        {"task":"t","stdout_tail":"one\ntwo\u2028three\n"}]})");
    // The log tail is split at its line feeds, and the trailing one adds no empty line. The
    // separator left inside the second piece is escaped. The pieces are indented four spaces under
    // a two-space header naming the task and stream.
    EXPECT_EQ(cli::frontend::human_report(logs, cli::commands::logs::logs_readable),
              "Brindlemoor report\nlog entries: 1\nevents: 0\nlogs:\n  t: stdout\n    one\n    two\\u2028three");
}

TEST(ReportText, NeverEndsWithALineFeed) {
    // Each of these reports must give nonempty text that begins with the title word, including a
    // status ending in a line feed and an empty next_actions.
    for (const char* text : {R"({})", R"({"status":"a\n"})", R"({"next_actions":[]})"}) {
        const std::string out = cli::frontend::human_report(core::Json::parse(text));
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.rfind("Brindlemoor ", 0), 0u);
    }
    // Nor does a command's function add a line, or fail, for a report without its members.
    using namespace cli::commands;
    for (const cli::frontend::ReadableLines readable : {admin::admin_status_readable,
                                                        admin::admin_bootstrap_readable,
                                                        admin::admin_suspend_tenant_readable,
                                                        agent::agent_enroll_readable,
                                                        artifact::artifact_list_readable,
                                                        auth::login_readable,
                                                        auth::logout_readable,
                                                        auth::auth_status_readable,
                                                        auth::connect_self_hosted_readable,
                                                        bundle::build_readable,
                                                        debug::debug_attach_readable,
                                                        doctor::doctor_readable,
                                                        key::key_add_readable,
                                                        key::key_list_readable,
                                                        key::key_revoke_readable,
                                                        logs::logs_readable,
                                                        node::node_attach_readable,
                                                        node::node_enroll_readable,
                                                        node::node_list_readable,
                                                        node::node_status_readable,
                                                        node::node_revoke_readable,
                                                        process::process_list_readable,
                                                        process::process_status_readable,
                                                        process::process_restart_readable,
                                                        process::process_cancel_readable,
                                                        process::process_abort_readable,
                                                        project::project_init_readable,
                                                        project::project_select_readable,
                                                        project::project_list_readable,
                                                        project::project_status_readable,
                                                        run::run_readable,
                                                        task::task_list_readable,
                                                        task::task_restart_readable}) {
        // An array or a string holds no members, so each function gets nothing to read. The title
        // falls back to "Brindlemoor report" because no command is named.
        for (const core::Json& report : {core::Json::object(), core::Json::array(), core::Json("text")})
            EXPECT_EQ(cli::frontend::human_report(report, readable), "Brindlemoor report") << report;
    }
    // A text with its own line feed stays on its line and adds none after the last.
    EXPECT_EQ(cli::frontend::human_report(core::Json::parse(R"({"status":"a\nb"})")),
              "Brindlemoor report\nstatus: a\\u000ab");
    // An empty array as the whole report gives only the title, with no fixed lines.
    EXPECT_EQ(cli::frontend::human_report(core::Json::array()), "Brindlemoor report");
}
