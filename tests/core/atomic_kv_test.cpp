/*
 * Drives the atomic file writer and the key-value file functions against real temporary folders
 * and reads the results back from disk. A write is judged by the target's content and by what else
 * is in its folder, since temporaries sit beside the target as hidden files. Writes that died
 * half-way are imitated with `temporary_sibling`, whose name format has a test of its own. The
 * key-value tests turn a name into a path first and then read and write that path. The last test
 * writes in a forked child, because it needs a user who is not root.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/atomic.hpp"
#include "core/kv.hpp"
#include "support/temp_folder.hpp"

using namespace mirvane_lib;
using test_support::read_text;
using test_support::TempFolder;
using test_support::write_text;

namespace {

// Counts hidden names too, so a leftover temporary shows up. It does not go into subfolders.
std::size_t entries_in(const std::string& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

TEST(AtomicWrite, CreatesTheFolderChainAndLeavesOnlyTheTarget) {
    TempFolder tmp;
    std::string target = tmp / "a/b/c/state.json";
    ASSERT_TRUE(write_file_atomic(target, "{\"x\":1}").ok());
    EXPECT_EQ(read_text(target), "{\"x\":1}");
    EXPECT_EQ(entries_in(tmp / "a/b/c"), 1u) << "no temporary sibling is left behind";
    // Empty text is a real write: it must replace the old content, not be skipped.
    ASSERT_TRUE(write_file_atomic(target, "").ok());
    EXPECT_EQ(read_text(target), "");
}

TEST(AtomicWrite, GivesSecretFilesOwnerOnlyPermissions) {
    TempFolder tmp;
    std::string target = tmp / "relay.json";
    ASSERT_TRUE(write_file_atomic(target, "secret", 0600).ok());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits that `st_mode` also holds, leaving the permissions to
    // compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Replacing an ordinary file with a secret one narrows it too.
    std::string other = tmp / "other.json";
    write_text(other, "old");
    ::chmod(other.c_str(), 0644);
    // The old file was 0644, so the result must take the mode asked for and not inherit that of
    // the file it replaces.
    ASSERT_TRUE(write_file_atomic(other, "secret", 0600).ok());
    ASSERT_EQ(::stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, FailedRenameLeavesTheTargetAndNoTemporaryFile) {
    TempFolder tmp;
    // A non-empty folder in the target's place cannot be replaced by a file.
    std::string target = tmp / "taken";
    write_text(target + "/inside", "keep");
    auto r = write_file_atomic(target, "new");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(error_code(r.error()), "io");
    EXPECT_EQ(error_message(r.error()), "Mirvane couldn't read or write a file: is a directory");
    // The one entry is the `taken` folder itself, so the temporary made for the failed write is
    // gone.
    EXPECT_EQ(entries_in(tmp.path()), 1u);
    EXPECT_EQ(read_text(target + "/inside"), "keep");
}

TEST(AtomicWrite, FolderThatCannotBeMadeIsReported) {
    TempFolder tmp;
    write_text(tmp / "file", "x");
    // `file` is an ordinary file, so no folder can be made below it and the write ends before
    // there is a target.
    auto r = write_file_atomic(tmp / "file/below/target.json", "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(error_message(r.error()), "Mirvane couldn't read or write a file: not a directory");
    // A bare root names no file to write, and it is reported as a path that isn't allowed, not as
    // an io error.
    EXPECT_EQ(error_code(write_file_atomic("/", "x").error()), "path_not_allowed");
}

// What a write of `target` killed half-way leaves in `folder`: its temporary, which no write holds.
std::string leave_temporary(const std::string& folder, const std::string& target) {
    // Each call gives a new random name, so two leftovers of the same target can lie side by side,
    // as `a_left` and `a_held` do.
    std::string path = temporary_sibling(folder + "/" + target);
    write_text(path, "half");
    return path;
}

TEST(AtomicWrite, AFolderIsListedOnceAndEachWriteRemovesWhatKilledWritesOfItsTargetLeft) {
    namespace fs = std::filesystem;
    TempFolder tmp;
    const std::string folder = tmp / "thumbs";
    // Left by an earlier process's writes: of two targets, and one of them still under way.
    const std::string a_left = leave_temporary(folder, "a.jpg");
    const std::string b_left = leave_temporary(folder, "b.jpg");
    const std::string a_held = leave_temporary(folder, "a.jpg");
    int held = ::open(a_held.c_str(), O_RDONLY | O_CLOEXEC);
    // The lock is what marks a temporary as still in use. `flock` locks belong to the open file,
    // so this descriptor conflicts with one the writer opens even though both are in the same
    // process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_TRUE(write_file_atomic(folder + "/a.jpg", "a").ok());
    EXPECT_FALSE(fs::exists(a_left));
    EXPECT_TRUE(fs::exists(a_held)) << "a write under way keeps its temporary";
    EXPECT_TRUE(fs::exists(b_left)) << "only a target's own write removes its temporaries";
    ASSERT_TRUE(write_file_atomic(folder + "/b.jpg", "b").ok());
    EXPECT_FALSE(fs::exists(b_left)) << "found when the folder was listed for the first write";

    // Left after the folder was listed, as by a writer killed now: a batch of writes into one
    // folder lists it once, not once per write, so the next process's first write takes this one.
    const std::string a_later = leave_temporary(folder, "a.jpg");
    // Three more writes of the same target leave `a_later` alone, which shows that the folder is
    // not listed again for each write.
    for (const char* text : {"a1", "a2", "a3"}) ASSERT_TRUE(write_file_atomic(folder + "/a.jpg", text).ok());
    EXPECT_TRUE(fs::exists(a_later));
    EXPECT_EQ(read_text(folder + "/a.jpg"), "a3");
    ::close(held);
}

TEST(AtomicWrite, TemporaryNameIsAHiddenSiblingWithThirtyTwoHexDigits) {
    std::string name = temporary_sibling("/data/settings.json");
    // The prefix has 21 characters, the digits 32 and the ending 4, so the whole name has 57.
    ASSERT_EQ(name.size(), std::string("/data/.settings.json.").size() + 32 + 4);
    EXPECT_EQ(name.substr(0, 21), "/data/.settings.json.");
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    std::string digits = name.substr(21, 32);
    EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Without hyphens the version is the thirteenth digit of a UUID, at index 12.
    EXPECT_EQ(digits[12], '4') << "a version-4 UUID";
    EXPECT_NE(temporary_sibling("/data/settings.json"), name);
}

TEST(HexLower, WritesTwoDigitsPerByte) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    // 0x0f must give "0f": a lost leading zero would shift every digit after it.
    EXPECT_EQ(hex_lower(std::span<const std::uint8_t>(bytes)), "000fa0ff");
    EXPECT_EQ(hex_lower(std::span<const std::uint8_t>()), "");
}

TEST(KvPath, AcceptsOnlyShortLowerCaseNames) {
    // Forty characters pass and 41 do not. Capitals, underscores, dots and letters outside ASCII
    // are refused, and so is `../x`, which would lead out of the `kv` folder.
    const std::pair<std::string, bool> cases[] = {
        {"notes-1", true},          {std::string(40, 'a'), true}, {std::string(41, 'a'), false},
        {"", false},                {"Notes", false},             {"notes_1", false},
        {"notes.1", false},         {"caf\xc3\xa9", false},        {"../x", false},
        {"recovery", true},         {"thumbs-1-4-0", true},
    };
    for (const auto& [name, ok] : cases) {
        auto r = kv_path("/data", name);
        EXPECT_EQ(r.ok(), ok) << name;
        if (r.ok()) {
            EXPECT_EQ(r.value(), "/data/kv/" + name + ".json");
        } else {
            EXPECT_EQ(error_message(r.error()), "That name isn't allowed.");
        }
    }
}

TEST(KvFiles, ReadGivesBackExactlyWhatWasWritten) {
    TempFolder tmp;
    std::string path = kv_path(tmp.path(), "notes-1").value();
    auto missing = kv_read_file(path);
    ASSERT_TRUE(missing.ok());
    // A missing file is a success with no value, so a caller can tell it from an empty text, which
    // the loop below writes and gets back as a value.
    EXPECT_FALSE(missing.value().has_value()) << "never written answers none";
    for (const std::string& text : {std::string("h\xc3\xa9llo"), std::string(), std::string("line\n")}) {
        ASSERT_TRUE(kv_write_file(path, text).ok());
        auto back = kv_read_file(path);
        ASSERT_TRUE(back.ok());
        ASSERT_TRUE(back.value().has_value());
        EXPECT_EQ(*back.value(), text);
    }
    // These two bytes are not valid UTF-8. They are put in place with `write_text`, so the check
    // falls on the reading side alone.
    write_text(path, "\xff\xfe");
    auto bad = kv_read_file(path);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(error_message(bad.error()), "Mirvane couldn't read or write a file: invalid data");
}

}  // namespace

namespace {

// A folder its owner may enter and write in but not read: the rename into it works, opening it to
// sync does not. The write runs in a child that is not root (root reads any folder).
TEST(AtomicWrite, AFolderThatCannotBeSyncedAfterTheRenameIsStillAWrite) {
    TempFolder tmp;
    std::string folder = tmp / "locked";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    std::string target = folder + "/state.json";
    ::chmod(tmp.path().c_str(), 0755);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through `_exit` on every path, so it runs neither the test framework's
    // ending nor the destructor of `tmp`, which belongs to the parent.
    if (child == 0) {
        if (::geteuid() == 0) {
            // The folder is handed over while the process is still root, and the group is dropped
            // before the user, because after `setuid` there is no right left to do either. The
            // exit codes 3, 4 and 1 tell a failed setup from a failed write.
            if (::chown(folder.c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        }
        // 0300 gives the owner write and enter but not read: names can be created and renamed
        // inside, but opening the folder itself for reading fails.
        if (::chmod(folder.c_str(), 0300) != 0) ::_exit(4);
        auto written = write_file_atomic(target, "{\"new\":true}");
        ::_exit(written.ok() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this comes before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the file was renamed into place, so the write succeeded";
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(read_text(target), "{\"new\":true}");
}

}  // namespace
