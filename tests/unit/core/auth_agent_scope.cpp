// The scope an agent's signed request asks for, and the admin request proof.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/auth.hpp"
#include "core/json.hpp"

using namespace brindlemoor;

namespace {

// Checks agent workflow scopes: the AuthError messages that
// agent_workflow_request_scope_from_payload raises, in the order its checks fire, the scope it
// reads from valid payloads, the kind and task-instance rules of AgentWorkflowRequestScope::make,
// and the admin request proof digests. scope_failure parses a payload and returns the AuthError
// message, or "<no failure>" when parsing succeeds, so an unexpected success still compares as a
// readable value. Any other exception type escapes and fails the test. The admin proof checks pin
// two digests and show that moving a character between parts changes the result.
std::string scope_failure(const core::Json& payload) {
    try {
        core::agent_workflow_request_scope_from_payload(payload);
    } catch (const core::AuthError& e) {
        return e.what();
    }
    return "<no failure>";
}

}  // namespace

// The table follows check order: object, string type, tenant, project, known kind, then the kind's
// own members; a type that is not a string reports the same "missing" message as an absent one.
TEST(AgentWorkflowScope, PayloadChecksInTheirOrder) {
    // 256 bytes is one past the 255-byte limit that the ProjectId message names.
    const std::string long_project(256, 'p');
    struct Case {
        std::string payload;
        std::string message;
    };
    // For launch_task only task_spec supplies process and task_instance, so top-level ones do not
    // satisfy it; the task instance's format is checked before the tenant's, project's and
    // process's.
    const std::vector<Case> cases = {
        {R"("launch_task")", "agent workflow request payload must be an object"},
        {R"(["launch_task"])", "agent workflow request payload must be an object"},
        {"null", "agent workflow request payload must be an object"},
        {R"({"type":5,"tenant":"t","project":"p"})", "agent workflow request type is missing"},
        {R"({"tenant":"t","project":"p"})", "agent workflow request type is missing"},
        // The three members are looked for before the type is examined.
        {R"({"type":"list_processes"})", "agent workflow tenant is missing"},
        {R"({"type":"launch_task","tenant":null,"project":"p"})", "agent workflow tenant is missing"},
        {R"({"type":"launch_task","tenant":"t","project":7})", "agent workflow project is missing"},
        {R"({"type":"list_processes","tenant":"t","project":"p"})",
         "request kind `list_processes` is not an agent workflow operation"},
        {R"({"type":"","tenant":"t","project":"p"})", "request kind `` is not an agent workflow operation"},
        {R"({"type":"launch_task","tenant":"t","project":"p","task_spec":"x"})",
         "launch_task agent scope is missing task_spec"},
        {R"({"type":"launch_task","tenant":"t","project":"p","process":"top","task_instance":"i"})",
         "launch_task agent scope is missing task_spec"},
        {R"({"type":"launch_task","tenant":"t","project":"p","process":"top","task_spec":{"task_instance":"i"}})",
         "launch_task agent scope is missing process"},
        {R"({"type":"launch_task","tenant":"t","project":"p","task_spec":{"process":"pr","task_instance":1}})",
         "launch_task agent scope is missing task_instance"},
        // The task instance is validated before tenant, project and process.
        {R"({"type":"launch_task","tenant":"","project":"","task_spec":{"process":"","task_instance":"a b"}})",
         "malformed launch_task task instance: TaskInstanceId is invalid: only ASCII letters, digits, '-', '_', "
         "'.', ':', '/', '@', and '+' are allowed"},
        {R"({"type":"start_process","tenant":"t","project":"p","task_spec":{"process":"pr"}})",
         "start_process agent scope is missing process"},
        {R"({"type":"start_process","tenant":"","project":"p","process":"pr"})",
         "malformed agent workflow tenant: TenantId is invalid: value must not be empty or whitespace-only"},
        {R"({"type":"start_process","tenant":"t","project":")" + long_project + R"(","process":"pr"})",
         "malformed agent workflow project: ProjectId is invalid: value exceeds the 255-byte limit"},
        {R"({"type":"start_process","tenant":"t","project":"p","process":"a\tb"})",
         "malformed agent workflow process: ProcessId is invalid: control characters are forbidden"},
    };
    // The payload is printed with any mismatch so the failing case can be found.
    for (const auto& c : cases) EXPECT_EQ(scope_failure(core::parse_json(c.payload)), c.message) << c.payload;
}

