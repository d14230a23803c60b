#include "cli/commands/node/credential.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/state/config.hpp"
#include "cli/state/lock.hpp"
#include "cli/host/environment.hpp"
#include "cli/host/working_directory.hpp"
#include "core/auth.hpp"
#include "core/digest.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"

namespace brindlemoor::cli::commands::node {

namespace fs = std::filesystem;

namespace {

core::Error symbolic_link_refusal(const std::string& shown) {
    return core::Error("refusing to read node credential through symbolic link " + core::quoted_part(shown));
}

core::Error not_regular_refusal(const std::string& shown) {
    return core::Error("node credential path " + core::quoted_part(shown) + " is not a regular file");
}

StoredNodeCredential parse_credential(const std::string& text) {
    const core::Json value = core::parse_json_strict(text);
    const core::JsonRecord record(value, text, "struct StoredNodeCredential");
    StoredNodeCredential credential;
    credential.kind = record.text("kind");
    credential.node = record.text("node");
    credential.private_key = record.text("private_key");
    credential.public_key = record.text("public_key");
    credential.credential_scope = record.text("credential_scope");
    return credential;
}

// The file is opened without following a link and checked on the open descriptor, so what is
// read is what was checked, whatever happens to the name meanwhile.
std::string read_credential(const fs::path& path, const std::string& shown, std::string_view node) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) throw symbolic_link_refusal(shown);
        throw core::os_error("failed to read " + core::quoted_part(shown), error);
    }
    const core::OwnedDescriptor file(fd);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        const int error = errno;
        throw core::os_error("failed to read " + core::quoted_part(shown), error);
    }
    if (!S_ISREG(info.st_mode)) throw not_regular_refusal(shown);
    // A credential is a few hundred bytes; anything near the state-file bound is not one.
    const std::size_t expected = std::min(static_cast<std::size_t>(info.st_size), core::kStateFileLimit);
    std::string text;
    try {
        text.resize(core::read_descriptor_into(file.get(), text, expected, core::kStateFileLimit));
    } catch (const core::SystemError& error) {
        throw core::os_error("failed to read " + core::quoted_part(shown), error.error_number());
    } catch (const core::FileRefusedError&) {
        throw core::os_error("failed to read " + core::quoted_part(shown), EFBIG);
    }

    const StoredNodeCredential credential =
        core::with_context("failed to parse " + core::quoted_part(shown), [&] { return parse_credential(text); });
    if (credential.node != node) {
        throw core::Error("stored node credential " + core::quoted_part(shown) + " belongs to node " + credential.node +
                          " instead of " + std::string(node));
    }
    if (core::node_ed25519_public_key_from_private_key(credential.private_key) != credential.public_key)
        throw core::Error("stored node credential " + core::quoted_part(shown) +
                          " has a public key that does not match its private key");
    return credential.private_key;
}

std::string create_credential(const fs::path& path, std::string_view node) {
    StoredNodeCredential credential;
    credential.kind = kNodeCredentialKind;
    credential.node = node;
    credential.private_key = core::generate_ed25519_private_key();
    credential.public_key = core::node_ed25519_public_key_from_private_key(credential.private_key);
    credential.credential_scope = kNodeCredentialScope;
    persist_node_credential(path, credential);
    return credential.private_key;
}

core::Error linked_directory_refusal(const fs::path& dir) {
    return core::Error("refusing to store node credential through symbolic-link directory " +
                       core::quoted_part(host::path_display_text(dir)));
}

// The credential directory and the `.brindlemoor` above it are the client's own: each is made
// and opened without following a link, so the key lands in the directory checked, whatever is
// swapped in at either name meanwhile. Their ancestors are the user's to arrange.
core::OwnedDescriptor open_credential_directory(const fs::path& dir) {
    core::OwnedDescriptor entries = [&] {
        try {
            return core::open_directory(dir, 2);
        } catch (const core::DirectoryError& e) {
            if (e.symbolic_link()) throw linked_directory_refusal(e.path());
            throw core::os_error("failed to create " + core::quoted_part(host::path_display_text(e.path())),
                                 e.error_number());
        }
    }();
    // That handle serves making entries only; securing the directory needs one that can change it.
    const int fd = ::openat(entries.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw core::Error(core::os_error_part(errno));
    return core::OwnedDescriptor(fd);
}

// The lock of `.brindlemoor`, for a credential about to be created: made and opened as the
// credential directory is (its refusal and its failure name that directory, as they always have).
state::StateLock lock_for_credential(const fs::path& working_directory, const fs::path& credential_dir) {
    core::OwnedDescriptor state_dir = [&] {
        try {
            return core::open_directory(working_directory / state::kStateDirName, 1);
        } catch (const core::DirectoryError& e) {
            if (e.symbolic_link()) throw linked_directory_refusal(e.path());
            throw core::os_error("failed to create " + core::quoted_part(host::path_display_text(credential_dir)),
                                 e.error_number());
        }
    }();
    return state::StateLock(std::move(state_dir), working_directory);
}

// The inspection of the credential path, links not followed: the key of an existing credential,
// or none when there is no file.
std::optional<std::string> existing_credential(const fs::path& path, const std::string& shown, std::string_view node) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT) return std::nullopt;
        throw core::os_error("failed to inspect " + core::quoted_part(shown), error);
    }
    if (S_ISLNK(info.st_mode)) throw symbolic_link_refusal(shown);
    if (!S_ISREG(info.st_mode)) throw not_regular_refusal(shown);
    return read_credential(path, shown, node);
}

}  // namespace

