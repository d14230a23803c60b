// The stored node credential: created once per node id and directory, owner-only, published
// without replacing anything, read only from a regular file it names, and never quoted.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/commands/node/credential.hpp"
#include "core/auth.hpp"
#include "core/digest.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
namespace fs = std::filesystem;

namespace {

// A matching key pair: loading a file that holds both succeeds, so editing either one trips the
// match check.
const std::string kPrivateKey = "ed25519:nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
const std::string kPublicKey = "ed25519:11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

// Renders a credential file through the same writer the store uses, with the kind and scope a
// fresh store writes; tests pass other node ids or keys to plant files that must be refused.
std::string credential_text(const std::string& node, const std::string& private_key = kPrivateKey,
                            const std::string& public_key = kPublicKey) {
    return cli::commands::node::node_credential_file_text(
        {"brindlemoor_node_credential", node, private_key, public_key, "local_project_node_identity"});
}

// Bytes and modification time of a file, compared before and after a load to show the second call
// only reads.
struct StatSnapshot {
    std::string bytes;
    timespec modified{};
};

StatSnapshot snapshot(const fs::path& path) {
    // st_mtim keeps nanoseconds, so even a rewrite within the same second would show up.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return {testkit::read_file(path), info.st_mtim};
}

}  // namespace

TEST(NodeCredential, CreatedOnceOwnerOnlyThenOnlyRead) {
    testkit::TempDir dir;
    const std::string key = cli::commands::node::load_or_create_node_credential(dir.path(), "node-a");
    const fs::path path = cli::commands::node::node_credential_path(dir.path(), "node-a");
    // The file name is the SHA-256 hex of the node id, so any id maps to a fixed-length name
    // inside .brindlemoor/nodes.
    EXPECT_EQ(path, dir / ".brindlemoor/nodes" / (core::sha256_hex("node-a") + ".json"));

    EXPECT_EQ(testkit::file_mode(path.parent_path()), 0700u);
    EXPECT_EQ(testkit::file_mode(path), 0600u);
    // Exactly one entry means whatever temporary file was used to publish the credential is gone.
    EXPECT_EQ(testkit::directory_entries(path.parent_path()), std::vector<std::string>{path.filename().string()})
        << "no temporary file remains";
    const std::string public_key = core::node_ed25519_public_key_from_private_key(key);
    // The exact text: two-space indentation, members in a fixed order, the public key derived from
    // the returned private key, and no trailing newline.
    EXPECT_EQ(testkit::read_file(path),
              "{\n  \"kind\": \"brindlemoor_node_credential\",\n  \"node\": \"node-a\",\n"
              "  \"private_key\": \"" +
                  key + "\",\n  \"public_key\": \"" + public_key +
                  "\",\n  \"credential_scope\": \"local_project_node_identity\"\n}");

    // A second load must return the same key without rewriting: the bytes and both parts of the
    // modification time stay equal.
    const StatSnapshot before = snapshot(path);
    EXPECT_EQ(cli::commands::node::load_or_create_node_credential(dir.path(), "node-a"), key);
    const StatSnapshot after = snapshot(path);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);

    // Another node id: its own file and key; a loosened directory is tightened again.
    fs::permissions(path.parent_path(), fs::perms(0755));
    // A different node id gets its own file and a new key, and creating it sets the directory back
    // to 0700 after it was loosened to 0755.
    const std::string other = cli::commands::node::load_or_create_node_credential(dir.path(), "node-b");
    EXPECT_NE(other, key);
    EXPECT_EQ(testkit::directory_entries(path.parent_path()).size(), 2u);
    EXPECT_EQ(testkit::file_mode(path.parent_path()), 0700u);
    EXPECT_EQ(cli::commands::node::load_or_create_node_credential(dir.path(), "node-a"), key);
}

