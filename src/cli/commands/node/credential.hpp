#pragma once
// The node's own Ed25519 identity, apart from the user's CLI session: the private key comes
// from BRINDLEMOOR_NODE_PRIVATE_KEY, else from one credential file per node id under
// `.brindlemoor/nodes`, created on first use and only read afterwards. The file holds the
// private key: it is created owner-only, published without ever replacing a file, never read
// through a symbolic link, never stored through a `.brindlemoor` or `nodes` directory that is
// one, and no failure message quotes its content.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/state/config.hpp"

namespace brindlemoor::cli::commands::node {

using state::kNodeCredentialDirName;
inline constexpr std::string_view kNodeCredentialKind = "brindlemoor_node_credential";
inline constexpr std::string_view kNodeCredentialScope = "local_project_node_identity";

// The file's content; fields in file order.
struct StoredNodeCredential {
    std::string kind;
    std::string node;
    std::string private_key;
    std::string public_key;
    std::string credential_scope;
};

// <directory>/.brindlemoor/nodes/<sha-256 hex of the node id>.json; the id is not checked.
std::filesystem::path node_credential_path(const std::filesystem::path& working_directory, std::string_view node);

// Two-space indented, fields in order, no trailing newline.
std::string node_credential_file_text(const StoredNodeCredential& credential);

// Reads and checks an existing credential file, or creates one with a new key; returns the
// private key text. Failures name the path, never the file's content.
std::string load_or_create_node_credential(const std::filesystem::path& working_directory, std::string_view node);

// Stores a new credential at `path`: its directory created and set to 0700 (never through a
// symbolic link), the file 0600 from the start, flushed, and published only where no file is.
// The command calls it with the lock of `.brindlemoor` held, as every writer of the state files.
void persist_node_credential(const std::filesystem::path& path, const StoredNodeCredential& credential);

// BRINDLEMOOR_NODE_PRIVATE_KEY when set to valid UTF-8 (as it stands); otherwise the stored
// credential of the working directory, created when absent.
std::string node_private_key(std::string_view node);

// The key `node_private_key` would return without creating one: none when the variable is unset
// and nothing is stored.
std::optional<std::string> existing_node_private_key(std::string_view node);

}  // namespace brindlemoor::cli::commands::node
