// Key texts, the canonical payload digest and the signature messages are byte-exact wire
// formats a coordinator verifies; the expected values here were computed independently.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/auth.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "peer_checks.hpp"
#include "testkit.hpp"

using namespace brindlemoor;

namespace {

// RFC 8032, section 7.1, test 1.
const std::string& rfc_private_key = testkit::rfc8032_private_key;
const std::string& rfc_public_key = testkit::rfc8032_public_key;
// Expected signature text of the empty message under the RFC private key.
const std::string rfc_empty_message_signature =
    "ed25519:5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw==";

const std::string zero_seed_key = "ed25519:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
const std::string zero_seed_public_key = "ed25519:O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOsBIoYtZ2ik=";

// Digest text of the canonical empty object: "sha256:" plus 64 hex digits, 71 bytes, the length
// the signature messages put in front of it.
const std::string empty_object_digest = "sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a";

std::string message_of(const core::AuthError& e) { return e.what(); }

// Runs f and returns the AuthError message, or "<no failure>" if none is thrown; other exceptions
// escape.
template <typename F>
std::string failure_of(F&& f) {
    try {
        f();
    } catch (const core::AuthError& e) {
        return message_of(e);
    }
    return "<no failure>";
}

}  // namespace

TEST(Base64, EncodesAndDecodesStandardVectors) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "+/8="},
    };
    // Each pair must encode exactly and decode back to the same bytes.
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(core::base64_encode(bytes), text);
        auto decoded = core::base64_decode(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(*decoded, bytes) << text;
    }
}

// Decoding accepts only canonical text: missing, misplaced or excess padding, blocks after
// padding, whitespace, the URL-safe alphabet and nonzero unused bits are all refused.
TEST(Base64, RefusesEveryNonCanonicalText) {
    for (std::string text : {"Zg", "Zg=", "Zm9vYg", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "Zm9v\n", " Zm9v",
                             "Zm 9v", "Zm9v-_8=", "Zm=v"}) {
        EXPECT_FALSE(core::base64_decode(text)) << '"' << text << '"';
    }
}

// The agent and node derivations give the same public key text, and Ed25519 signing is
// deterministic, so a fixed expected signature holds.
TEST(Ed25519Keys, KnownVectorsThroughKeyTexts) {
    EXPECT_EQ(core::agent_ed25519_public_key_from_private_key(rfc_private_key), rfc_public_key);
    EXPECT_EQ(core::node_ed25519_public_key_from_private_key(rfc_private_key), rfc_public_key);
    EXPECT_EQ(core::node_ed25519_public_key_from_private_key(zero_seed_key), zero_seed_public_key);
    EXPECT_EQ(core::ed25519_signature_text(rfc_private_key, "agent private key", ""), rfc_empty_message_signature);
}

// Checks run in this order: an exact lowercase "ed25519:" prefix with no leading space, then
// canonical base64, then length; an empty body decodes to zero bytes and fails only on length.
TEST(Ed25519Keys, DecodingFailuresInTheirOrder) {
    const std::string b32 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";  // 32 zero bytes
    struct Case {
        std::string key;
        std::string agent_message;
    };
    const std::string prefix = "agent private key must use ed25519:<base64> encoding";
    const std::string base64_bad = "agent private key is not valid base64";
    const std::string length = "agent private key must be 32 bytes";
    const std::vector<Case> cases = {
        {"ED25519:" + b32, prefix},
        {" ed25519:" + b32, prefix},
        {"ed2551", prefix},
        {"", prefix},
        {"ED25519:not base64 at all", prefix},  // the prefix is checked before the body
        {"ed25519:", length},
        {"ed25519:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", length},     // 31 bytes
        {"ed25519:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", length},     // 33 bytes
        {"ed25519:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", base64_bad},  // padding removed
        {"ed25519:" + b32 + "\n", base64_bad},
        {"ed25519:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB=", base64_bad},  // leftover bits
        {"ed25519:AAAAAAAAAAAAAAAAAAAAAA AAAAAAAAAAAAAAAAAAAAA=", base64_bad},
        {"ed25519:!!", base64_bad},  // base64 is checked before the length
    };
    for (const auto& c : cases) {
        std::string agent = failure_of([&] { core::agent_ed25519_public_key_from_private_key(c.key); });
        EXPECT_EQ(agent, c.agent_message) << '"' << c.key << '"';
        std::string node = failure_of([&] { core::node_ed25519_public_key_from_private_key(c.key); });
        // The node message is the agent message with its first five characters, "agent", replaced
        // by "node".
        EXPECT_EQ(node, "node" + c.agent_message.substr(5)) << '"' << c.key << '"';
        // The signers report the same failures under their own labels.
        const auto digest = core::signed_request_payload_digest(core::Json::object());
        // Node signing reports key failures under the node label, and agent workflow signing under
        // the agent label.
        EXPECT_EQ(failure_of([&] { core::sign_node_request(c.key, core::NodeId::parse("n"), "op", digest, "x", 1); }),
                  node);
        const auto project = core::ProjectId::parse("p");
        const auto agent_id = core::AgentId::parse("a");
        const auto process = core::ProcessId::parse("pr");
        core::AgentWorkflowSignatureInput input{"t", project, agent_id, "start_process", process, nullptr};
        EXPECT_EQ(failure_of([&] { core::sign_agent_workflow_request(c.key, input, digest, "x", 1); }), agent);
    }
    // decode_ed25519_key takes the expected length and a label for messages; the same body passes
    // when 3 bytes are expected and yields those raw bytes.
    EXPECT_EQ(failure_of([] { core::decode_ed25519_key("ed25519:AAAA", 32, "custom key"); }),
              "custom key must be 32 bytes");
    EXPECT_EQ(core::decode_ed25519_key("ed25519:AAAA", 3, "custom key"), std::string(3, '\0'));
}

