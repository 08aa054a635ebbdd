// The files seam's POSIX rules: modes at creation (the umask), symbolic links planted below the
// working directory, FIFOs, a temporary file removed by an ending signal, a lock given up by a
// killed child. Their Windows counterparts are in files_windows_test.cpp, the rules both keep
// in files_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <vector>

#include "failure.hpp"
#include "lib/error.hpp"
#include "sys/files.hpp"
#include "temp_dir.hpp"

namespace tidewell::files::posix_rules {
namespace {

namespace fs = std::filesystem;

using testing::error_of;

// The names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  // Directory order is unspecified, so sorting is what lets callers compare whole lists. Hidden
  // names are listed too, so a leftover temporary file shows up.
  std::sort(out.begin(), out.end());
  return out;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  // lstat does not follow a link, so a symlink left at `path` would show its own mode and not its
  // target's.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // Drops the file type bits and keeps the permissions with the setuid, setgid and sticky bits.
  return st.st_mode & 07777;
}

// A FIFO planted where a file is read is refused at once, never waited on.
TEST(ReadFiles, AFifoIsRefusedWithoutBlocking) {
  testing::TempDir dir;
  const Folder root = Folder::open(dir.path());
  // Nobody opens the writing end, so a plain blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  const std::string display = "Could not read \"fifo\" in the working directory " + quoted(dir.path()) +
                              "\n\nCaused by:\n    not a regular file";
  EXPECT_EQ(error_of([&] { read_if_exists(root, "fifo"); }), display);
  EXPECT_EQ(error_of([&] { read_whole(root, "fifo"); }), display);
  EXPECT_EQ(error_of([&] { InputFile::open_if_exists(root, "fifo"); }), display);
}

TEST(AtomicWriter, ReplacesAPlantedSymlinkInsteadOfWritingThroughIt) {
  testing::TempDir dir;
  fs::path outside = dir.write("outside/precious", "keep me");
  fs::create_directory(dir.path() / "work");
  fs::create_symlink(outside, dir.path() / "work/bearer.token");
  // Opening the name for writing would follow the link and overwrite "precious"; the new file has
  // to take the link's place.
  replace_whole(Folder::open(dir.path() / "work"), "bearer.token", "new token", Access::OwnerOnly);
  EXPECT_EQ(dir.read("outside/precious"), "keep me");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "work/bearer.token"));
  EXPECT_EQ(dir.read("work/bearer.token"), "new token");
  EXPECT_EQ(mode_of(dir.path() / "work/bearer.token"), 0600u);
  // Just the final name remains, so no temporary file is left beside it.
  EXPECT_EQ(names_in(dir.path() / "work"), std::vector<std::string>{"bearer.token"});
}

TEST(AtomicWriter, ModeIsSetAtCreation) {
  testing::TempDir dir;
  // The umask belongs to the whole process, so it is fixed for the writes and put back before the
  // checks. With 022 a shared file asked for as 0666 comes out as 0644.
  mode_t old_mask = ::umask(022);
  dir.write("wide", "old");
  ::chmod((dir.path() / "wide").c_str(), 0666);
  const Folder root = Folder::open(dir.path());
  // The old file is open to everyone at 0666; its replacement must not take that mode over.
  replace_whole(root, "wide", "secret", Access::OwnerOnly);
  replace_whole(root, "shared", "text");
  ::umask(old_mask);
  EXPECT_EQ(mode_of(dir.path() / "wide"), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "shared"), 0644u);
}