TEST(NodeCredential, RefusesWhatItCannotTrustAndNeverQuotesTheFile) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& path, const testkit::TempDir& dir)> plant;
        std::string expected;  // {path} stands for the credential path
        // When true, only the start of the error chain is compared, for parser messages whose
        // detail is not pinned here.
        bool prefix_only = false;
    };
    // Returns a planting step that writes the given text as the credential file.
    auto write = [](std::string text) {
        return [text](const fs::path& path, const testkit::TempDir&) { testkit::write_file(path, text); };
    };
    const std::vector<Case> cases = {
        {"link to a valid credential",
         [](const fs::path& path, const testkit::TempDir& dir) {
             testkit::write_file(dir / "elsewhere.json", credential_text("node-a"));
             fs::create_directories(path.parent_path());
             fs::create_symlink(dir / "elsewhere.json", path);
         },
         "refusing to read node credential through symbolic link {path}"},
        {"dangling link",
         [](const fs::path& path, const testkit::TempDir& dir) {
             fs::create_directories(path.parent_path());
             fs::create_symlink(dir / "missing.json", path);
         },
         "refusing to read node credential through symbolic link {path}"},
        {"directory", [](const fs::path& path, const testkit::TempDir&) { fs::create_directories(path); },
         "node credential path {path} is not a regular file"},
        {"named pipe",
         [](const fs::path& path, const testkit::TempDir&) {
             fs::create_directories(path.parent_path());
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         },
         "node credential path {path} is not a regular file"},
        {"another node's", write(credential_text("node-b")),
         "stored node credential {path} belongs to node node-b instead of node-a"},
        {"edited public key",
         write(credential_text("node-a", kPrivateKey, "ed25519:O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOsBIoYtZ2ik=")),
         "stored node credential {path} has a public key that does not match its private key"},
        {"private key not key text", write(credential_text("node-a", "hunter2-not-a-key")),
         "node private key must use ed25519:<base64> encoding"},
        {"private key of 31 bytes",
         write(credential_text("node-a", "ed25519:nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyufw==")),
         "node private key must be 32 bytes"},
        {"member missing",
         write("{\n  \"kind\": \"k\",\n  \"node\": \"node-a\",\n  \"private_key\": \"" + kPrivateKey +
               "\",\n  \"public_key\": \"" + kPublicKey + "\"\n}"),
         "failed to parse {path}: missing field `credential_scope` at line 6, column 1"},
        {"member of another type",
         write("{\"kind\": \"k\", \"node\": 7, \"private_key\": \"" + kPrivateKey + "\", \"public_key\": \"" +
               kPublicKey + "\", \"credential_scope\": \"s\"}"),
         "failed to parse {path}: invalid type for field `node`: expected a string at line 1, column 23"},
        {"not an object", write("[\"" + kPrivateKey + "\"]"),
         "failed to parse {path}: invalid type: expected struct StoredNodeCredential at line 1, column 1"},
        {"member given twice",
         write(credential_text("node-a").substr(0, credential_text("node-a").size() - 2) + ",\n  \"private_key\": \"" +
               kPrivateKey + "\"\n}"),
         "failed to parse {path}: ", true},
        {"not JSON", write("private_key=" + kPrivateKey), "failed to parse {path}: ", true},
        {"far too large", write(std::string(2 << 20, ' ') + credential_text("node-a")),
         "failed to read {path}: File too large (os error 27)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        const fs::path path = cli::commands::node::node_credential_path(dir.path(), "node-a");
        c.plant(path, dir);
        std::string before;
        // symlink_status does not follow links, so only a regular file planted at the path is
        // saved for the unchanged-content check below.
        if (fs::is_regular_file(fs::symlink_status(path))) before = testkit::read_file(path);

        const std::string chain =
            testkit::failure_chain([&] { cli::commands::node::load_or_create_node_credential(dir.path(), "node-a"); });
        std::string expected = c.expected;
        // Replaces the first {path} placeholder, six characters long, with the real path.
        if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path.string());
        if (c.prefix_only) {
            EXPECT_EQ(chain.rfind(expected, 0), 0u) << chain;
        } else {
            EXPECT_EQ(chain, expected);
        }
        // substr(8) drops the eight-character ed25519: prefix, so the search is for the key's
        // base64 body anywhere in the messages.
        EXPECT_EQ(chain.find(kPrivateKey.substr(8)), std::string::npos) << "the key is never quoted";
        // The non-key private key text planted above must not be echoed either.
        EXPECT_EQ(chain.find("hunter2"), std::string::npos);
        if (!before.empty()) {
            EXPECT_EQ(testkit::read_file(path), before) << "a refused file is left as it is";
        }
    }
}