TEST(Ed25519Keys, FailureMessagesNeverCarryTheKey) {
    const std::string secret_body = "c2AqpaN0GSGqOVDaVio8RWPymWdqdN8qvkCkl3Cbdbv=";  // 31 bytes
    // Each key is refused (31-byte body, uppercase prefix, trailing space), and the message must
    // contain neither the body nor "secret".
    for (const std::string& key :
         {"ed25519:" + secret_body, "ED25519:" + secret_body, "ed25519:" + secret_body + " "}) {
        std::string message = failure_of([&] { core::node_ed25519_public_key_from_private_key(key); });
        EXPECT_EQ(message.find(secret_body), std::string::npos) << message;
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
}

TEST(Ed25519Keys, GeneratedKeysAreFreshAndUsable) {
    const std::string first = core::generate_ed25519_private_key();
    const std::string second = core::generate_ed25519_private_key();
    EXPECT_NE(first, second);
    // 52 characters: the 8-character "ed25519:" prefix plus 44 base64 characters for 32 bytes.
    ASSERT_EQ(first.size(), 52u);
    EXPECT_EQ(core::decode_ed25519_key(first, 32, "node private key").size(), 32u);
    const std::string public_key = core::node_ed25519_public_key_from_private_key(first);
    EXPECT_EQ(public_key.size(), 52u);
    EXPECT_EQ(core::agent_ed25519_public_key_from_private_key(first), public_key);

    const std::string signature = core::ed25519_signature_text(first, "node private key", "hello");
    // 96 characters: the 8-character prefix plus 88 base64 characters for a 64-byte signature.
    EXPECT_EQ(signature.size(), 96u);
    // Checked by a separate verifier, and a one-character change to the message must fail.
    EXPECT_TRUE(peer_checks::ed25519_verifies(public_key, "hello", signature));
    EXPECT_FALSE(peer_checks::ed25519_verifies(public_key, "hellp", signature));
}

TEST(CanonicalPayload, TextAndDigestVectors) {
    struct Case {
        const char* input;
        std::string canonical;
        std::string digest_hex;
    };
    // Canonical form drops top-level node_signature and agent_signature and null object members at
    // any depth but keeps null array elements; keys sort bytewise, so "B" comes before "a"; floats
    // keep a decimal point, with 1e-5 written out and 1e16 written as 1e+16; DEL, non-ASCII and
    // "/" are left unescaped.
    const std::vector<Case> cases = {
        {R"({"b":1,"a":null,"node_signature":{"nonce":"n"}})", R"({"b":1})",
         "eb8ed3ccb5023093b56f490a46501e88d09736687e609fdbc1c71b3df8b9ccd3"},
        {R"({"a":[null,{"x":null}],"agent_signature":"s"})", R"({"a":[null,{}]})",
         "3d6bf378f8a6fa43e822fb78d9e46cd0d75a853b86a0666df178ecdea1e842d3"},
        // Signature members are dropped at the top level only.
        {R"({"request":{"agent_signature":{"k":1,"gone":null},"z":null}})",
         R"({"request":{"agent_signature":{"k":1}}})",
         "ebe8f77ec45c7bd02503c0d160aba2cc56d1a0f711a731c6907a44d7d5aa94d7"},
        {R"({"b":4,"a1":3,"a":2,"B":1})", R"({"B":1,"a":2,"a1":3,"b":4})",
         "30b8a040bae04efee63737bc868e9747da7406e6aa2ea10488269094eadf46d7"},
        {R"({"z":0.0,"tiny":1e-5,"small":1.5e-7,"neg":-0.0,"i":5,"half":0.5,"f":5.0,"big":1e16,"drop":null})",
         R"({"big":1e+16,"f":5.0,"half":0.5,"i":5,"neg":-0.0,"small":1.5e-7,"tiny":0.00001,"z":0.0})",
         "7b48b14a861c1c2c0d4ae46cac3a760f71a223dc9e237ff0e81a49af4a759d12"},
        {R"({"s":"\t\"\u0001\u00e9\/\u007f\\\n","n":null})",
         std::string(R"({"s":"\t\"\u0001)") + "\xc3\xa9/\x7f" + R"(\\\n"})",
         "60f7b8d2492fc8b5916b7e61888515fef729362b0dd083ab83992242961cd995"},
        // An array is not the top level of an object: its members keep their names.
        {R"([null,{"node_signature":1,"a":null}])", R"([null,{"node_signature":1}])",
         "f9a091140cb9a907df0f1daa84e675d08cfae95cce41cfe0907a37be9c3e6344"},
        {"null", "null", "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b"},
        {R"({"u":18446744073709551615,"n":-3})", R"({"n":-3,"u":18446744073709551615})",
         "62bad326ad5140bba40fcadecce84fdb0567390db6ce796571c44c3849840b48"},
        {"{}", "{}", empty_object_digest.substr(7)},
    };
    for (const auto& c : cases) {
        const core::Json request = core::parse_json(c.input);
        // The canonical value is compared as compact JSON text, and the digest as "sha256:" plus
        // hex.
        EXPECT_EQ(core::to_compact_json(core::signed_request_canonical_value(request)), c.canonical) << c.input;
        EXPECT_EQ(core::signed_request_payload_digest(request).text(), "sha256:" + c.digest_hex) << c.input;
    }
}

