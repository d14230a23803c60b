// Whole-file reads of what a project tree or the state directory holds (regular files within
// a size bound are read, links to them followed; FIFOs, devices, directories and oversized
// files are refused without blocking and without reading on), and the atomic file writer: its
// publication, its named temporary file and the parts of a destination path.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/files.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
namespace fs = std::filesystem;

namespace {

// "bytes:<content>", or the failure's type and message.
std::string outcome(const fs::path& path, std::size_t limit) {
    // Maps SystemError and FileRefusedError to prefixed strings, so one table can mix successful
    // reads with both kinds of failure. Any other exception escapes and fails the test.
    try {
        return "bytes:" + core::read_file(path, limit);
    } catch (const core::SystemError& e) {
        return std::string("system: ") + e.what();
    } catch (const core::FileRefusedError& e) {
        return std::string("refused: ") + e.what();
    }
}

// Grows an empty file to size with resize_file, so files at and past the large bounds need not be
// written byte by byte.
void sparse_file(const fs::path& path, std::size_t size) {
    testkit::write_file(path, "");
    fs::resize_file(path, size);
}

// Sorted, so comparisons do not depend on directory iteration order. Hidden names such as leftover
// temporaries are included.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Returns 0 when f does not throw SystemError, so callers can assert either success or a specific
// errno. Other exception types propagate.
int error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const core::SystemError& e) {
        return e.error_number();
    }
    return 0;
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
    // state-sized sits exactly at kStateFileLimit; the other two are one byte past their bound.
    sparse_file(dir / "state-sized", core::kStateFileLimit);
    sparse_file(dir / "past-state", core::kStateFileLimit + 1);
    sparse_file(dir / "past-recipe", core::kRecipeFileLimit + 1);

    struct Case {
        fs::path path;
        std::size_t limit;
        std::string expected;
    };
    // The refusal text names the bound in bytes: 1048576 for kStateFileLimit and 16777216 for
    // kRecipeFileLimit.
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
    // A file of exactly the bound is accepted and every byte is returned.
    EXPECT_EQ(core::read_file(dir / "state-sized", core::kStateFileLimit).size(), core::kStateFileLimit);
}

TEST(FileReads, AReusedBufferHoldsEachFileInTurn) {
    testkit::TempDir dir;
    testkit::write_file(dir / "long", std::string(10000, 'x'));
    testkit::write_file(dir / "short", "abc");
    testkit::write_file(dir / "empty", "");
    std::string buffer;
    // The returned count, not the buffer's size, tells how much of the reused buffer belongs to
    // this file, so only that prefix is checked.
    EXPECT_EQ(core::read_file_into(dir / "long", buffer), 10000u);
    EXPECT_EQ(buffer.substr(0, 10000), std::string(10000, 'x'));
    ASSERT_EQ(core::read_file_into(dir / "short", buffer), 3u);
    EXPECT_EQ(buffer.substr(0, 3), "abc");
    EXPECT_EQ(core::read_file_into(dir / "empty", buffer), 0u);
    // A missing file surfaces as a SystemError carrying ENOENT.
    EXPECT_EQ(error_of([&] { core::read_file_into(dir / "absent", buffer); }), ENOENT);
}

