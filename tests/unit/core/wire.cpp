/*
 * Tests the coordinator request envelope. coordinator_wire_request wraps a payload with the
 * request id, protocol version 1, an operation taken from the payload's type and an authentication
 * summary from coordinator_authentication_metadata. The summary kind is chosen by the exact type
 * text and by which proof members are present; it copies only identifying fields and never a
 * proof, signature or secret. Compact JSON writes keys in sorted order, so expected outputs are
 * fixed strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "core/wire.hpp"

using namespace brindlemoor;

namespace {

// The first payload has no proof member, so its authentication is none. The second, typed
// authenticated, gets a cli_session summary naming the inner request's type; its session secret
// appears only in the copied payload, never in the summary.
TEST(Envelope, ExactCompactBytesOfARequest) {
    const core::Json payload =
        core::parse_json(R"({"type":"list_processes","tenant":"t","project":"p","limit":5,"ratio":0.5})");
    EXPECT_EQ(core::to_compact_json(core::coordinator_wire_request("cli-1", payload)),
              R"({"authentication":{"kind":"none"},"operation":"list_processes",)"
              R"("payload":{"limit":5,"project":"p","ratio":0.5,"tenant":"t","type":"list_processes"},)"
              R"("protocol_version":1,"request_id":"cli-1","type":"coordinator_request"})");

    const core::Json wrapped =
        core::parse_json(R"({"type":"authenticated","session_secret":"s3cr3t","request":{"type":"list_processes"}})");
    EXPECT_EQ(core::to_compact_json(core::coordinator_wire_request(std::string("cli-2"), wrapped)),
              R"({"authentication":{"kind":"cli_session","request_operation":"list_processes","session":true},)"
              R"("operation":"authenticated","payload":{"request":{"type":"list_processes"},"session_secret":"s3cr3t",)"
              R"("type":"authenticated"},"protocol_version":1,"request_id":"cli-2","type":"coordinator_request"})");
}

// A payload that is not an object, or whose type is not a string, gives operation "unknown" and
// authentication none, is copied unchanged, and leaves exactly six envelope members.
TEST(Envelope, PayloadsThatAreNotObjectsTravelUnchanged) {
    for (const char* text : {R"("text")", "[1,null]", "null", "7", R"({"type":7})", R"({"kind":"x"})"}) {
        const core::Json payload = core::parse_json(text);
        const core::Json envelope = core::coordinator_wire_request("r", payload);
        EXPECT_EQ(envelope["operation"], "unknown") << text;
        EXPECT_EQ(core::to_compact_json(envelope["authentication"]), R"({"kind":"none"})") << text;
        EXPECT_EQ(envelope["payload"], payload) << text;
        EXPECT_EQ(envelope.size(), 6u);
    }
    // An empty type string is kept as an empty operation, not turned into "unknown".
    EXPECT_EQ(core::coordinator_payload_operation(core::parse_json(R"({"type":""})")), "");
    EXPECT_EQ(core::to_compact_json(core::coordinator_authentication_metadata(core::parse_json(R"({"type":""})"))),
              R"({"kind":"none"})");
}

// One row: the payload as JSON text and the exact compact summary expected for it.
struct SummaryCase {
    const char* payload;
    const char* summary;
};

// signed_node and exchange_node_enrollment_grant need only their type. node_heartbeat needs a
// node_signature member, launch_task and start_process an agent_signature, and admin_status and
// suspend_tenant an admin_proof, present even if null or empty. Copied fields that are not strings
// become null, as node 42 does, while the largest u64 issue time is copied as is.
TEST(Envelope, AuthenticationSummary) {
    const SummaryCase cases[] = {
        // Only the exact type text selects a row.
        {R"({"type":"Signed_node","node":"n"})", R"({"kind":"none"})"},
        {R"({"type":"signed_node ","node":"n"})", R"({"kind":"none"})"},
        {R"({"type":"signed_node"})", R"({"kind":"node_signature","node":null})"},
        {R"({"type":"signed_node","node":"n-1"})", R"({"kind":"node_signature","node":"n-1"})"},
        {R"({"type":"signed_node","node":42})", R"({"kind":"node_signature","node":null})"},
        {R"({"type":"signed_node","node":""})", R"({"kind":"node_signature","node":""})"},
        // Signature members only select the row, whatever they hold, and are never copied.
        {R"({"type":"node_heartbeat","node":"n"})", R"({"kind":"none"})"},
        {R"({"type":"node_heartbeat","node":"n","node_signature":null})", R"({"kind":"node_signature","node":"n"})"},
        {R"({"type":"launch_task","actor_agent":"a"})", R"({"kind":"none"})"},
        {R"({"type":"launch_task","agent_signature":{"signature":"sig"},"agent_public_key_fingerprint":12})",
         R"({"agent":null,"fingerprint":null,"kind":"agent_signature"})"},
        {R"({"type":"start_process","agent_signature":{},"actor_agent":"a","agent_public_key_fingerprint":"sha256:f"})",
         R"({"agent":"a","fingerprint":"sha256:f","kind":"agent_signature"})"},
        {R"({"type":"admin_status","actor_user":"u","admin_nonce":"n"})", R"({"kind":"none"})"},
        {R"({"type":"admin_status","admin_proof":"p","actor_user":"u","admin_nonce":"n","issued_at_epoch_seconds":42})",
         R"({"actor":"u","issued_at_epoch_seconds":42,"kind":"admin_proof","nonce":"n"})"},
        {R"({"type":"suspend_tenant","admin_proof":"p","issued_at_epoch_seconds":18446744073709551615})",
         R"({"actor":null,"issued_at_epoch_seconds":18446744073709551615,"kind":"admin_proof","nonce":null})"},
        {R"({"type":"authenticated","request":"x"})",
         R"({"kind":"cli_session","request_operation":"unknown","session":true})"},
        {R"({"type":"authenticated"})", R"({"kind":"cli_session","request_operation":"unknown","session":true})"},
        {R"({"type":"authenticated","request":{"type":5}})",
         R"({"kind":"cli_session","request_operation":"unknown","session":true})"},
        {R"({"type":"authenticated","request":{"type":""}})",
         R"({"kind":"cli_session","request_operation":"","session":true})"},
        {R"({"type":"exchange_node_enrollment_grant","grant":"g","node":"n","node_signature":"s"})",
         R"({"kind":"node_enrollment_grant","node":"n"})"},
        {R"({"type":"exchange_node_enrollment_grant"})", R"({"kind":"node_enrollment_grant","node":null})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::to_compact_json(core::coordinator_authentication_metadata(core::parse_json(c.payload))),
                  c.summary)
            << c.payload;
    }
}

// The issue time is copied only as a non-negative integer, parsed or built signed. Negative,
// fractional, exponent, 5.0, string, null or array values become null, and the key is always
// present in the admin summary, even when the payload lacks it.
TEST(Envelope, IssueTimeIsCopiedOnlyAsANonNegativeInteger) {
    struct Case {
        core::Json value;
        core::Json expected;
    };
    const Case cases[] = {
        {core::parse_json("42"), 42},
        {core::Json(std::int64_t{42}), 42},  // built in code, held signed
        {core::parse_json("0"), 0},
        {core::parse_json("-1"), nullptr},
        {core::parse_json("1.5"), nullptr},
        {core::parse_json("1e9"), nullptr},
        {core::parse_json("5.0"), nullptr},
        {"42", nullptr},
        {nullptr, nullptr},
        {core::Json::array({1}), nullptr},
    };
    for (const auto& c : cases) {
        core::Json payload = {{"type", "admin_status"}, {"admin_proof", "p"}, {"issued_at_epoch_seconds", c.value}};
        const core::Json summary = core::coordinator_authentication_metadata(payload);
        EXPECT_EQ(summary["issued_at_epoch_seconds"], c.expected) << core::to_compact_json(c.value);
        EXPECT_TRUE(summary.contains("issued_at_epoch_seconds"));
    }
    core::Json absent = {{"type", "admin_status"}, {"admin_proof", "p"}};
    EXPECT_EQ(core::coordinator_authentication_metadata(absent)["issued_at_epoch_seconds"], nullptr);
}

// Besides leaving every secret out, the envelope is the same for equal input, and the
// authentication summary does not depend on the request id.
TEST(Envelope, SecretsNeverReachTheSummary) {
    const core::Json payload = core::parse_json(
        R"({"type":"admin_status","admin_proof":"PROOF","node_signature":"NSIG","agent_signature":"ASIG",)"
        R"("session_secret":"SECRET","actor_user":"u"})");
    const std::string summary = core::to_compact_json(core::coordinator_authentication_metadata(payload));
    for (const char* secret : {"PROOF", "NSIG", "ASIG", "SECRET"}) EXPECT_EQ(summary.find(secret), std::string::npos);
    EXPECT_EQ(core::coordinator_wire_request("a", payload), core::coordinator_wire_request("a", payload));
    EXPECT_EQ(core::coordinator_wire_request("a", payload)["authentication"],
              core::coordinator_wire_request("b", payload)["authentication"]);
}

}  // namespace
