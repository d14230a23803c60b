/*
 * Builds and checks source provider manifests. The provider kind and transfer policy are turned
 * into debug text, JSON and the parts of a digest, and the manifest's own digest is computed from
 * those same parts. public_mvp_violation runs a fixed list of checks and returns the first one
 * that fails as a SourceManifestError, whose message is built from its kind. The description
 * checks walk the text with the UTF-8 decoder and character classes from core/text.
 */
#include "core/source.hpp"

#include <algorithm>
#include <vector>

#include "core/text.hpp"

namespace brindlemoor::core {

namespace {

// A malformed sequence counts as one character that is neither white space nor a control
// character.
bool all_white_space(std::string_view text) {
    // decode_utf8 always reports a length of at least one, so the loop always moves forward; empty
    // text returns true, which makes an empty description count as blank.
    for (size_t i = 0; i < text.size();) {
        const Utf8Char c = decode_utf8(text, i);
        if (!c.valid || !is_unicode_space(c.code_point)) return false;
        i += c.length;
    }
    return true;
}

// Only a correctly decoded control character counts, and an invalid sequence is skipped over; a
// tab (U+0009) or U+0085 in a description therefore fails the check.
bool has_control(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const Utf8Char c = decode_utf8(text, i);
        if (c.valid && is_control_character(c.code_point)) return true;
        i += c.length;
    }
    return false;
}

// From 1 to 64 bytes of lowercase ASCII letters, digits, '-', '.' and '_': "my-provider.v2"
// passes, while "My-Provider" fails on its capitals.
bool valid_custom_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    });
}

// The fixed text of a flag in the debug line and in the digest parts, so the same policy always
// hashes to the same bytes.
const char* flag(bool value) { return value ? "true" : "false"; }

// Only InvalidDigest and InvalidProviderId put the carried text into the message; every other kind
// has a fixed sentence.
std::string manifest_error_message(SourceManifestError::Kind kind, const std::string& carried) {
    using Kind = SourceManifestError::Kind;
    switch (kind) {
        case Kind::InvalidDigest: return "source provider manifest digest is not a valid sha256 digest: " + carried;
        case Kind::InvalidProviderId: return "custom source provider id `" + carried + "` is invalid";
        case Kind::EmptyDescription: return "source provider manifest description must be non-empty";
        case Kind::DescriptionTooLong: return "source provider manifest description is too long";
        case Kind::DescriptionControlCharacter:
            return "source provider manifest description contains control characters";
        case Kind::CoordinatorCheckoutAccess:
            return "source provider manifest would require coordinator checkout access";
        case Kind::CoordinatorReceivesSourceBytes:
            return "source provider manifest would send source bytes to the coordinator by default";
        case Kind::DefaultFullRepoTarball: return "source provider manifest would default to a full-repo tarball";
        case Kind::MissingRemoteTransferMode: return "source provider manifest has no allowed remote transfer mode";
    }
    // Reached only for a value outside the listed enumerators, which falls out of the switch.
    return "source provider manifest is invalid";
}

}  // namespace

std::string_view remote_transfer_mode_name(RemoteTransferMode mode) {
    switch (mode) {
        case RemoteTransferMode::RequiredContent: return "RequiredContent";
        case RemoteTransferMode::ExplicitSnapshotChunks: return "ExplicitSnapshotChunks";
    }
    // A value outside the two enumerators falls back to the first mode's name.
    return "RequiredContent";
}

// A custom id is returned exactly as stored, with no prefix or quoting.
std::string SourceProviderKind::kind_text() const {
    switch (tag_) {
        case Tag::Filesystem: return "filesystem";
        case Tag::Git: return "git";
        case Tag::Custom: return id_;
    }
    return id_;
}

// The built-in kinds become plain strings; a Custom kind breaks out of the switch into the
// single-key object built below.
Json SourceProviderKind::to_json() const {
    switch (tag_) {
        case Tag::Filesystem: return "Filesystem";
        case Tag::Git: return "Git";
        case Tag::Custom: break;
    }
    Json object = Json::object();
    object["Custom"] = id_;
    return object;
}

// The modes are listed in set order, which is the enum's order, with a comma only between entries;
// an empty set gives "{}".
std::string SourceTransferPolicy::debug_text() const {
    std::string text = "SourceTransferPolicy { local_source_bytes_remain_node_local: ";
    text += flag(local_source_bytes_remain_node_local);
    text += ", coordinator_receives_source_bytes_by_default: ";
    text += flag(coordinator_receives_source_bytes_by_default);
    text += ", default_full_repo_tarball: ";
    text += flag(default_full_repo_tarball);
    text += ", allowed_remote_transfer: {";
    bool first = true;
    for (RemoteTransferMode mode : allowed_remote_transfer) {
        if (!first) text += ", ";
        first = false;
        text += remote_transfer_mode_name(mode);
    }
    text += "} }";
    return text;
}