// What decides that a file may be left as it is: only a regular file whose bytes are exactly
// the ones given, never what a link points at, and nothing that would block.
TEST(FileReads, HoldsOnlyTheExactBytesOfARegularFile) {
    testkit::TempDir dir;
    const std::string big(100000, 'b');  // longer than one read
    testkit::write_file(dir / "abc", "abc");
    testkit::write_file(dir / "empty", "");
    testkit::write_file(dir / "big", big);
    fs::create_symlink(dir / "abc", dir / "link-to-abc");
    fs::create_directories(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    // Differs from big only in its last byte, so the comparison must cover the whole file, past
    // the first read.
    std::string big_changed_last = big;
    big_changed_last.back() = 'c';
    struct Case {
        fs::path path;
        std::string bytes;
        bool holds;
    };
    // Any length difference in either direction is a mismatch. A link to a matching file, a
    // directory, a FIFO and a missing path all give false rather than throwing.
    const std::vector<Case> cases = {
        {dir / "abc", "abc", true},
        {dir / "empty", "", true},
        {dir / "big", big, true},
        {dir / "abc", "abd", false},
        {dir / "abc", "ab", false},
        {dir / "abc", "abcd", false},
        {dir / "empty", "x", false},
        {dir / "big", big_changed_last, false},
        {dir / "link-to-abc", "abc", false},
        {dir / "folder", "", false},
        {dir / "fifo", "", false},
        {dir / "absent", "", false},
    };
    testkit::Deadline deadline(20);
    for (const Case& c : cases) {
        EXPECT_EQ(core::file_holds(c.path, c.bytes), c.holds) << c.path << " against " << c.bytes.size() << " bytes";
    }
}

// An owner handed on by moving closes its descriptor exactly once, wherever it ends up; one
// assigned over closes what it held.
TEST(OwnedDescriptor, MovingHandsTheDescriptorOnAndClosesItOnce) {
    // fcntl with F_GETFD fails on a closed descriptor, so this tells whether fd is still open.
    const auto open = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    {
        core::OwnedDescriptor reader(ends[0]);
        core::OwnedDescriptor writer(ends[1]);
        core::OwnedDescriptor moved(std::move(reader));
        // Moving leaves the source holding -1.
        EXPECT_EQ(reader.get(), -1);
        EXPECT_EQ(moved.get(), ends[0]);
        // Move assignment closes ends[0], which moved held until now.
        moved = std::move(writer);
        EXPECT_FALSE(open(ends[0])) << "the descriptor assigned over stays open";
        EXPECT_EQ(writer.get(), -1);
        EXPECT_EQ(moved.get(), ends[1]);
        EXPECT_TRUE(open(ends[1]));
    }
    // Leaving the scope closes ends[1] through moved; by then reader and writer both hold -1.
    EXPECT_FALSE(open(ends[1]));
}

TEST(Files, ReplacingPublishesWholeAndNeverWritesThroughALink) {
    testkit::TempDir dir;
    const fs::path target = dir / "target";
    testkit::write_file(target, "keep");
    fs::create_symlink(target, dir / "out");
    // Replace puts a new regular file in place of the link itself, so the link's target keeps its
    // bytes.
    core::write_file_atomically(dir / "out", "new", 0644, core::Publish::Replace);
    EXPECT_FALSE(fs::is_symlink(dir / "out"));
    EXPECT_EQ(testkit::read_file(dir / "out"), "new");
    EXPECT_EQ(testkit::read_file(target), "keep");
    core::write_file_atomically(dir / "out", "newer", 0644, core::Publish::Replace);
    EXPECT_EQ(testkit::read_file(dir / "out"), "newer");
    // No temporary file is left after either write.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out", "target"}));
}

TEST(Files, NeverReplacingRefusesAnythingPresentAndLeavesNoTemporaryFile) {
    testkit::TempDir dir;
    testkit::write_file(dir / "file", "old");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // A dangling link counts as present. NoReplace fails with EEXIST and nothing is made at the
    // link's target.
    for (const char* name : {"file", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error_of([&] { core::write_file_atomically(dir / name, "new", 0644, core::Publish::NoReplace); }),
                  EEXIST);
    }
    EXPECT_EQ(testkit::read_file(dir / "file"), "old");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // A free name is published normally.
    core::write_file_atomically(dir / "fresh", "new", 0644, core::Publish::NoReplace);
    EXPECT_EQ(testkit::read_file(dir / "fresh"), "new");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dangling", "file", "fresh"}));
}

TEST(Files, StreamingThroughADirectoryHandleAndAbandoning) {
    testkit::TempDir dir;
    // O_PATH opens the directory only as a handle, which this AtomicFile constructor takes as the
    // base for the name.
    const int dir_fd = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    {
        core::AtomicFile file(dir_fd, "credential.json", 0600);
        // "." name ".tmp-" pid "-" counter "-" random number
        const std::string head = ".credential.json.tmp-" + std::to_string(::getpid()) + "-";
        const std::string name = file.temporary_file_name();
        // rfind(head, 0) == 0 is a prefix test.
        ASSERT_EQ(name.rfind(head, 0), 0u) << name;
        const std::string numbers = name.substr(head.size());
        const auto dash = numbers.find('-');
        ASSERT_NE(dash, std::string::npos) << name;
        // Both trailing fields must be non-empty runs of decimal digits.
        for (const std::string& number : {numbers.substr(0, dash), numbers.substr(dash + 1)}) {
            EXPECT_FALSE(number.empty()) << name;
            EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << name;
        }
        // Consecutive writes append to the same temporary file.
        file.write("{\"a\":");
        file.write("1}");
        // Nothing is visible under the final name before publication.
        EXPECT_FALSE(fs::exists(dir / "credential.json"));
        file.publish(core::Publish::NoReplace);
    }
    EXPECT_EQ(testkit::read_file(dir / "credential.json"), "{\"a\":1}");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "credential.json").c_str(), &info), 0);
    // Requested mode 0600 leaves no group or other bits on the published file.
    EXPECT_EQ(info.st_mode & 0077, 0u);
    {
        core::AtomicFile unfinished(dir_fd, "download.bin", 0644);
        unfinished.write("partial");
    }  // gone unpublished: its temporary file goes with it
    ::close(dir_fd);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"credential.json"}));
    // The path constructor needs the destination's parent to exist; without it construction throws
    // SystemError with ENOENT.
    EXPECT_EQ(error_of([&] { core::AtomicFile(dir / "missing" / "x", 0644); }), ENOENT);
}