TEST(NodeCredential, ToleratesWhatItDoesNotCompare) {
    // Unknown members, another kind and another scope are accepted: only the node and the key pair
    // are checked.
    testkit::TempDir dir;
    const fs::path path = cli::commands::node::node_credential_path(dir.path(), "node-a");
    testkit::write_file(
        path, "{\"kind\": \"something else\", \"note\": [1, {}], \"node\": \"node-a\", \"private_key\": \"" +
                  kPrivateKey + "\", \"public_key\": \"" + kPublicKey + "\", \"credential_scope\": \"other\"}");
    EXPECT_EQ(cli::commands::node::load_or_create_node_credential(dir.path(), "node-a"), kPrivateKey);
}

TEST(NodeCredential, StoresOnlyThroughARealDirectoryAndNeverReplaces) {
    {
        SCOPED_TRACE("nodes is a link to a directory");
        testkit::TempDir dir;
        fs::create_directories(dir / "target");
        fs::permissions(dir / "target", fs::perms(0755));
        fs::create_directories(dir / ".brindlemoor");
        // The nodes directory is a link to a real directory of mode 0755; storing through it is
        // refused, nothing is written there and its mode is left as it was.
        fs::create_directory_symlink(dir / "target", dir / ".brindlemoor/nodes");
        EXPECT_EQ(
            testkit::failure_chain([&] { cli::commands::node::load_or_create_node_credential(dir.path(), "node-a"); }),
            "refusing to store node credential through symbolic-link directory " +
                (dir / ".brindlemoor/nodes").string());
        EXPECT_TRUE(fs::is_empty(dir / "target"));
        EXPECT_EQ(testkit::file_mode(dir / "target"), 0755u) << "the link's target is not re-moded";
    }
    {
        SCOPED_TRACE("the state directory is a file");
        testkit::TempDir dir;
        // With .brindlemoor a plain file, inspecting the credential path fails; only the prefix is
        // pinned since the OS error text follows it.
        testkit::write_file(dir / ".brindlemoor", "");
        const std::string chain =
            testkit::failure_chain([&] { cli::commands::node::load_or_create_node_credential(dir.path(), "node-a"); });
        EXPECT_EQ(chain.rfind("failed to inspect " +
                                  cli::commands::node::node_credential_path(dir.path(), "node-a").string() + ": ",
                              0),
                  0u)
            << chain;
    }
    {
        SCOPED_TRACE("a file appeared before the move");
        testkit::TempDir dir;
        const fs::path path = cli::commands::node::node_credential_path(dir.path(), "node-a");
        // A file already at the final path when persist runs is not replaced: the call fails with
        // the file-exists error, the content stays, and no temporary file is left behind.
        testkit::write_file(path, "theirs");
        const std::string chain = testkit::failure_chain([&] {
            cli::commands::node::persist_node_credential(path, {"brindlemoor_node_credential", "node-a", kPrivateKey,
                                                                kPublicKey, "local_project_node_identity"});
        });
        EXPECT_EQ(chain, "refusing to overwrite node credential " + path.string() + ": File exists (os error 17)");
        EXPECT_EQ(testkit::read_file(path), "theirs");
        EXPECT_EQ(testkit::directory_entries(path.parent_path()), std::vector<std::string>{path.filename().string()});
    }
    {
        SCOPED_TRACE("a dangling link counts as present");
        testkit::TempDir dir;
        const fs::path path = cli::commands::node::node_credential_path(dir.path(), "node-a");
        fs::create_directories(path.parent_path());
        // A link to a missing target also blocks the store, and the target is not created through
        // the link.
        fs::create_symlink(dir / "nowhere", path);
        const std::string chain = testkit::failure_chain([&] {
            cli::commands::node::persist_node_credential(path, {"brindlemoor_node_credential", "node-a", kPrivateKey,
                                                                kPublicKey, "local_project_node_identity"});
        });
        EXPECT_EQ(chain, "refusing to overwrite node credential " + path.string() + ": File exists (os error 17)");
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
    }
    {
        SCOPED_TRACE("a path without a directory");
        // A bare file name has no parent directory, so even an empty credential is refused for the
        // path alone.
        EXPECT_EQ(testkit::failure_chain([] { cli::commands::node::persist_node_credential("x.json", {}); }),
                  "node credential path x.json has no parent");
    }
    {
        SCOPED_TRACE("a restrictive umask still leaves the owner able to read");
        testkit::TempDir dir;
        fs::create_directories(dir / ".brindlemoor/nodes");
        // Umask 0277 removes owner write and all group and other bits, yet the file still ends up
        // 0600 and can be read back.
        testkit::UmaskGuard mask(0277);
        const std::string key = cli::commands::node::load_or_create_node_credential(dir.path(), "node-a");
        EXPECT_EQ(testkit::file_mode(cli::commands::node::node_credential_path(dir.path(), "node-a")), 0600u);
        EXPECT_EQ(cli::commands::node::load_or_create_node_credential(dir.path(), "node-a"), key);
    }
}

