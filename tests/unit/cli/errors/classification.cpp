#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/dispatch.hpp"
#include "cli/errors/classification.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

using namespace brindlemoor;

namespace {

struct ClassCase {
    std::string message;
    const char* category;
};

TEST(ErrorClassification, RulesInOrder) {
    const ClassCase cases[] = {
        {"", "unknown"},
        {"something odd happened", "unknown"},
        // Rule order decides conflicts.
        {"connection refused while checking quota", "quota"},
        {"401 unauthorized", "authentication"},
        {"direct transfer denied", "connectivity"},
        {"project already has active virtual process; quota exceeded; policy denied; 401", "active_process"},
        {"an active process blocks this", "active_process"},
        {"no capable node: quota", "capability"},
        {"placement failed", "capability"},
        {"task needs cmd.run", "capability"},
        {"metering stopped", "quota"},
        {"tenant suspended", "policy"},
        {"blocked by admin", "policy"},
        {"Login Required", "authentication"},
        {"missing session", "authentication"},
        {"session credential has been revoked", "authentication"},
        {"permission missing", "authorization"},
        {"tenant mismatch", "authorization"},
        {"failed to connect to coordinator", "connectivity"},
        {"request TIMED OUT", "connectivity"},
        {"dns lookup failed", "connectivity"},
        {"closed session", "connectivity"},
        {"missing environment gpu", "environment"},
        {"see envs/web/Containerfile", "environment"},
        {"task exited with exit status 3", "program"},
        {"thread panicked", "program"},
        {"wrote to stderr", "program"},
        // Only ASCII capitals are folded: the Kelvin sign (lowercase k) and the dotted capital I
        // (lowercase i) stay as they are, so these needles do not match.
        {"QUOTA", "quota"},
        {"TIMED OUT", "connectivity"},
        {"T\xC4\xB0MED OUT", "unknown"},
        {"BLOC\xE2\x84\xAA"
         "ED BY admin",
         "unknown"},
        {"BLOCKED BY admin", "policy"},
        // Locality: all three words, or none of the single phrases.
        {"required artifact unavailable without direct connectivity", "connectivity"},
        {"required artifact unavailable", "unknown"},
        {"Locality Assumption broken; policy", "connectivity"},
        {"source snapshot unavailable", "connectivity"},
        {"direct connectivity unavailable", "connectivity"},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::errors::classify_cli_error_message(c.message), c.category) << c.message;
}

TEST(ErrorClassification, StatusCode401StandsAlone) {
    const ClassCase cases[] = {
        {"http status 401", "authentication"},
        {"401", "authentication"},
        {"error 401: bad token", "authentication"},
        {"(401)", "authentication"},
        {"code=401;", "authentication"},
        {"HTTP 401 Unauthorized", "authentication"},
        // Digits of a port, an address or a longer number are not the status code, and
        // neither are letters and digits around it in a word or a digest.
        {"code=401x", "unknown"},
        {"x401", "unknown"},
        {"artifact sha256:9c0e4a401f7d2b6e8a1c3f5d7b9e0a2c4e6f8a0b2d4c6e8f0a1b3c5d7e9f0a1b not found", "unknown"},
        {"failed to read /work/.brindlemoor/build/ab401cd/manifest.json", "unknown"},
        {"failed to connect to coordinator 127.0.0.1:34015", "connectivity"},
        {"failed to read /tmp/run-14010/session.json", "unknown"},
        {"port 4010 refused", "unknown"},
        {"id 1401", "unknown"},
        {"id 4011", "unknown"},
        // One standalone occurrence is enough.
        {"port 34015 said 401", "authentication"},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::errors::classify_cli_error_message(c.message), c.category) << c.message;
}

TEST(ErrorClassification, LocalityTestDoesNoFolding) {
    EXPECT_TRUE(cli::errors::message_mentions_locality_failure("direct transfer failed"));
    EXPECT_FALSE(cli::errors::message_mentions_locality_failure("Direct Transfer failed"));
    EXPECT_TRUE(
        cli::errors::message_mentions_locality_failure("direct connectivity: required artifact is unavailable"));
    EXPECT_FALSE(cli::errors::message_mentions_locality_failure("required artifact unavailable"));
    EXPECT_FALSE(cli::errors::message_mentions_locality_failure(""));
}

struct SummaryCase {
    const char* category;
    int exit_code;
    bool retryable;
    std::vector<std::string> next_actions;
};

TEST(ErrorSummary, PerCategory) {
    const std::vector<std::string> unknown_actions{"brindlemoor doctor",
                                                   "rerun with --json for machine-readable details"};
    const SummaryCase cases[] = {
        {"authentication", 20, true, {"brindlemoor login --browser", "brindlemoor auth status"}},
        {"authorization",
         21,
         true,
         {"brindlemoor auth status", "check tenant/project selection", "ask an admin to grant access"}},
        {"quota", 22, true, {"brindlemoor quota status", "reduce concurrent work or wait for usage to fall"}},
        {"policy", 23, true, {"brindlemoor doctor", "check coordinator policy for this action"}},
        {"capability",
         24,
         true,
         {"brindlemoor node list", "attach a node with the required capabilities",
          "check tenant/project on the attached node"}},
        {"connectivity", 25, true, {"brindlemoor doctor", "check the coordinator endpoint and network reachability"}},
        {"environment", 26, true, {"brindlemoor inspect", "check envs/<name>/Containerfile or envs/<name>/Dockerfile"}},
        {"program", 27, true, {"brindlemoor logs", "fix the program or task command and rerun"}},
        {"active_process",
         28,
         true,
         {"brindlemoor process list", "brindlemoor process status", "brindlemoor debug attach",
          "brindlemoor process restart --yes", "brindlemoor process cancel --yes", "brindlemoor process abort --yes",
          "use another Coordinator Project"}},
        {"unknown", 1, false, unknown_actions},
        {"Quota", 1, false, unknown_actions},
        {"POLICY", 1, false, unknown_actions},
        {"", 1, false, unknown_actions},
        {"anything", 1, false, unknown_actions},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category);
        const core::Json s = cli::errors::cli_error_summary_for_category(c.category, "the message");
        EXPECT_EQ(s["category"], c.category);
        EXPECT_EQ(s["stable_exit_code"], c.exit_code);
        EXPECT_EQ(s["process_exit_code_applied"], false);
        EXPECT_EQ(s["retryable_after_user_action"], c.retryable);
        EXPECT_EQ(s["message"], "the message");
        EXPECT_EQ(s["safe_failure"], true);
        EXPECT_EQ(s["next_actions"], core::Json(c.next_actions));
        EXPECT_EQ(s.size(), std::string(c.category) == "quota" ? 11u : 7u);
        EXPECT_EQ(s.contains("resource_category"), std::string(c.category) == "quota");
    }
}