TEST(Files, LexicalParentReadsOnlyTheText) {
    // Trailing and repeated slashes are ignored before the last component is cut, so "a//b//"
    // gives "a". A name without a slash has an empty parent, "/file" keeps the root, "/" alone
    // gives empty, and "." and ".." are kept as text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a/b", "a"},  {"a/b/", "a"},  {"a//b//", "a"}, {"a/b/c.bin", "a/b"}, {"file", ""},
        {"file/", ""}, {"/file", "/"}, {"/", ""},       {"./file", "."},      {"../x", ".."},
    };
    // native() compares the exact text, so no normalisation by path comparison hides a difference.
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
        // symlink_status looks at the link itself, so a dangling link's type is compared as well.
        const auto before = fs::symlink_status(destination).type();
        // The third argument is the prefix that names the temporary file beside the destination.
        core::AtomicFile file(destination, 0600, ".brindlemoor-download-");
        file.write("new bytes");
        // failure_chain yields "<no error>" only when the call does not throw, so any failure
        // passes; the cause varies with what stands there.
        EXPECT_NE(testkit::failure_chain([&] { file.publish(core::Publish::NoReplace); }), "<no error>");
        EXPECT_EQ(fs::symlink_status(destination).type(), before);
        if (before == fs::file_type::regular) {
            EXPECT_EQ(testkit::read_file(destination), "keep");
        }
        EXPECT_FALSE(fs::exists(file.temporary_path())) << "the refused file must not stay";
    }
}