// A run interrupted while it writes removes its temporary file and still ends by the signal.
TEST(AtomicWriter, AnEndingSignalRemovesTheTemporaryFile) {
  for (int sig : {SIGTERM, SIGINT}) {
    testing::TempDir dir;
    // The child sends a byte once its temporary file is written. Without that wait the signal
    // could arrive before the file exists, and the empty folder at the end would prove nothing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // The child never leaves the loop below, so this writer's destructor does not run and the
      // removal has to come from the signal's handling.
      AtomicWriter writer(Folder::open(dir.path()), "big.json", Access::Shared);
      writer.write("partial");
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte;
    // The parent has closed its own writing end, so a child that dies early makes this read return
    // 0 and fail instead of hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // One entry shows that the temporary file is there to be removed.
    EXPECT_EQ(names_in(dir.path()).size(), 1u);
    ::kill(child, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Cleaning up and then calling exit would count as a normal end; the parent must see death by
    // this very signal.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{}) << sig;
  }
}

// Below an open folder no symbolic link is followed, on the way to a name or at the name
// itself: a planted link is refused by name, and what it leads to is neither read nor written.
TEST(Folder, FollowsNoLinkBelowIt) {
  testing::TempDir dir;
  const fs::path outside = dir.write("outside/precious", "keep me").parent_path();
  fs::create_directory(dir.path() / "work");
  fs::create_symlink(outside, dir.path() / "work/linked");
  fs::create_symlink(outside / "precious", dir.path() / "work/file");
  const Folder work = Folder::open(dir.path() / "work");
  const std::string in = " in the working directory " + quoted(dir.path() / "work");

  const std::string linked = "\"linked\" is a symbolic link, and links below the working directory are not followed";
  const std::string file = "\"file\" is a symbolic link, and links below the working directory are not followed";
  // Each row tries one way in. The cause names the link that was met and not the whole path asked
  // for: "linked/precious" is refused because of "linked".
  struct Case {
    std::string what;
    std::function<void()> action;
    std::string display;
  };
  const Case cases[] = {
      {"read the link", [&] { read_if_exists(work, "file"); },
       "Could not read \"file\"" + in + "\n\nCaused by:\n    " + file},
      {"read through it", [&] { read_whole(work, "linked/precious"); },
       "Could not read \"linked/precious\"" + in + "\n\nCaused by:\n    " + linked},
      {"stream through it", [&] { InputFile::open_if_exists(work, "linked/precious"); },
       "Could not read \"linked/precious\"" + in + "\n\nCaused by:\n    " + linked},
      {"write through it", [&] { replace_whole(work, "linked/precious", "planted"); },
       "Could not create \"linked/precious\"" + in + "\n\nCaused by:\n    " + linked},
      {"open it as a folder", [&] { work.subfolder("linked"); },
       "Could not use the folder \"linked\"" + in + "\n\nCaused by:\n    " + linked},
      {"make a folder through it", [&] { work.subfolder("linked/inner"); },
       "Could not use the folder \"linked/inner\"" + in + "\n\nCaused by:\n    " + linked},
      {"leave the folder", [&] { read_if_exists(work, "../outside/precious"); },
       "Could not read \"../outside/precious\"" + in + "\n\nCaused by:\n    Invalid argument"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.action), c.display) << c.what;
  // Also shows that the refused write and subfolder calls created nothing behind the link, such as
  // "inner".
  EXPECT_EQ(names_in(outside), std::vector<std::string>{"precious"});
  EXPECT_EQ(dir.read("outside/precious"), "keep me");

  // Real folders below it work as ever, and the ones it creates are the owner's alone.
  mode_t old_mask = ::umask(022);
  // Under umask 022 a folder made with the usual 0777 would be 0755, so 0700 below shows that the
  // narrower mode was asked for.
  Folder sub = work.subfolder("sub");
  ::umask(old_mask);
  EXPECT_EQ(mode_of(dir.path() / "work/sub"), 0700u);
  replace_whole(work, "sub/list.json", "[]", Access::OwnerOnly);
  EXPECT_EQ(read_whole(work, "sub/list.json"), "[]");
  // The same file is reached by its path from the parent and by its bare name through the
  // subfolder's own handle.
  EXPECT_EQ(read_if_exists(sub, "list.json"), "[]");
  EXPECT_EQ(mode_of(dir.path() / "work/sub/list.json"), 0600u);
  // A missing folder on the way counts as a missing file, not as an error.
  EXPECT_EQ(read_if_exists(work, "missing/list.json"), std::nullopt);
  EXPECT_EQ(InputFile::open_if_exists(work, "missing/list.json"), nullptr);
}

// The system gives the lock up when its holder dies, however it dies.
TEST(FileLock, AKilledHolderLeavesNoStaleLock) {
  testing::TempDir dir;
  Folder work = Folder::open(dir.path());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Taken after the fork, so the child is the holder and its process id is the one expected
    // below.
    std::unique_ptr<FileLock> held = FileLock::try_take(work, "run.lock");
    // Sends the outcome too, so a lock that could not be taken fails at the check for 'y' and is
    // not mistaken for a later fault.
    char c = held ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(c, 'y');
  // A lock held elsewhere gives null at once; it neither waits nor throws.
  EXPECT_EQ(FileLock::try_take(work, "run.lock"), nullptr);
  EXPECT_EQ(FileLock::holder(work, "run.lock"), static_cast<std::uint64_t>(child));
  ::kill(child, SIGKILL);
  int status = 0;
  // kill returns before the child is gone. Waiting for its end makes sure the system has released
  // the lock before it is tried again, and SIGKILL leaves the child no chance to release it
  // itself.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_NE(FileLock::try_take(work, "run.lock"), nullptr);
}

TEST(FileLock, RefusesALinkAndWhatIsNoRegularFile) {
  testing::TempDir dir;
  fs::path outside = dir.write("outside", "keep me");
  // Creates "work" as well as a folder standing where a lock file would go.
  fs::create_directories(dir.path() / "work/folder.lock");
  fs::create_symlink(outside, dir.path() / "work/link.lock");
  Folder work = Folder::open(dir.path() / "work");
  EXPECT_EQ(error_of([&] { FileLock::try_take(work, "link.lock"); }),
            "Could not lock \"link.lock\"\n\nCaused by:\n    \"link.lock\" is a symbolic link, and links below the "
            "working directory are not followed");
  EXPECT_EQ(dir.read("outside"), "keep me");
  EXPECT_EQ(error_of([&] { FileLock::try_take(work, "folder.lock"); }),
            "Could not lock \"folder.lock\"\n\nCaused by:\n    Is a directory");
  // The lock file is the user's alone.
  EXPECT_NE(FileLock::try_take(work, "run.lock"), nullptr);
  // The lock taken above was a temporary and is already released, but its file stays behind, so
  // the mode can still be read.
  EXPECT_EQ(mode_of(dir.path() / "work/run.lock"), 0600u);
}

TEST(CreateFolders, MakesEachMissingFolderOwnerOnly) {
  testing::TempDir dir;
  mode_t old_mask = ::umask(022);
  create_folders(dir.path() / "a/b/c");
  create_folders(dir.path() / "a/b/c");  // existing: fine
  ::umask(old_mask);
  // The folders on the way are checked as well as the last one: with umask 022 a default mode
  // would show as 0755.
  for (const char* folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(dir.path() / folder), 0700u) << folder;
  dir.write("file", "x");
  // An existing folder is accepted above, but an existing file of that name is not; a file in the
  // middle of the path, as in the next check, fails with a different cause.
  EXPECT_EQ(error_of([&] { create_folders(dir.path() / "file"); }),
            "Could not create the folder " + quoted(dir.path() / "file") + "\n\nCaused by:\n    File exists");
  EXPECT_EQ(error_of([&] { create_folders(dir.path() / "file/below"); }),
            "Could not create the folder " + quoted(dir.path() / "file/below") + "\n\nCaused by:\n    Not a directory");
}

}  // namespace
}  // namespace tidewell::files::posix_rules