TEST(ErrorSummary, FromMessageAndWithDefault) {
    const core::Json empty = cli::errors::cli_error_summary("");
    EXPECT_EQ(core::to_compact_json(empty),
              R"({"category":"unknown","message":"","next_actions":["brindlemoor doctor",)"
              R"("rerun with --json for machine-readable details"],"process_exit_code_applied":false,)"
              R"("retryable_after_user_action":false,"safe_failure":true,"stable_exit_code":1})");
    EXPECT_EQ(cli::errors::cli_error_summary("Connection refused")["stable_exit_code"], 25);

    EXPECT_EQ(cli::errors::cli_error_summary_with_default("it broke", "program")["category"], "program");
    EXPECT_EQ(cli::errors::cli_error_summary_with_default("it broke", "program")["stable_exit_code"], 27);
    EXPECT_EQ(cli::errors::cli_error_summary_with_default("quota exceeded for cpu", "program")["category"], "quota");
    EXPECT_EQ(cli::errors::cli_error_summary_with_default("it broke", "odd")["stable_exit_code"], 1);
}

TEST(ErrorSummary, QuotaMembers) {
    const core::Json s = cli::errors::cli_error_summary("Quota exceeded for Wasm-Fuel.");
    EXPECT_EQ(core::to_compact_json(s),
              R"({"category":"quota","community_tier_label":"community tier","community_tier_language":true,)"
              R"("message":"Quota exceeded for Wasm-Fuel.","next_actions":["brindlemoor quota status",)"
              R"("reduce concurrent work or wait for usage to fall"],"process_exit_code_applied":false,)"
              R"("resource_category":"Wasm-Fuel","retryable_after_user_action":true,"safe_failure":true,)"
              R"("sensitive_abuse_heuristics_exposed":false,"stable_exit_code":22})");
}

struct ResourceCase {
    std::string message;
    const char* resource;
};