TEST(Files, PrefixedTemporaryFileIsPrivateAndPublishedWhole) {
    testkit::TempDir dir;
    const fs::path destination = dir / "out.bin";
    // With umask 0 during construction, any mode wider than 0600 would show in the stat below, so
    // the 0600 comes from the requested mode.
    const mode_t previous = ::umask(0);
    core::AtomicFile file(destination, 0600, ".brindlemoor-download-");
    ::umask(previous);
    const std::string name = file.temporary_path().filename().string();
    // The prefix is followed by exactly six characters, each checked to be alphanumeric.
    ASSERT_EQ(name.size(), std::string(".brindlemoor-download-").size() + 6);
    EXPECT_EQ(name.rfind(".brindlemoor-download-", 0), 0u);
    for (char c : name.substr(name.size() - 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    EXPECT_EQ(file.temporary_path().parent_path(), dir.path());
    file.write("abc");
    // sync between writes does not close the file; later writes still land in it.
    file.sync();
    file.write("def");
    file.publish(core::Publish::NoReplace);
    EXPECT_EQ(testkit::read_file(destination), "abcdef");
    struct stat info {};
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Only the destination remains, so the temporary file was renamed into place and no copy is
    // left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Files, ATrailingSlashIsNeverPublishedAsAFile) {
    testkit::TempDir dir;
    fs::create_directory(dir / "a");
    // The destination text ends in a slash, which publication refuses to treat as a file name.
    const fs::path destination = (dir / "a" / "b").string() + "/";
    {
        core::AtomicFile file(destination, 0600, ".brindlemoor-download-");
        // The temporary file stands in the lexical parent, beside the name.
        EXPECT_EQ(file.temporary_path().parent_path(), dir / "a");
        file.write("x");
        EXPECT_NE(testkit::failure_chain([&] { file.publish(core::Publish::NoReplace); }), "<no error>");
    }
    // The refusal leaves neither b nor the temporary file in a.
    EXPECT_TRUE(fs::is_empty(dir / "a"));
}

TEST(Files, AnUnnamedTemporaryFileHasNoNameUntilItIsPublished) {
    testkit::TempDir dir;
    const fs::path destination = dir / "out.bin";
    {
        core::AtomicFile file(destination, 0600, ".brindlemoor-download-", core::Temporary::Unnamed);
        if (!file.unnamed()) GTEST_SKIP() << "the temporary directory's file system has no O_TMPFILE";
        file.write("abc");
        // An O_TMPFILE file has no directory entry, so the directory stays empty while it is
        // written.
        EXPECT_TRUE(fs::is_empty(dir.path()));
        // Messages still name a temporary file of the usual form.
        EXPECT_EQ(file.temporary_path().filename().string().rfind(".brindlemoor-download-", 0), 0u);
        // The mode is set on the open file before publishing, and the mode check after publishing
        // shows 0600.
        file.set_mode(0600);
        file.publish(core::Publish::NoReplace);
    }
    EXPECT_EQ(testkit::read_file(destination), "abc");
    EXPECT_EQ(testkit::file_mode(destination), 0600u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});
    {
        // An empty prefix is accepted; the unnamed file, never published, leaves nothing when
        // destroyed.
        core::AtomicFile unfinished(dir / "other.bin", 0600, {}, core::Temporary::Unnamed);
        unfinished.write("partial");
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});

    // Never in place of what is there, a dangling link included.
    fs::create_symlink("nowhere", dir / "link.bin");
    // NoReplace fails with EEXIST when a file, or even a dangling link, holds the name.
    for (const char* name : {"out.bin", "link.bin"}) {
        SCOPED_TRACE(name);
        core::AtomicFile file(dir / name, 0600, {}, core::Temporary::Unnamed);
        file.write("new");
        EXPECT_EQ(error_of([&] { file.publish(core::Publish::NoReplace); }), EEXIST);
    }
    EXPECT_EQ(testkit::read_file(destination), "abc");
    // The refused unnamed files leave no entry behind either.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.bin", "out.bin"}));

    // Replacing gives it a name of its own first, then renames it over the old file.
    core::AtomicFile replacing(destination, 0644, {}, core::Temporary::Unnamed);
    replacing.write("def");
    replacing.publish(core::Publish::Replace);
    EXPECT_EQ(testkit::read_file(destination), "def");
    // No intermediate name remains after the rename.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.bin", "out.bin"}));
}

TEST(Files, AnUnnamedTemporaryFileThroughADirectoryHandle) {
    testkit::TempDir dir;
    // The OwnedDescriptor closes the directory handle when the test ends.
    const core::OwnedDescriptor dir_fd(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(dir_fd.get(), 0);
    core::AtomicFile file(dir_fd.get(), "session.json", 0600, core::Temporary::Unnamed);
    if (!file.unnamed()) GTEST_SKIP() << "the temporary directory's file system has no O_TMPFILE";
    file.write("secret");
    file.sync();
    // The secret is synced yet still has no directory entry until publish.
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a kill now leaves nothing with the secret in it";
    file.publish(core::Publish::Replace);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"session.json"});
    EXPECT_EQ(testkit::read_file(dir / "session.json"), "secret");
}