TEST(CanonicalPayload, DigestIgnoresOnlyTopLevelSignaturesAndNulls) {
    const core::Json base = core::parse_json(R"({"type":"node_heartbeat","node":"n1","request":{"x":[1,{"y":2}]}})");
    const core::Digest before = core::signed_request_payload_digest(base);

    struct Change {
        const char* what;
        std::string pointer;
        core::Json value;
        bool changes_digest;
    };
    const std::vector<Change> changes = {
        {"top-level node signature", "/node_signature", core::parse_json(R"({"nonce":"n","signature":"s"})"), false},
        {"top-level agent signature", "/agent_signature", "anything", false},
        {"added null member", "/extra", nullptr, false},
        {"nested null member", "/request/extra", nullptr, false},
        {"nested node signature", "/request/node_signature", "s", true},
        {"nested agent signature", "/request/x/1/agent_signature", "s", true},
        {"changed top-level value", "/node", "n2", true},
        {"changed nested value", "/request/x/1/y", 3, true},
        {"integer turned float", "/request/x/0", 1.0, true},
    };
    for (const auto& change : changes) {
        core::Json changed = base;
        // Each pointer sets or adds one member; setting nullptr adds a null member, which
        // canonical form drops.
        changed[core::Json::json_pointer(change.pointer)] = change.value;
        EXPECT_EQ(core::signed_request_payload_digest(changed) != before, change.changes_digest) << change.what;
    }
    core::Json removed = base;
    removed["request"].erase("x");
    EXPECT_NE(core::signed_request_payload_digest(removed), before);
    // Arrays keep their null elements.
    core::Json appended = base;
    appended["request"]["x"].push_back(nullptr);
    // Unlike a null object member, an appended null element changes the digest.
    EXPECT_NE(core::signed_request_payload_digest(appended), before);
}

