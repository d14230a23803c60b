/*
 * Tests for the source provider manifest. Each test builds a manifest with local_first and then
 * changes single fields. digest_for hashes the kind text, the checkout flag, the three policy
 * flags and the mode set, and never the description. public_mvp_violation returns only the first
 * failing check, in a fixed order. validate_public_mvp throws with the same message. debug_text
 * and to_json must produce exact text.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/source.hpp"

using namespace brindlemoor;

namespace {

// Shared description, used both where validation must pass and where it must fail. It is
// non-empty, has no control characters and is well under the 256-byte limit, so it passes every
// description check. Its wording cannot move a digest, because
// DigestIgnoresDescriptionAndStoredDigest shows the description is not hashed.
const char* const kDescription = "default source provider manifest; snapshot creation can be scheduled as a node task";

using Kind = core::SourceManifestError::Kind;

// Shorter name for the static check. It returns nullopt when the manifest passes; otherwise it
// returns the first failing check as an error.
std::optional<core::SourceManifestError> violation(const core::SourceProviderManifest& manifest) {
    return core::SourceProviderManifest::public_mvp_violation(manifest);
}

}  // namespace

// For each kind, local_first must give a fixed digest string, checkout access off and the
// local_first_snapshot_chunks policy. Both validation entry points must then accept the result.
TEST(SourceManifest, DefaultManifestsHaveKnownDigestsAndPassValidation) {
    // Expected values computed independently over the length-prefixed parts, the mode names
    // hashed as "ExplicitSnapshotChunks" then "RequiredContent".
    struct Case {
        // Sets the kind text that feeds the digest and the trace label.
        core::SourceProviderKind kind;
        // Full expected digest text, including the "sha256:" prefix.
        const char* digest;
    };
    const std::vector<Case> cases = {
        {core::SourceProviderKind::filesystem(),
         "sha256:bb9ff7c09854461b88eb25f5191f47fe246848636348c53c379c1864a317a99b"},
        {core::SourceProviderKind::git(), "sha256:c0e7d02ce0abc4bad5e0940f5a83db0a3111e9156ed6b051f6b61903019bd666"},
        {core::SourceProviderKind::custom("my.plugin"),
         "sha256:5562d6370524bc452dbf0be7e700fda2cc1c007e8d8935438fcadf49486ab5b9"},
    };
    for (const auto& c : cases) {
        // Labels any failure with the kind text, so it is clear which of the three kinds broke.
        SCOPED_TRACE(c.kind.kind_text());
        core::SourceProviderManifest manifest = core::SourceProviderManifest::local_first(c.kind, kDescription);
        EXPECT_EQ(manifest.digest, c.digest);
        EXPECT_EQ(manifest.kind, c.kind);
        EXPECT_EQ(manifest.description, kDescription);
        EXPECT_FALSE(manifest.coordinator_requires_checkout_access);
        EXPECT_EQ(manifest.transfer_policy, core::SourceTransferPolicy::local_first_snapshot_chunks());
        // Both validation forms are checked, because the optional-returning check and the throwing
        // check are separate calls that must agree.
        EXPECT_FALSE(violation(manifest).has_value());
        EXPECT_NO_THROW(core::SourceProviderManifest::validate_public_mvp(manifest));
    }
}

// Two descriptions give the same digest, so text that only a reader sees cannot change the
// identity.
TEST(SourceManifest, DigestIgnoresDescriptionAndStoredDigest) {
    core::SourceProviderManifest a =
        core::SourceProviderManifest::local_first(core::SourceProviderKind::filesystem(), "one");
    core::SourceProviderManifest b =
        core::SourceProviderManifest::local_first(core::SourceProviderKind::filesystem(), "another text");
    EXPECT_EQ(a.digest, b.digest);
    // Recomputing with checkout false and the same policy gives the stored digest. So local_first
    // hashes only kind, the false flag and the policy, and the stored digest is never an input.
    EXPECT_EQ(core::SourceProviderManifest::digest_for(a.kind, false, a.transfer_policy).text(), a.digest);
}

// Each single change to kind flag, policy flag or mode set must give a digest not seen before.
TEST(SourceManifest, DigestDependsOnEveryFlagAndModeSet) {
    // The default policy is the baseline; PolicyDebugText shows its values.
    const core::SourceTransferPolicy base;
    const std::string reference =
        core::SourceProviderManifest::digest_for(core::SourceProviderKind::filesystem(), false, base).text();
    // Holds every digest so far. Each new digest is compared with all earlier ones, not only the
    // reference, so two variants cannot collide either.
    std::vector<std::string> seen{reference};
    // Computes a digest, checks it against every stored one, then stores it.
    auto differs = [&](const core::SourceProviderKind& kind, bool checkout, const core::SourceTransferPolicy& policy) {
        std::string digest = core::SourceProviderManifest::digest_for(kind, checkout, policy).text();
        for (const auto& other : seen) EXPECT_NE(digest, other);
        seen.push_back(digest);
    };
    differs(core::SourceProviderKind::filesystem(), true, base);
    // Each pass starts from a fresh default policy and flips exactly one flag: field 0, 1 and 2 in
    // turn.
    for (int field = 0; field < 3; ++field) {
        core::SourceTransferPolicy policy;
        if (field == 0) policy.local_source_bytes_remain_node_local = false;
        if (field == 1) policy.coordinator_receives_source_bytes_by_default = true;
        if (field == 2) policy.default_full_repo_tarball = true;
        differs(core::SourceProviderKind::filesystem(), false, policy);
    }
    // A set holding only RequiredContent must differ from the default set, which holds both modes.
    core::SourceTransferPolicy only_required;
    only_required.allowed_remote_transfer = {core::RemoteTransferMode::RequiredContent};
    differs(core::SourceProviderKind::filesystem(), false, only_required);
    // A set holding only ExplicitSnapshotChunks must differ from the RequiredContent-only set and
    // from the two-mode default.
    core::SourceTransferPolicy only_chunks;
    only_chunks.allowed_remote_transfer = {core::RemoteTransferMode::ExplicitSnapshotChunks};
    differs(core::SourceProviderKind::filesystem(), false, only_chunks);
    // A custom id equal to a built-in kind text hashes like that kind: the digest sees texts only.
    EXPECT_EQ(core::SourceProviderManifest::digest_for(core::SourceProviderKind::custom("git"), false, base),
              core::SourceProviderManifest::digest_for(core::SourceProviderKind::git(), false, base));
}

// An empty mode set still hashes to a fixed digest. It prints as empty braces and fails validation
// only at the final mode check.
TEST(SourceManifest, EmptyModeSet) {
    core::SourceProviderManifest manifest =
        core::SourceProviderManifest::local_first(core::SourceProviderKind::filesystem(), kDescription);
    // Clearing the set touches only the policy; the stored digest stays as local_first wrote it.
    manifest.transfer_policy.allowed_remote_transfer.clear();
    // Six parts only: computed independently.
    EXPECT_EQ(core::SourceProviderManifest::digest_for(manifest.kind, false, manifest.transfer_policy).text(),
              "sha256:bc16cc836e2b547ad776661ccf26a045d4baf7f00fac9bb3296204074633f392");
    const std::string text = manifest.transfer_policy.debug_text();
    // The expected end of debug_text, written for an empty set.
    const std::string tail = "allowed_remote_transfer: {} }";
    // Makes sure the text is long enough before substr, so an unexpectedly short text cannot make
    // the subtraction wrap.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // The stored digest is still well formed, so the missing mode is what fails.
    auto error = violation(manifest);
    ASSERT_TRUE(error.has_value());
    // Every earlier check passes with this manifest, so the empty set is what the check reports.
    EXPECT_EQ(error->kind(), Kind::MissingRemoteTransferMode);
    EXPECT_STREQ(error->what(), "source provider manifest has no allowed remote transfer mode");
}

// The default policy keeps local bytes on the node, turns off the coordinator and tarball flags,
// and allows both modes. RequiredContent is printed first.
TEST(SourceManifest, PolicyDebugText) {
    core::SourceTransferPolicy policy;
    const std::string expected =
        "SourceTransferPolicy { local_source_bytes_remain_node_local: true, "
        "coordinator_receives_source_bytes_by_default: false, default_full_repo_tarball: false, "
        "allowed_remote_transfer: {RequiredContent, ExplicitSnapshotChunks} }";
    EXPECT_EQ(policy.debug_text(), expected);

    policy.local_source_bytes_remain_node_local = false;
    std::string changed = expected;
    // "true" appears only once in the expected text, at the local bytes flag. So replacing the
    // first match with "false" gives the exact expected text for the flipped flag.
    changed.replace(changed.find("true"), 4, "false");
    EXPECT_EQ(policy.debug_text(), changed);

    // Flips the two false flags and keeps one mode. This shows that each field is printed from its
    // own value.
    core::SourceTransferPolicy flipped;
    flipped.coordinator_receives_source_bytes_by_default = true;
    flipped.default_full_repo_tarball = true;
    flipped.allowed_remote_transfer = {core::RemoteTransferMode::ExplicitSnapshotChunks};
    EXPECT_EQ(flipped.debug_text(),
              "SourceTransferPolicy { local_source_bytes_remain_node_local: true, "
              "coordinator_receives_source_bytes_by_default: true, default_full_repo_tarball: true, "
              "allowed_remote_transfer: {ExplicitSnapshotChunks} }");
}

// The cases follow the check order: digest, custom id, empty description, length, control
// characters, checkout access, source bytes, tarball, missing mode. A case breaks two checks only
// to show which one wins.
TEST(SourceManifest, ValidationReportsTheFirstFailingCheck) {
    using Mutate = std::function<void(core::SourceProviderManifest&)>;
    struct Case {
        const char* name;
        Mutate mutate;
        // nullopt means the manifest must pass both validation calls.
        std::optional<Kind> kind;  // none: passes
        std::string message;
    };
    // 7 prefix bytes plus 64 hex bytes make 71 bytes, the right length. Only the letter case is
    // wrong.
    const std::string upper = "sha256:" + std::string(64, 'A');
    // 71 bytes of lowercase hex; substr(0, 70) makes it one byte short and appending "a" makes it
    // one byte long.
    const std::string valid_hex = "sha256:" + std::string(64, 'a');
    // Makes every check after the digest check fail, so the digest case can show that the digest
    // check runs first.
    auto everything_wrong = [](core::SourceProviderManifest& m) {
        m.kind = core::SourceProviderKind::custom("Bad Id");
        m.description = "\t";
        m.coordinator_requires_checkout_access = true;
        m.transfer_policy.coordinator_receives_source_bytes_by_default = true;
        m.transfer_policy.default_full_repo_tarball = true;
        m.transfer_policy.allowed_remote_transfer.clear();
    };
    const std::vector<Case> cases = {
        {"uppercase hex beats every later check",
         [&](auto& m) {
             everything_wrong(m);
             // The digest is set after everything_wrong, so only the digest error may be reported.
             m.digest = upper;
         },
         Kind::InvalidDigest, "source provider manifest digest is not a valid sha256 digest: " + upper},
        {"70 bytes", [&](auto& m) { m.digest = valid_hex.substr(0, 70); }, Kind::InvalidDigest,
         "source provider manifest digest is not a valid sha256 digest: " + valid_hex.substr(0, 70)},
        {"72 bytes", [&](auto& m) { m.digest = valid_hex + "a"; }, Kind::InvalidDigest,
         "source provider manifest digest is not a valid sha256 digest: " + valid_hex + "a"},
        {"a stale but well-formed digest is not recomputed", [&](auto& m) { m.digest = valid_hex; }, std::nullopt, ""},
        {"custom id with a capital", [](auto& m) { m.kind = core::SourceProviderKind::custom("My.plugin"); },
         Kind::InvalidProviderId, "custom source provider id `My.plugin` is invalid"},
        {"custom id with a blank", [](auto& m) { m.kind = core::SourceProviderKind::custom("my plugin"); },
         Kind::InvalidProviderId, "custom source provider id `my plugin` is invalid"},
        {"custom id with a slash", [](auto& m) { m.kind = core::SourceProviderKind::custom("a/b"); },
         Kind::InvalidProviderId, "custom source provider id `a/b` is invalid"},
        {"empty custom id", [](auto& m) { m.kind = core::SourceProviderKind::custom(""); }, Kind::InvalidProviderId,
         "custom source provider id `` is invalid"},
        {"custom id of 65 bytes", [](auto& m) { m.kind = core::SourceProviderKind::custom(std::string(65, 'a')); },
         Kind::InvalidProviderId, "custom source provider id `" + std::string(65, 'a') + "` is invalid"},
        {"custom id of 64 allowed bytes",
         [](auto& m) { m.kind = core::SourceProviderKind::custom("a-b.c_9" + std::string(57, 'z')); }, std::nullopt,
         ""},
        {"blank and line feed description beats the control check", [](auto& m) { m.description = "  \n \n"; },
         Kind::EmptyDescription, "source provider manifest description must be non-empty"},
        {"ideographic space only", [](auto& m) { m.description = "\u3000\u3000"; }, Kind::EmptyDescription,
         "source provider manifest description must be non-empty"},
        {"empty description", [](auto& m) { m.description = ""; }, Kind::EmptyDescription,
         "source provider manifest description must be non-empty"},
        // An overlong form of a space is no character, so neither blank nor a control.
        {"overlong space only", [](auto& m) { m.description = "\xc0\xa0"; }, std::nullopt, ""},
        {"257 bytes with a control character", [](auto& m) { m.description = std::string(256, 'x') + "\t"; },
         Kind::DescriptionTooLong, "source provider manifest description is too long"},
        {"86 three-byte characters",
         [](auto& m) {
             m.description.clear();
             // 86 characters of 3 bytes each make 258 bytes. That is over the 256-byte limit, even
             // though there are only 86 characters.
             for (int i = 0; i < 86; ++i) m.description += "\u20ac";
         },
         Kind::DescriptionTooLong, "source provider manifest description is too long"},
        {"exactly 256 bytes", [](auto& m) { m.description = std::string(256, 'x'); }, std::nullopt, ""},
        {"tab between words", [](auto& m) { m.description = "two\twords"; }, Kind::DescriptionControlCharacter,
         "source provider manifest description contains control characters"},
        {"C1 control character", [](auto& m) { m.description = "a\u0085b"; }, Kind::DescriptionControlCharacter,
         "source provider manifest description contains control characters"},
        {"checkout access beats source bytes",
         [](auto& m) {
             // Both checks fail here; the checkout check must come first.
             m.coordinator_requires_checkout_access = true;
             m.transfer_policy.coordinator_receives_source_bytes_by_default = true;
         },
         Kind::CoordinatorCheckoutAccess, "source provider manifest would require coordinator checkout access"},
        {"source bytes beat the tarball",
         [](auto& m) {
             // The source bytes check must be reported before the tarball check.
             m.transfer_policy.coordinator_receives_source_bytes_by_default = true;
             m.transfer_policy.default_full_repo_tarball = true;
         },
         Kind::CoordinatorReceivesSourceBytes,
         "source provider manifest would send source bytes to the coordinator by default"},
        {"tarball beats the missing mode",
         [](auto& m) {
             // The tarball check must be reported before the empty mode set.
             m.transfer_policy.default_full_repo_tarball = true;
             m.transfer_policy.allowed_remote_transfer.clear();
         },
         Kind::DefaultFullRepoTarball, "source provider manifest would default to a full-repo tarball"},
        {"local bytes flag takes no part",
         [](auto& m) { m.transfer_policy.local_source_bytes_remain_node_local = false; }, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::SourceProviderManifest manifest =
            core::SourceProviderManifest::local_first(core::SourceProviderKind::filesystem(), kDescription);
        // The mutation runs on a fresh valid manifest, so only the changes in this case can fail.
        c.mutate(manifest);
        auto error = violation(manifest);
        // Passing cases skip the message and throw checks.
        if (!c.kind) {
            EXPECT_FALSE(error.has_value()) << error->what();
            continue;
        }
        ASSERT_TRUE(error.has_value());
        // Kind and message are both compared, because different checks can share a message.
        EXPECT_EQ(error->kind(), *c.kind);
        EXPECT_EQ(std::string(error->what()), c.message);
        // The throwing form must fail on the same check, and its error chain text must be the same
        // message.
        try {
            core::SourceProviderManifest::validate_public_mvp(manifest);
            // Reached only if validate_public_mvp returns without throwing.
            ADD_FAILURE() << "validation passed";
        } catch (const core::Error& thrown) {
            EXPECT_EQ(core::error_chain_text(thrown), c.message);
        }
    }
}

// The expected text lists the keys in alphabetical order at both levels, and the modes in set
// order. The digest comes from the manifest itself, so this test does not depend on the digest
// value.
TEST(SourceManifest, JsonForms) {
    core::SourceProviderManifest manifest =
        core::SourceProviderManifest::local_first(core::SourceProviderKind::filesystem(), "d");
    EXPECT_EQ(core::to_compact_json(manifest.to_json()),
              "{\"coordinator_requires_checkout_access\":false,\"description\":\"d\",\"digest\":\"" + manifest.digest +
                  "\",\"kind\":\"Filesystem\",\"transfer_policy\":{\"allowed_remote_transfer\":[\"RequiredContent\","
                  "\"ExplicitSnapshotChunks\"],\"coordinator_receives_source_bytes_by_default\":false,"
                  "\"default_full_repo_tarball\":false,\"local_source_bytes_remain_node_local\":true}}");
    // Built-in kinds serialise as a bare string. A custom kind becomes an object with its id under
    // "Custom".
    EXPECT_EQ(core::to_compact_json(core::SourceProviderKind::git().to_json()), "\"Git\"");
    EXPECT_EQ(core::to_compact_json(core::SourceProviderKind::custom("my.plugin").to_json()),
              "{\"Custom\":\"my.plugin\"}");
}