// Files published together: stage() leaves only the rename to publish, the directory's flush
// waits for the caller, and a staged file that is never published leaves nothing behind.
TEST(Files, StagedFilesNeedOnlyTheirRename) {
    // The same sequence runs for both temporary kinds, since staging must give even an unnamed
    // file a name.
    for (const auto temporary : {core::Temporary::Unnamed, core::Temporary::Named}) {
        SCOPED_TRACE(temporary == core::Temporary::Unnamed ? "unnamed" : "named");
        testkit::TempDir dir;
        const core::OwnedDescriptor dir_fd(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        testkit::write_file(dir / "b.json", "old b");
        core::AtomicFile a(dir_fd.get(), "a.json", 0600, temporary);
        core::AtomicFile b(dir_fd.get(), "b.json", 0600, temporary);
        a.write("new a");
        b.write("new b");
        // After staging, both temporaries have names in the directory beside the old b.json, and
        // neither final name has been touched.
        a.stage();
        b.stage();
        EXPECT_EQ(names_in(dir.path()),
                  (std::vector<std::string>{a.temporary_file_name(), b.temporary_file_name(), "b.json"}))
            << "staged files are named and nothing is in place yet";
        // DirectoryFlush::Later leaves the directory sync to the caller, and the test syncs once,
        // through a, after both renames into the same directory.
        a.publish(core::Publish::Replace, core::DirectoryFlush::Later);
        b.publish(core::Publish::Replace, core::DirectoryFlush::Later);
        a.flush_directory();
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.json", "b.json"}));
        EXPECT_EQ(testkit::read_file(dir / "a.json"), "new a");
        EXPECT_EQ(testkit::read_file(dir / "b.json"), "new b");
        {
            // A file that was staged but never published is removed when destroyed, even though
            // staging gave it a name.
            core::AtomicFile abandoned(dir_fd.get(), "b.json", 0600, temporary);
            abandoned.write("never published");
            abandoned.stage();
        }
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.json", "b.json"}));
        EXPECT_EQ(testkit::read_file(dir / "b.json"), "new b");
    }
}

// Every temporary file of the accepted names goes, whatever process id its name holds (a
// writer in another pid namespace may have been pid 1 there, or this very process's id): the
// caller holds the lock that every writer of them holds. Names of any other form, and what is
// no regular file, stay.
TEST(Files, TemporariesOfTheAcceptedNamesAreRemovedWhateverTheirWriter) {
    testkit::TempDir dir;
    const std::string live = std::to_string(::getpid());
    // Removed: "." plus an accepted base plus ".tmp-" followed by one number or by three
    // dash-separated numbers. Any number qualifies, including this process's pid, pid 1 and a
    // 20-digit value too large for any pid.
    const std::vector<std::string> removed = {".session.json.tmp-1-0-9", ".session.json.tmp-" + live + "-0-9",
                                              ".session.json.tmp-4194304", ".project.json.tmp-77-1-2",
                                              ".session.json.tmp-99999999999999999999-1-2"};
    // Kept: an empty or non-numeric field, nothing after the dash, a base the predicate rejects,
    // no leading dot, a misspelt ".tmpx" and an empty base.
    const std::vector<std::string> kept = {
        ".session.json.tmp--1-2", ".session.json.tmp-1-a", ".session.json.tmp-",
        ".other.json.tmp-1-0-9",  "session.json",          ".session.json.tmpx-1-0-1",
        "session.json.tmp-1-0-1", "..tmp-1-0-1",           ".tmp-1-0-1"};
    for (const auto& name : removed) testkit::write_file(dir / name, "x");
    for (const auto& name : kept) testkit::write_file(dir / name, "x");
    fs::create_directories(dir / ".session.json.tmp-1-7-7");                    // a directory is never removed
    fs::create_symlink(dir / "session.json", dir / ".session.json.tmp-1-8-8");  // nor a link
    const core::OwnedDescriptor dir_fd(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // The predicate decides which base names count; temporaries for any other base stay.
    core::remove_temporaries(dir_fd.get(),
                             [](std::string_view name) { return name == "session.json" || name == "project.json"; });
    std::vector<std::string> expected = kept;
    expected.push_back(".session.json.tmp-1-7-7");
    expected.push_back(".session.json.tmp-1-8-8");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
}

// The lock file is made once and never written; a second holder waits for the first, and a link
// or a FIFO at its name is refused without anything made or opened through it.
TEST(FileLocks, OneHolderAtATimeAndNothingFollowed) {
    testkit::TempDir dir;
    const core::OwnedDescriptor dir_fd(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    {
        // Owner read and write whatever the umask takes away, so that the next command can open it.
        const testkit::UmaskGuard umask(0477);
        // Construction makes the empty lock file and takes the lock; the file is made with the
        // mode checked below.
        const core::FileLock held(dir_fd.get(), "state.lock");
        EXPECT_EQ(testkit::file_mode(dir / "state.lock"), 0600u);
        EXPECT_EQ(testkit::read_file(dir / "state.lock"), "");
        // Another holder (here a child process, with its own open file) waits while it is held.
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open((dir / "state.lock").c_str(), O_RDONLY | O_CLOEXEC);
            ::_exit(::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(WEXITSTATUS(status), 3) << "the lock was free while held";
    }
    const int fd = ::open((dir / "state.lock").c_str(), O_RDONLY | O_CLOEXEC);
    // Once held has gone out of scope, the lock is free again.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the lock was still held after its value went away";
    ::close(fd);
    // Content written into an existing lock file survives a later FileLock on it.
    testkit::write_file(dir / "state.lock", "kept as it is");
    { const core::FileLock again(dir_fd.get(), "state.lock"); }
    EXPECT_EQ(testkit::read_file(dir / "state.lock"), "kept as it is");

    // A link, a FIFO, a directory and a bound Unix socket stand at lock names; none of them is a
    // regular file.
    fs::create_symlink(dir / "made-through-the-link", dir / "linked.lock");
    ASSERT_EQ(::mkfifo((dir / "fifo.lock").c_str(), 0600), 0);
    fs::create_directories(dir / "dir.lock");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "socket.lock").string();
    // sun_path has a fixed size, so the path and its terminating NUL must fit.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Refused at once and when the lock is only checked, to be taken later.
    for (const auto take : {core::FileLock::Take::Now, core::FileLock::Take::Later}) {
        // A link at the lock name is refused with ELOOP, and nothing is created at the link's
        // target.
        EXPECT_EQ(error_of([&] { core::FileLock(dir_fd.get(), "linked.lock", take); }), ELOOP);
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "made-through-the-link")));
        for (const char* name : {"fifo.lock", "dir.lock", "socket.lock"}) {
            SCOPED_TRACE(name);
            // The other non-regular kinds throw FileRefusedError rather than a system error.
            EXPECT_THROW(core::FileLock(dir_fd.get(), name, take), core::FileRefusedError);
        }
    }
    ::close(listener);
}

