#pragma once
// A working directory for the commands that read the project link and the stored session,
// and the client run inside it without any credential of the caller's environment.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "scripted_coordinator.hpp"
#include "stored_files.hpp"
#include "testkit.hpp"

namespace e2e {

namespace fs = std::filesystem;

using Json = nlohmann::json;

// ada in acme/rocket, signed in to `coordinator`; no secret makes it unauthenticated.
inline StoredSession human_session(const std::string& coordinator, std::optional<std::string> secret = "s3cret") {
    return signed_in_session(coordinator, std::move(secret));
}

// The payloads of the envelopes the coordinator received, in order.
inline std::vector<Json> payloads(const scripted::ScriptedCoordinator& coordinator) {
    std::vector<Json> out;
    for (const auto& frame : coordinator.frames()) out.push_back(frame.json()["payload"]);
    return out;
}

// The local trusted form of a request: the public form with the scope members added.
inline Json trusted_form(Json request, const std::string& tenant, const std::string& project,
                         const std::optional<std::string>& user) {
    request["tenant"] = tenant;
    request["project"] = project;
    if (user) request["actor_user"] = *user;
    return request;
}

class Workspace {
public:
    const fs::path& path() const { return dir_.path(); }
    fs::path link_path() const { return path() / ".brindlemoor/project.json"; }

    void link(const std::string& tenant, const std::string& project, const std::string& user,
              const std::optional<std::string>& coordinator) const {
        testkit::write_file(link_path(), link_text(tenant, project, user, coordinator));
    }
    void session(const StoredSession& session) const {
        testkit::write_file(path() / ".brindlemoor/session.json", session.text());
    }
    // The bytes of project.json.
    std::string link_file() const { return testkit::read_file(link_path()); }

    // The client in this directory; `env` is added to an environment without credentials.
    testkit::CliResult run(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = {}) const {
        return testkit::run_cli(args, options(env));
    }
    testkit::CliOptions options(const std::map<std::string, std::string>& env = {}) const {
        testkit::CliOptions options;
        options.cwd = path();
        options.env = env;
        for (const char* name :
             {"BRINDLEMOOR_TOKEN", "BRINDLEMOOR_TOKEN_EXPIRES_AT", "BRINDLEMOOR_AGENT_ID",
              "BRINDLEMOOR_AGENT_PUBLIC_KEY", "BRINDLEMOOR_AGENT_PRIVATE_KEY", "BRINDLEMOOR_DAP_BIN"}) {
            if (!env.count(name)) options.env_unset.push_back(name);
        }
        return options;
    }
    // A run that must succeed with a JSON report and nothing on standard error.
    Json report(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) const {
        const testkit::CliResult result = run(args, env);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        try {
            return Json::parse(result.out);
        } catch (const std::exception&) {
            ADD_FAILURE() << "not a JSON report: " << result.out;
            return nullptr;
        }
    }

private:
    testkit::TempDir dir_;
};

// The three ways a coordinator request fails before any report: an error reply, a refused
// connection and a remote coordinator without a matching session. Each runs the command that
// `args_for` builds for the coordinator in a fresh directory whose stored session belongs to
// another coordinator, and expects no report, the error line, its exit status and no secret.
// `scripted_endpoint` must answer the command's request with Action::error(kMismatchMessage).
inline constexpr const char* kMismatchMessage = "tenant mismatch for actor";
inline void expect_request_failures(const std::string& scripted_endpoint,
                                    const std::function<std::vector<std::string>(const std::string&)>& args_for) {
    const testkit::RefusingPort refusing;
    struct Case {
        std::string name;
        std::string coordinator;
        int status;
        std::string err_prefix;
    };
    const std::vector<Case> cases = {
        {"error reply", scripted_endpoint, 21,
         "Error (authorization, exit 21): coordinator error (authorization, exit 21): "
         "{\"message\":\"tenant mismatch for actor\",\"type\":\"error\"}\n"},
        {"unreachable", refusing.endpoint(), 25,
         "Error (connectivity, exit 25): failed to connect to coordinator " + refusing.endpoint() + ": "},
        {"remote without a matching session", "https://coord.example", 1,
         "Error (unknown, exit 1): no authenticated CLI session matches coordinator https://coord.example; run "
         "`brindlemoor login --browser` from the current project\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        ws.session(human_session("https://other.example"));
        const auto result = ws.run(args_for(c.coordinator));
        EXPECT_EQ(result.exit_code, c.status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind(c.err_prefix, 0), 0u) << result.err;
        EXPECT_EQ(result.err.find("s3cret"), std::string::npos);
    }
}

}  // namespace e2e