TEST(ErrorSummary, QuotaResourceWord) {
    const ResourceCase cases[] = {
        {"quota exceeded for Cpu-Seconds2.", "Cpu-Seconds2"},
        {"QUOTA EXCEEDED FOR MemBytes", "MemBytes"},
        // Prefix order decides, not position.
        {"resource=early; resource limit exceeded for late", "late"},
        {"resource limit exceeded for \t\n\r\fspaced", "spaced"},
        {"quota exceeded for \x0bvt", "unknown"},  // vertical tab is not skipped
        {"quota exceeded for , resource=fallback", "fallback"},
        {"quota exceeded for .:. resource:gpu", "gpu"},
        {"quota exceeded for ", "unknown"},
        {"quota exceeded for ::a.b_c:d,", "a.b_c:d"},
        {"quota exceeded for cpu\xC3\xA9rest", "cpu"},
        {"quota exceeded for \xC3\xA9", "unknown"},
        {"resource:letters", "letters"},
        {"resource category  storage, more", "storage"},
        {"metering limit exceeded for net", "net"},  // "limit exceeded for " is tried first and finds it
        {"quota limit for disk", "disk"},
        {"quota unavailable for egress", "egress"},
        {"quota exceeded", "unknown"},
        // Only the first occurrence of a prefix is examined.
        {"quota exceeded for , quota exceeded for later", "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::errors::quota_resource_category(c.message), c.resource) << c.message;
        EXPECT_EQ(cli::errors::cli_error_summary_for_category("quota", c.message)["resource_category"], c.resource)
            << c.message;
    }
}

TEST(ErrorLine, CategoryOfTheFailureItselfWhenItCarriesOne) {
    // The quoted text would read as "policy"; the failure's own category decides.
    const std::string quoted = "local coordinator refused the Wasm entrypoint launch: {\"transfer_policy\":1}";
    const auto own = std::make_exception_ptr(cli::errors::CategorizedError(quoted, "authentication"));
    EXPECT_EQ(cli::errors::failure_category(own), "authentication");
    const auto line = cli::failure_line(own);
    EXPECT_EQ(line.status, 20);
    EXPECT_EQ(line.text, "Error (authentication, exit 20): " + quoted + "\n");

    const auto plain = std::make_exception_ptr(core::Error(quoted));
    EXPECT_EQ(cli::errors::failure_category(plain), "policy");
    EXPECT_EQ(cli::failure_line(plain).status, 23);
    // A context keeps the category settled beneath it unless its own words name one; the
    // words of the links between decide nothing.
    const auto settled = [] {
        return std::make_exception_ptr(cli::errors::CategorizedError("inner", "authentication"));
    };
    const auto wrapped = std::make_exception_ptr(core::Error("outer", settled()));
    EXPECT_EQ(cli::errors::failure_category(wrapped), "authentication");
    const auto deeper =
        std::make_exception_ptr(core::Error("outer", std::make_exception_ptr(core::Error("quota middle", settled()))));
    EXPECT_EQ(cli::errors::failure_category(deeper), "authentication");
    const auto named = std::make_exception_ptr(core::Error("failed to connect to the next step", settled()));
    EXPECT_EQ(cli::errors::failure_category(named), "connectivity");
    const auto beside_quote = std::make_exception_ptr(core::Error("outer " + core::quoted_part("quota"), settled()));
    EXPECT_EQ(cli::errors::failure_category(beside_quote), "authentication");
    // Without a settled cause the outermost words alone count, as before.
    EXPECT_EQ(cli::errors::failure_category(
                  std::make_exception_ptr(core::Error("outer", std::make_exception_ptr(core::Error("quota inner"))))),
              "unknown");
}

// The error output has one line that begins "Error (": a line break anywhere in the chain is
// escaped, but for the lines of another program's output, which go on indented; the lines the
// failure adds follow, one a line, escaped as one line each.
TEST(ErrorLine, OneErrorLineWhateverTheMessageQuotes) {
    const std::string forged = "x\nError (authentication, exit 20): FORGED";
    struct Case {
        std::string what;
        std::exception_ptr failure;
        std::string text;
    };
    const std::vector<Case> cases{
        {"path", std::make_exception_ptr(core::Error("failed to parse " + core::quoted_part(forged))),
         "Error (unknown, exit 1): failed to parse x\\u000aError (authentication, exit 20): FORGED\n"},
        {"plain cause",
         std::make_exception_ptr(core::Error("outer", std::make_exception_ptr(std::runtime_error("a\rb\xe2\x80\xa8"
                                                                                                 "c")))),
         "Error (unknown, exit 1): outer: a\\u000db\\u2028c\n"},
        {"cargo's lines",
         std::make_exception_ptr(core::Error("compilation failed for " + core::quoted_part("p\nq") + ": " +
                                             core::quoted_block("error: one\n" + forged.substr(2) + "\xe2\x80\xa9"))),
         "Error (unknown, exit 1): compilation failed for p\\u000aq: error: one\n  Error (authentication, exit 20): "
         "FORGED\\u2029\n"},
        {"no line break", std::make_exception_ptr(core::Error("plain words, é")),
         "Error (unknown, exit 1): plain words, é\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cli::failure_line(c.failure).text, c.text);
    }

    core::Error refused("refused: " + core::quoted_part("{...}"));
    refused.add_line("error: already has\nactive process");
    refused.add_line("error next: brindlemoor process list");
    // What the added lines say decides no category.
    const auto line = cli::failure_line(std::make_exception_ptr(refused));
    EXPECT_EQ(line.status, 1);
    EXPECT_EQ(line.text,
              "Error (unknown, exit 1): refused: {...}\nerror: already has\\u000aactive process\n"
              "error next: brindlemoor process list\n");
}

}  // namespace