// A lock checked now and taken later: nothing is made until it is taken, and what is taken is
// the file at its name by then. One removed or replaced since the check is nobody's lock: the
// one there now is taken (made anew when none is), or refused as at the check.
TEST(FileLocks, CheckedNowTakenLater) {
    testkit::TempDir dir;
    const core::OwnedDescriptor dir_fd(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    core::FileLock absent(dir_fd.get(), "state.lock", core::FileLock::Take::Later);
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a check makes nothing";
    // take() makes the file, since none was there at the check, and holds the lock.
    absent.take();
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.lock"});
    // Opens a separate file description and tries a non-blocking exclusive flock. Closing it
    // releases what it got, so a true result leaves the lock free again.
    const auto free_now = [&](const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    };
    EXPECT_FALSE(free_now(dir / "state.lock"));

    // Take::Ready makes the file at once but takes no lock.
    core::FileLock ready(dir_fd.get(), "ready.lock", core::FileLock::Take::Ready);
    EXPECT_TRUE(fs::is_regular_file(dir / "ready.lock")) << "made, to be taken later";
    EXPECT_TRUE(free_now(dir / "ready.lock")) << "made, not taken";

    testkit::write_file(dir / "other.lock", "");
    core::FileLock checked(dir_fd.get(), "other.lock", core::FileLock::Take::Later);
    EXPECT_TRUE(free_now(dir / "other.lock")) << "a check takes nothing";
    // Renaming the checked file away before take() leaves nothing at the name.
    fs::rename(dir / "other.lock", dir / "moved.lock");
    checked.take();
    EXPECT_TRUE(free_now(dir / "moved.lock")) << "the file moved away is nobody's lock";
    EXPECT_FALSE(free_now(dir / "other.lock")) << "made anew at the name and taken";

    testkit::write_file(dir / "linked.lock", "");
    core::FileLock relinked(dir_fd.get(), "linked.lock", core::FileLock::Take::Later);
    fs::rename(dir / "linked.lock", dir / "moved-again.lock");
    // A link put at the name after the check is refused at take() with ELOOP, and nothing is made
    // at its target.
    fs::create_symlink(dir / "elsewhere", dir / "linked.lock");
    EXPECT_EQ(error_of([&] { relinked.take(); }), ELOOP);
    EXPECT_TRUE(free_now(dir / "moved-again.lock")) << "nothing is held after the refusal";
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "elsewhere")));
}