TEST(AgentWorkflowScope, ReadsTheScopeFromThePayload) {
    // launch_task takes its process from task_spec, so the top-level "ignored" is not used.
    const auto launch = core::agent_workflow_request_scope_from_payload(core::parse_json(
        R"({"type":"launch_task","tenant":"acme","project":"web","process":"ignored",
            "task_spec":{"process":"proc-1","task_instance":"inst-1"}})"));
    EXPECT_EQ(launch.tenant(), "acme");
    EXPECT_EQ(launch.project().text(), "web");
    EXPECT_EQ(launch.kind(), "launch_task");
    EXPECT_EQ(launch.process().text(), "proc-1");
    // ASSERT because the optional is dereferenced just below.
    ASSERT_TRUE(launch.task_instance());
    EXPECT_EQ(launch.task_instance()->text(), "inst-1");

    // A start_process scope takes the process from the top level and never a task instance.
    const auto start = core::agent_workflow_request_scope_from_payload(core::parse_json(
        R"({"type":"start_process","tenant":"acme","project":"web","process":"proc-2","task_instance":"i",
            "task_spec":{"process":"other","task_instance":"i"}})"));
    EXPECT_EQ(start.kind(), "start_process");
    EXPECT_EQ(start.process().text(), "proc-2");
    EXPECT_FALSE(start.task_instance());

    // The signature input carries the scope's values and the acting agent.
    const auto agent = core::AgentId::parse("agent-7");
    // signature_input pairs the scope's values with the acting agent; task_instance is a pointer,
    // null when the scope has none.
    const auto input = launch.signature_input(agent);
    EXPECT_EQ(input.tenant, "acme");
    EXPECT_EQ(input.kind, "launch_task");
    EXPECT_EQ(input.agent.text(), "agent-7");
    ASSERT_NE(input.task_instance, nullptr);
    EXPECT_EQ(input.task_instance->text(), "inst-1");
    EXPECT_EQ(start.signature_input(agent).task_instance, nullptr);
}

// make enforces the rules on kind and task instance: launch_task needs one, start_process must
// have none, and any other kind fails whether or not one is given.
TEST(AgentWorkflowScope, ConstructorRules) {
    const auto task = core::TaskInstanceId::parse("inst");
    struct Case {
        std::string kind;
        bool with_task;
        std::string message;  // empty: the scope is made
    };
    const std::vector<Case> cases = {
        {"launch_task", false, "launch_task agent scope requires a task instance"},
        {"start_process", true, "start_process agent scope must not contain a task instance"},
        {"list_processes", false, "request kind `list_processes` is not an agent workflow operation"},
        {"list_processes", true, "request kind `list_processes` is not an agent workflow operation"},
        {"Launch_Task", true, "request kind `Launch_Task` is not an agent workflow operation"},
        {"launch_task", true, ""},
        {"start_process", false, ""},
    };
    for (const auto& c : cases) {
        // Stays empty unless the case asks for a task instance.
        std::optional<core::TaskInstanceId> instance;
        if (c.with_task) instance = task;
        std::string message;
        try {
            // An empty tenant is not examined here.
            auto scope = core::AgentWorkflowRequestScope::make("", core::ProjectId::parse("p"), c.kind,
                                                               core::ProcessId::parse("pr"), instance);
            // On success the scope repeats the given kind and whether a task instance was given.
            EXPECT_EQ(scope.kind(), c.kind);
            EXPECT_EQ(scope.task_instance().has_value(), c.with_task);
        } catch (const core::AuthError& e) {
            message = e.what();
        }
        // An empty message means make threw no AuthError.
        EXPECT_EQ(message, c.message) << c.kind << " " << c.with_task;
    }
}

TEST(AdminRequestProof, FixedInputsAndFraming) {
    // Computed independently from the part framing (8-byte big-endian length, then bytes).
    const core::Digest token_digest = core::Digest::sha256("admin-secret");
    // ASSERT because the next check feeds this digest to admin_request_proof_from_token_digest.
    ASSERT_EQ(token_digest.text(), "sha256:16175223c8ddce5ace0493c948569c211b03c4c6bb3d3e484434999448cffe01");
    EXPECT_EQ(
        core::admin_request_proof("admin-secret", "admin_status", "tenant", "user", "tenant", "nonce-1", 1700000000)
            .text(),
        "sha256:83de1e2f9cae6f26909d0b9ea9845fd0e5beeffe7e4c3567a279c56a2ff88084");
    // An issue time of 0 is the one-byte part "0".
    EXPECT_EQ(core::admin_request_proof_from_token_digest(token_digest, "suspend_tenant", "ops", "root", "acme", "n", 0)
                  .text(),
              "sha256:eb8362a579700ac46a70eda4e8c5d67b1c3530c237442ea7438e0abc6c6e0adb");

    // Computing from the token and from its SHA-256 digest gives the same proof, so the token
    // enters only through that digest.
    const core::Digest base = core::admin_request_proof("tok", "op", "ta", "ub", "tc", "n", 5);
    EXPECT_EQ(core::admin_request_proof_from_token_digest(core::Digest::sha256("tok"), "op", "ta", "ub", "tc", "n", 5),
              base);
    // Each variant changes a single input or moves a character across a part boundary; "ta","ub"
    // and "t","aub" join to the same text, so a different proof shows that each part is framed by
    // its length.
    const std::vector<core::Digest> variants = {
        core::admin_request_proof("tok2", "op", "ta", "ub", "tc", "n", 5),
        core::admin_request_proof("tok", "op2", "ta", "ub", "tc", "n", 5),
        core::admin_request_proof("tok", "op", "t", "aub", "tc", "n", 5),  // a character moved between parts
        core::admin_request_proof("tok", "op", "ta", "ub", "tc", "n", 50),
        core::admin_request_proof("tok", "op", "ta", "u", "btc", "n", 5),
        core::admin_request_proof("tok", "op", "ta", "ub", "tc", "n5", 5),
        core::admin_request_proof("tok", "op", "tc", "ub", "ta", "n", 5),  // actor and target swapped
    };
    // The index is printed to identify a variant that matched the base.
    for (std::size_t i = 0; i < variants.size(); ++i) EXPECT_NE(variants[i], base) << i;
}