Json SourceTransferPolicy::to_json() const {
    Json modes = Json::array();
    for (RemoteTransferMode mode : allowed_remote_transfer)
        modes.push_back(std::string(remote_transfer_mode_name(mode)));
    Json object = Json::object();
    object["local_source_bytes_remain_node_local"] = local_source_bytes_remain_node_local;
    object["coordinator_receives_source_bytes_by_default"] = coordinator_receives_source_bytes_by_default;
    object["default_full_repo_tarball"] = default_full_repo_tarball;
    object["allowed_remote_transfer"] = std::move(modes);
    return object;
}

SourceManifestError::SourceManifestError(Kind kind, std::string carried)
    : Error(manifest_error_message(kind, carried)), kind_(kind), carried_(std::move(carried)) {}

Digest SourceProviderManifest::digest_for(const SourceProviderKind& kind, bool coordinator_requires_checkout_access,
                                          const SourceTransferPolicy& policy) {
    // Both the leading tag and the order of these parts are part of the hashed input, so
    // reordering them changes every digest.
    std::vector<std::string> parts{
        "source-provider-manifest:v2",
        kind.kind_text(),
        flag(coordinator_requires_checkout_access),
        flag(policy.local_source_bytes_remain_node_local),
        flag(policy.coordinator_receives_source_bytes_by_default),
        flag(policy.default_full_repo_tarball),
    };
    // The names in byte order, which is not the set's own order.
    std::vector<std::string> modes;
    for (RemoteTransferMode mode : policy.allowed_remote_transfer) modes.emplace_back(remote_transfer_mode_name(mode));
    std::sort(modes.begin(), modes.end());
    parts.insert(parts.end(), modes.begin(), modes.end());
    return Digest::from_parts(parts);
}

// digest_for reads kind and policy, so it has to run before both are moved into the manifest
// below.
SourceProviderManifest SourceProviderManifest::local_first(SourceProviderKind kind, std::string_view description) {
    SourceProviderManifest manifest;
    SourceTransferPolicy policy = SourceTransferPolicy::local_first_snapshot_chunks();
    manifest.digest = digest_for(kind, false, policy).text();
    manifest.kind = std::move(kind);
    manifest.description = std::string(description);
    manifest.coordinator_requires_checkout_access = false;
    manifest.transfer_policy = std::move(policy);
    return manifest;
}

// The checks run in the order of the Kind enumerators and stop at the first failure: a manifest
// with a bad digest and an empty description reports only InvalidDigest.
std::optional<SourceManifestError> SourceProviderManifest::public_mvp_violation(
    const SourceProviderManifest& manifest) {
    using Kind = SourceManifestError::Kind;
    if (!Digest::is_valid_sha256(manifest.digest)) return SourceManifestError(Kind::InvalidDigest, manifest.digest);
    // The id is checked only for Custom kinds; the built-in kinds carry an empty id.
    if (manifest.kind.tag() == SourceProviderKind::Tag::Custom && !valid_custom_id(manifest.kind.custom_id()))
        return SourceManifestError(Kind::InvalidProviderId, manifest.kind.custom_id());
    // An empty description, or one made only of Unicode white space such as U+00A0, fails here.
    if (all_white_space(manifest.description)) return SourceManifestError(Kind::EmptyDescription);
    // The limit counts bytes rather than characters: 100 three-byte characters make 300 bytes and
    // fail.
    if (manifest.description.size() > 256) return SourceManifestError(Kind::DescriptionTooLong);
    if (has_control(manifest.description)) return SourceManifestError(Kind::DescriptionControlCharacter);
    if (manifest.coordinator_requires_checkout_access) return SourceManifestError(Kind::CoordinatorCheckoutAccess);
    const SourceTransferPolicy& policy = manifest.transfer_policy;
    if (policy.coordinator_receives_source_bytes_by_default)
        return SourceManifestError(Kind::CoordinatorReceivesSourceBytes);
    if (policy.default_full_repo_tarball) return SourceManifestError(Kind::DefaultFullRepoTarball);
    // The default policy allows both modes, so this fails only when a caller has emptied the set.
    if (policy.allowed_remote_transfer.empty()) return SourceManifestError(Kind::MissingRemoteTransferMode);
    return std::nullopt;
}

void SourceProviderManifest::validate_public_mvp(const SourceProviderManifest& manifest) {
    // The returned error is copied out of the optional and thrown.
    if (auto violation = public_mvp_violation(manifest)) throw *violation;
}

Json SourceProviderManifest::to_json() const {
    Json object = Json::object();
    object["kind"] = kind.to_json();
    object["digest"] = digest;
    object["description"] = description;
    object["coordinator_requires_checkout_access"] = coordinator_requires_checkout_access;
    object["transfer_policy"] = transfer_policy.to_json();
    return object;
}

}  // namespace brindlemoor::core