// Another holder's lock is waited for no later than the deadline; `contended` is told once, before
// the wait, and only when there is one.
TEST(FileLocks, ALockHeldByAnotherIsWaitedForUntilTheDeadline) {
    testkit::TempDir dir;
    const core::OwnedDescriptor dir_fd(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    int told = 0;
    {
        core::FileLock free_lock(dir_fd.get(), "state.lock", core::FileLock::Take::Later);
        // A deadline already past does not stop a free lock from being taken, and the contended
        // callback is not called.
        EXPECT_TRUE(free_lock.take_by(std::chrono::steady_clock::now() - std::chrono::seconds(1), [&] { ++told; }))
            << "a free lock is had whatever the time";
        EXPECT_EQ(told, 0);
    }
    const int other = ::open((dir / "state.lock").c_str(), O_RDONLY | O_CLOEXEC);
    // Another open file description holds the lock, so the wait below is contended.
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    core::FileLock waiting(dir_fd.get(), "state.lock", core::FileLock::Take::Later);
    const auto started = std::chrono::steady_clock::now();
    // take_by returns false once the deadline has passed, after calling the callback once. The
    // elapsed-time checks show it waited out the 300 ms without running far past it.
    EXPECT_FALSE(waiting.take_by(started + std::chrono::milliseconds(300), [&] { ++told; }));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(told, 1);
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(10));
    ::close(other);
    // After the other holder closes, take_by succeeds without calling the callback again.
    EXPECT_TRUE(waiting.take_by(std::chrono::steady_clock::now() + std::chrono::seconds(10), [&] { ++told; }));
    EXPECT_EQ(told, 1);
}

TEST(Files, OwnDirectoriesAreOpenedWithoutBeingMadeWhenAsked) {
    testkit::TempDir dir;
    // With Missing::Fail the directory is opened without being made, and the error number comes
    // back through DirectoryError.
    const auto missing = [&](const fs::path& path, std::size_t own) {
        try {
            core::open_directory(path, own, core::Missing::Fail);
        } catch (const core::DirectoryError& e) {
            return e.error_number();
        }
        return 0;
    };
    // ENOENT comes back whether the parent work or only the last directory is absent, and nothing
    // is created either way.
    EXPECT_EQ(missing(dir / "work/.brindlemoor", 1), ENOENT);
    EXPECT_EQ(missing(dir / ".brindlemoor", 1), ENOENT);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
    fs::create_directories(dir / ".brindlemoor");
    EXPECT_EQ(missing(dir / ".brindlemoor", 1), 0);

    // A failed file step reads as the step with the system's words and number as its cause.
    EXPECT_EQ(testkit::failure_chain([] {
                  // with_os_error puts the cause under the step's message. The chain text shows
                  // the system's words for ENOSPC followed by its number, 28.
                  core::with_os_error(core::MessageText("failed to write x"), [] { throw core::SystemError(ENOSPC); });
              }),
              "failed to write x: No space left on device (os error 28)");
}