TEST(SignatureMessages, NodeMessageAndSignatureByteForByte) {
    const core::Digest digest = core::signed_request_payload_digest(core::Json::object());
    ASSERT_EQ(digest.text(), empty_object_digest);
    const core::NodeId node = core::NodeId::parse("node-1");
    // Each part is written as its decimal byte length, a colon, the bytes and a newline: label,
    // node id, operation, digest text (71), nonce, and issue time as decimal text.
    EXPECT_EQ(core::node_request_signature_message(node, "node_heartbeat", digest, "n-1", 1700000000),
              "37:brindlemoor-node-request-signature:v2\n6:node-1\n14:node_heartbeat\n71:" + empty_object_digest +
                  "\n3:n-1\n10:1700000000\n");
    // Empty operation and nonce become "0:" parts, and time 0 is the one-byte part "1:0".
    EXPECT_EQ(core::node_request_signature_message(node, "", digest, "", 0),
              "37:brindlemoor-node-request-signature:v2\n6:node-1\n0:\n71:" + empty_object_digest + "\n0:\n1:0\n");
    // Lengths count UTF-8 bytes.
    EXPECT_EQ(
        core::node_request_signature_message(node, "op", digest, "\xc3\xa9", 7),
        "37:brindlemoor-node-request-signature:v2\n6:node-1\n2:op\n71:" + empty_object_digest + "\n2:\xc3\xa9\n1:7\n");

    const core::NodeSignedRequest signed_request =
        core::sign_node_request(rfc_private_key, node, "node_heartbeat", digest, "n-1", 1700000000);
    EXPECT_EQ(signed_request.nonce, "n-1");
    EXPECT_EQ(signed_request.issued_at_epoch_seconds, 1700000000u);
    EXPECT_EQ(signed_request.signature,
              "ed25519:kS2sgxTXfQXvybS9Kzi8GxKwoshqFULzmTwG6G3dQwYcXpdT9r/Qxqrm2VJNcFm7ZGPFZN26LrChhnngUyetCg==");
    // to_json holds the issue time, nonce and signature, with keys in sorted order.
    EXPECT_EQ(
        core::to_compact_json(signed_request.to_json()),
        R"({"issued_at_epoch_seconds":1700000000,"nonce":"n-1","signature":")" + signed_request.signature + R"("})");
    // Deterministic: the same inputs sign the same way.
    EXPECT_EQ(core::sign_node_request(rfc_private_key, node, "node_heartbeat", digest, "n-1", 1700000000),
              signed_request);
}

TEST(SignatureMessages, AgentMessageWithAndWithoutTaskInstance) {
    const core::Digest digest = core::signed_request_payload_digest(core::Json::object());
    const auto project = core::ProjectId::parse("project");
    const auto agent = core::AgentId::parse("agent-1");
    const auto process = core::ProcessId::parse("proc-1");
    const auto task = core::TaskInstanceId::parse("t1");
    const core::AgentWorkflowSignatureInput launch{"tenant", project, agent, "launch_task", process, &task};
    const core::AgentWorkflowSignatureInput no_task{"tenant", project, agent, "launch_task", process, nullptr};

    const std::string head =
        "39:brindlemoor-agent-workflow-signature:v2\n6:tenant\n7:project\n7:agent-1\n11:launch_task\n6:proc-1\n";
    // Agent parts after the label: tenant, project, agent, kind, process, task instance, digest,
    // nonce and time.
    const std::string tail = "71:" + empty_object_digest + "\n1:n\n1:0\n";
    EXPECT_EQ(core::agent_workflow_signature_message(launch, digest, "n", 0), head + "2:t1\n" + tail);
    // With no task instance its part is written empty as "0:", not left out.
    EXPECT_EQ(core::agent_workflow_signature_message(no_task, digest, "n", 0), head + "0:\n" + tail);

    const auto with_task = core::sign_agent_workflow_request(rfc_private_key, launch, digest, "n", 0);
    EXPECT_EQ(with_task.signature,
              "ed25519:U0sDtOpP8j9Jq5OCXrCea38/WGnQYM111g/lvxufu+LbuGmH6RFcTKpTePKqE5dfWAbFtRbGzgQc4c1YwizGCw==");
    // The "2:t1" part against "0:" changes the message, so the signatures differ.
    EXPECT_NE(core::sign_agent_workflow_request(rfc_private_key, no_task, digest, "n", 0).signature,
              with_task.signature);

    const core::AgentWorkflowSignatureInput start{"tenant", project, agent, "start_process", process, nullptr};
    const auto started = core::sign_agent_workflow_request(rfc_private_key, start, digest, "n", 0);
    EXPECT_EQ(started.signature,
              "ed25519:Gz2iA2XMdsz6KJGNimh0jSTFj/STlC97Bv9RLJlHO5afmJeZYD9mQADfSG1GG7VKa1g0RSLCtb3p6WpMZuZnAw==");
    // The start_process signature also verifies under the RFC public key with a separate verifier.
    EXPECT_TRUE(peer_checks::ed25519_verifies(
        rfc_public_key, core::agent_workflow_signature_message(start, digest, "n", 0), started.signature));
    EXPECT_EQ(core::to_compact_json(started.to_json()),
              R"({"issued_at_epoch_seconds":0,"nonce":"n","signature":")" + started.signature + R"("})");
}