// `.brindlemoor` swapped with a link (atomically, by exchanging it with a real directory) while
// credentials are stored again and again: every store either lands in the real directory or is
// refused, and no key ever lands behind the link.
TEST(NodeCredential, ALinkSwappedInMeanwhileNeverGetsTheKey) {
    testkit::TempDir dir;
    testkit::TempDir served;  // where the link points
    // state holds a real nodes directory; spare is a link to served, which has a nodes directory
    // too, so a store that followed the link would succeed there.
    const fs::path state = dir / ".brindlemoor";
    const fs::path spare = dir / "spare";
    fs::create_directories(state / "nodes");
    fs::create_directories(served / "nodes");
    fs::create_directory_symlink(served.path(), spare);
    std::atomic<bool> stop{false};
    // RENAME_EXCHANGE swaps the two names atomically, so .brindlemoor keeps flipping between the
    // real directory and the link while stores run.
    std::thread swapper([&] {
        while (!stop) ::renameat2(AT_FDCWD, state.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
    });
    const std::string refused = "refusing to store node credential through symbolic-link directory " + state.string();
    std::size_t stored = 0;
    std::size_t refusals = 0;
    // Stops after 20000 stores, after 20 seconds, or once both outcomes were seen at least 100
    // times.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 20000 && (stored < 100 || refusals < 100) && std::chrono::steady_clock::now() < deadline; ++i) {
        // A new node id each round keeps stores from meeting an existing file, so the only
        // expected failure is the link refusal.
        const std::string node = "node-" + std::to_string(i);
        const std::string chain = testkit::failure_chain([&] {
            cli::commands::node::persist_node_credential(
                cli::commands::node::node_credential_path(dir.path(), node),
                {"brindlemoor_node_credential", node, kPrivateKey, kPublicKey, "local_project_node_identity"});
        });
        // failure_chain gives this text when the call did not fail.
        if (chain == "<no error>") {
            ++stored;
        } else {
            EXPECT_EQ(chain, refused);
            ++refusals;
        }
    }
    stop = true;
    swapper.join();
    // No key may have landed behind the link, whichever way each store went.
    EXPECT_EQ(testkit::directory_entries(served / "nodes"), std::vector<std::string>{});
    // Both outcomes must have happened often enough for the race to have been exercised on each
    // side.
    EXPECT_GE(stored, 100u);
    EXPECT_GE(refusals, 100u);
}
