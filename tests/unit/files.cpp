// The atomic file writer's never-replacing publication and the parts of a destination path.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "core/error.hpp"
#include "core/files.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
namespace fs = std::filesystem;

// Each pair maps a path text to the parent taken from the text alone; trailing and doubled slashes
// are dropped first, so "a//b//" gives "a", and the root gives an empty parent.
TEST(Files, LexicalParentReadsOnlyTheText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a/b", "a"},     {"a/b/", "a"}, {"a//b//", "a"}, {"a/b/c.bin", "a/b"},
        {"file", ""},     {"file/", ""}, {"/file", "/"},  {"/", ""},
        {"./file", "."},  {"../x", ".."},
    };
    for (const auto& [path, parent] : cases) EXPECT_EQ(core::lexical_parent(path).native(), parent) << path;
}

TEST(Files, NeverReplacingPublicationLeavesWhatIsThere) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> plant;  // what stands at the destination first
    };
    const std::vector<Case> cases = {
        {"a file", [](const fs::path& p) { testkit::write_file(p, "keep"); }},
        {"a dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }},
        {"a directory", [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        const fs::path destination = dir / "out.bin";
        c.plant(destination);
        // symlink_status does not follow links, so the dangling link is compared as a link rather
        // than as a missing file.
        const auto before = fs::symlink_status(destination).type();
        core::AtomicFile file(destination, 0600, ".brindlemoor-download-");
        file.write("new bytes");
        // failure_chain yields "<no error>" only when the call throws nothing, so this expects
        // publish to refuse the taken name.
        EXPECT_NE(testkit::failure_chain([&] { file.publish(core::Publish::NoReplace); }), "<no error>");
        EXPECT_EQ(fs::symlink_status(destination).type(), before);
        // Only a planted regular file has contents to compare; the link and the directory are
        // checked by type alone.
        if (before == fs::file_type::regular) {
            EXPECT_EQ(testkit::read_file(destination), "keep");
        }
        EXPECT_FALSE(fs::exists(file.temporary_path())) << "the refused file must not stay";
    }
}

TEST(Files, PrefixedTemporaryFileIsPrivateAndPublishedWhole) {
    testkit::TempDir dir;
    const fs::path destination = dir / "out.bin";
    // With the umask cleared, the 0600 checked later comes from the mode given to AtomicFile, not
    // from the process mask.
    const mode_t previous = ::umask(0);
    core::AtomicFile file(destination, 0600, ".brindlemoor-download-");
    ::umask(previous);
    const std::string name = file.temporary_path().filename().string();
    // The name is the prefix followed by exactly six more characters, each checked below to be
    // alphanumeric.
    ASSERT_EQ(name.size(), std::string(".brindlemoor-download-").size() + 6);
    EXPECT_EQ(name.rfind(".brindlemoor-download-", 0), 0u);
    for (char c : name.substr(name.size() - 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    EXPECT_EQ(file.temporary_path().parent_path(), dir.path());
    file.write("abc");
    // Bytes written after sync must still reach the published file, so the content is expected as
    // abcdef.
    file.sync();
    file.write("def");
    file.publish(core::Publish::NoReplace);
    EXPECT_EQ(testkit::read_file(destination), "abcdef");
    struct stat info {};
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Only the destination remains, so the temporary name is gone after publication.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Files, ATrailingSlashIsNeverPublishedAsAFile) {
    testkit::TempDir dir;
    fs::create_directory(dir / "a");
    // The appended slash makes the name denote a directory, which publish must refuse to fill with
    // a file.
    const fs::path destination = (dir / "a" / "b").string() + "/";
    {
        core::AtomicFile file(destination, 0600, ".brindlemoor-download-");
        // The temporary file stands in the lexical parent, beside the name.
        EXPECT_EQ(file.temporary_path().parent_path(), dir / "a");
        file.write("x");
        EXPECT_NE(testkit::failure_chain([&] { file.publish(core::Publish::NoReplace); }), "<no error>");
    }
    // Leaving the block destroys the unpublished AtomicFile, and the empty directory shows its
    // temporary file was removed.
    EXPECT_TRUE(fs::is_empty(dir / "a"));
}