fs::path node_credential_path(const fs::path& working_directory, std::string_view node) {
    return working_directory / state::kStateDirName / kNodeCredentialDirName / (core::sha256_hex(node) + ".json");
}

std::string node_credential_file_text(const StoredNodeCredential& credential) {
    core::OrderedJson out = core::OrderedJson::object();
    out["kind"] = credential.kind;
    out["node"] = credential.node;
    out["private_key"] = credential.private_key;
    out["public_key"] = credential.public_key;
    out["credential_scope"] = credential.credential_scope;
    return core::to_pretty_json(out);
}

std::string load_or_create_node_credential(const fs::path& working_directory, std::string_view node) {
    const fs::path path = node_credential_path(working_directory, node);
    const std::string shown = host::path_display_text(path);
    if (auto key = existing_credential(path, shown, node)) return *key;
    // Created under the lock, and looked for once more there: two first attaches of one node in
    // one directory then share the key the first one stored, instead of the second failing.
    // A planted `.brindlemoor` link is refused here, where the key would be stored. Taking the
    // lock removes what a writer killed outright left of any credential, a private key in it.
    const state::StateLock lock = lock_for_credential(working_directory, path.parent_path());
    if (auto key = existing_credential(path, shown, node)) return *key;
    return create_credential(path, node);
}

void persist_node_credential(const fs::path& path, const StoredNodeCredential& credential) {
    const std::string shown = host::path_display_text(path);
    const fs::path dir = path.parent_path();
    if (dir.empty()) throw core::Error("node credential path " + core::quoted_part(shown) + " has no parent");
    const std::string dir_shown = host::path_display_text(dir);

    // Every later step goes through this handle, so the directory that was checked and
    // secured is the one the file lands in.
    const core::OwnedDescriptor directory = open_credential_directory(dir);
    if (::fchmod(directory.get(), 0700) != 0) {
        const int error = errno;
        throw core::os_error("failed to secure " + core::quoted_part(dir_shown), error);
    }

    std::optional<core::AtomicFile> file;
    core::with_os_error("failed to create temporary credential in " + core::quoted_part(dir_shown), [&] {
        // Without a name until published where the file system allows: no kill leaves the key behind.
        file.emplace(directory.get(), path.filename().native(), 0600, core::Temporary::Unnamed);
    });
    // A restrictive umask may have left the file stricter than its owner can read.
    try {
        file->set_mode(0600);
    } catch (const core::SystemError& e) {
        throw core::Error(core::os_error_part(e.error_number()));
    }
    const std::string temporary_shown = host::path_display_text(dir / file->temporary_file_name());
    try {
        file->write(node_credential_file_text(credential));
    } catch (const core::SystemError& e) {
        throw core::Error(core::os_error_part(e.error_number()) + " at path \"" + core::quoted_part(temporary_shown) +
                          "\"");
    }
    if (::fsync(file->descriptor()) != 0) throw core::Error(core::os_error_part(errno));
    try {
        file->publish(core::Publish::NoReplace);
    } catch (const core::SystemError& e) {
        throw core::Error("refusing to overwrite node credential " + core::quoted_part(shown) + ": " +
                          core::os_error_part(e.error_number()));
    }
}

std::string node_private_key(std::string_view node) {
    if (auto key = host::unicode_environment_variable(host::kNodePrivateKeyVariable)) return *key;
    return load_or_create_node_credential(host::working_directory(), node);
}

std::optional<std::string> existing_node_private_key(std::string_view node) {
    if (auto key = host::unicode_environment_variable(host::kNodePrivateKeyVariable)) return *key;
    const fs::path path = node_credential_path(host::working_directory(), node);
    return existing_credential(path, host::path_display_text(path), node);
}

}  // namespace brindlemoor::cli::commands::node
