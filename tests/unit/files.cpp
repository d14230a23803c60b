// Whole-file reads of what a project tree or the state directory holds: regular files within
// a size bound are read, links to them followed; FIFOs, devices, directories and oversized
// files are refused without blocking and without reading on.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/files.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
namespace fs = std::filesystem;

namespace {

// "bytes:<content>", or the failure's type and message.
std::string outcome(const fs::path& path, std::size_t limit) {
    try {
        return "bytes:" + core::read_file(path, limit);
    } catch (const core::SystemError& e) {
        return std::string("system: ") + e.what();
    } catch (const core::FileRefusedError& e) {
        return std::string("refused: ") + e.what();
    }
}

void sparse_file(const fs::path& path, std::size_t size) {
    testkit::write_file(path, "");
    fs::resize_file(path, size);
}

}  // namespace

TEST(FileReads, RegularFilesWithinTheirBoundAndEverythingElseRefused) {
    testkit::TempDir dir;
    testkit::write_file(dir / "ten", "0123456789");
    fs::create_symlink(dir / "ten", dir / "link-to-ten");
    fs::create_symlink(dir / "absent", dir / "dangling");
    fs::create_directories(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink("/dev/null", dir / "null");
    sparse_file(dir / "state-sized", core::kStateFileLimit);
    sparse_file(dir / "past-state", core::kStateFileLimit + 1);
    sparse_file(dir / "past-recipe", core::kRecipeFileLimit + 1);

    struct Case {
        fs::path path;
        std::size_t limit;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {dir / "ten", 10, "bytes:0123456789"},
        {dir / "link-to-ten", 10, "bytes:0123456789"},
        {dir / "ten", core::kNoFileLimit, "bytes:0123456789"},
        {dir / "ten", 9, "refused: file is larger than 9 bytes"},
        {dir / "past-state", core::kStateFileLimit, "refused: file is larger than 1048576 bytes"},
        {dir / "past-recipe", core::kRecipeFileLimit, "refused: file is larger than 16777216 bytes"},
        // A file that tells no size (as /proc files do) is cut off as it is read.
        {"/proc/self/status", 16, "refused: file is larger than 16 bytes"},
        {dir / "fifo", core::kStateFileLimit, "refused: not a regular file"},
        {dir / "link-to-fifo", core::kStateFileLimit, "refused: not a regular file"},
        {dir / "zero", core::kRecipeFileLimit, "refused: not a regular file"},
        {dir / "null", core::kStateFileLimit, "refused: not a regular file"},
        {dir / "folder", core::kStateFileLimit, "system: Is a directory"},
        {dir / "absent", core::kStateFileLimit, "system: No such file or directory"},
        {dir / "dangling", core::kStateFileLimit, "system: No such file or directory"},
    };
    testkit::Deadline deadline(20);
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(c.path, c.limit), c.expected) << c.path << " within " << c.limit;
    }
    EXPECT_EQ(core::read_file(dir / "state-sized", core::kStateFileLimit).size(), core::kStateFileLimit);
}
