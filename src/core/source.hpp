#pragma once
// How a bundle's sources are provided to the nodes that run its tasks and how they may travel:
// the provider kind, the transfer policy, and the manifest that joins them with a description
// and a digest. The public policy: the coordinator never needs checkout access, receives no
// source bytes by default, never defaults to a whole-repository tarball, and at least one
// remote transfer mode is allowed.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/digest.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace brindlemoor::core {

// Declared in canonical order: sets of modes iterate RequiredContent first.
enum class RemoteTransferMode { RequiredContent, ExplicitSnapshotChunks };

// "RequiredContent" or "ExplicitSnapshotChunks": the mode's text in JSON, digests and debug text.
std::string_view remote_transfer_mode_name(RemoteTransferMode mode);

using RemoteTransferModeSet = std::set<RemoteTransferMode>;

class SourceProviderKind {
public:
    enum class Tag { Filesystem, Git, Custom };

    static SourceProviderKind filesystem() { return SourceProviderKind(Tag::Filesystem, {}); }
    static SourceProviderKind git() { return SourceProviderKind(Tag::Git, {}); }
    static SourceProviderKind custom(std::string id) { return SourceProviderKind(Tag::Custom, std::move(id)); }

    Tag tag() const { return tag_; }
    // The carried id of a custom provider; empty for the built-in kinds.
    const std::string& custom_id() const { return id_; }

    // The text the manifest digest hashes: "filesystem", "git" or the custom id itself.
    std::string kind_text() const;

    // "Filesystem", "Git", or {"Custom": id}.
    Json to_json() const;

    bool operator==(const SourceProviderKind&) const = default;

private:
    SourceProviderKind(Tag tag, std::string id) : tag_(tag), id_(std::move(id)) {}
    Tag tag_;
    std::string id_;
};

struct SourceTransferPolicy {
    bool local_source_bytes_remain_node_local = true;
    bool coordinator_receives_source_bytes_by_default = false;
    bool default_full_repo_tarball = false;
    RemoteTransferModeSet allowed_remote_transfer{RemoteTransferMode::RequiredContent,
                                                  RemoteTransferMode::ExplicitSnapshotChunks};

    // The default policy (the same as a default-constructed one).
    static SourceTransferPolicy local_first_snapshot_chunks() { return SourceTransferPolicy{}; }

    // One line that the bundle identity hashes, e.g.
    // "SourceTransferPolicy { local_source_bytes_remain_node_local: true, ..., allowed_remote_transfer:
    // {RequiredContent, ExplicitSnapshotChunks} }".
    std::string debug_text() const;

    // Keys in byte order; the modes as an array in set order.
    Json to_json() const;

    bool operator==(const SourceTransferPolicy&) const = default;
};

// Why a manifest breaks the public policy. The message is the error's own text.
class SourceManifestError : public Error {
public:
    // In the order validation checks them.
    enum class Kind {
        InvalidDigest,
        InvalidProviderId,
        EmptyDescription,
        DescriptionTooLong,
        DescriptionControlCharacter,
        CoordinatorCheckoutAccess,
        CoordinatorReceivesSourceBytes,
        DefaultFullRepoTarball,
        MissingRemoteTransferMode,
    };

    // `carried` is the digest text for InvalidDigest, the custom id for InvalidProviderId, and
    // ignored otherwise.
    SourceManifestError(Kind kind, std::string carried = {});

    Kind kind() const { return kind_; }
    const std::string& carried() const { return carried_; }

private:
    Kind kind_;
    std::string carried_;
};

struct SourceProviderManifest {
    SourceProviderKind kind = SourceProviderKind::filesystem();
    std::string digest;  // a digest text
    std::string description;
    bool coordinator_requires_checkout_access = false;
    SourceTransferPolicy transfer_policy;

    // The manifest digest: over the kind text, the checkout flag, the three policy flags and the
    // allowed mode names in byte order. The description takes no part.
    static Digest digest_for(const SourceProviderKind& kind, bool coordinator_requires_checkout_access,
                             const SourceTransferPolicy& policy);

    // The default manifest of a provider: default policy, no checkout access, its own digest.
    static SourceProviderManifest local_first(SourceProviderKind kind, std::string_view description);

    // The first check the manifest fails, in the fixed order; none when it keeps the policy.
    static std::optional<SourceManifestError> public_mvp_violation(const SourceProviderManifest& manifest);

    // Throws the first SourceManifestError (see public_mvp_violation).
    static void validate_public_mvp(const SourceProviderManifest& manifest);

    // Keys in byte order: coordinator_requires_checkout_access, description, digest, kind,
    // transfer_policy.
    Json to_json() const;
};

}  // namespace brindlemoor::core
