// The files seam's rules that every platform keeps: reading tells "not found" from every other
// failure, the atomic writer shows nothing before its commit and leaves nothing behind, names
// below a Folder stay below it, one lock holder at a time. The rules of one platform's files
// (modes, symbolic links, signals; DACLs, a killed process) are in files_posix_test.cpp and
// files_windows_test.cpp.
#include "sys/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <vector>

#include "failure.hpp"
#include "lib/error.hpp"
#include "temp_dir.hpp"
#include "this_process.hpp"

namespace tidewell::files {
namespace {

namespace fs = std::filesystem;

using testing::error_of;

// The names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  // Directory order is unspecified, so the names are sorted to compare with literal lists. Names
  // with a leading dot are included, which makes leftover temporary files visible.
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A setting's value or a typed answer, in UTF-8, names the file it spells, on Windows too (where
// std::filesystem::path reads a std::string in another encoding), and reads back the same.
TEST(PathText, AUtf8TextNamesThePathItSpells) {
  testing::TempDir dir;
  const std::string name = "Jos\u00e9 \u2713 \u0434\u0430\u043d\u043d\u044b\u0435";
  const fs::path spelled(std::u8string(u8"Jos\u00e9 \u2713 \u0434\u0430\u043d\u043d\u044b\u0435"));
  EXPECT_EQ(path_from_utf8(name), spelled);
  EXPECT_EQ(utf8_of(spelled), name);
  EXPECT_EQ(quoted(path_from_utf8(name)), "\"" + name + "\"");
  create_folders(dir.path() / path_from_utf8(name) / "reports");
  EXPECT_TRUE(fs::is_directory(dir.path() / spelled / "reports"));
}

TEST(ReadFiles, TellNotFoundFromEveryOtherFailure) {
  testing::TempDir dir;
  const Folder root = Folder::open(dir.path());
  // A file below the folder is named from it, with the folder's absolute path once.
  const std::string in = " in the working directory " + quoted(dir.path());
  EXPECT_EQ(read_if_exists(root, "missing"), std::nullopt);
  EXPECT_EQ(read_if_exists(dir.path() / "missing"), std::nullopt);
  dir.write("a/b.txt", std::string("x\0y", 3));
  EXPECT_EQ(read_if_exists(root, "a/b.txt"), std::string("x\0y", 3));
  EXPECT_EQ(read_whole(root, "a/b.txt"), std::string("x\0y", 3));
  EXPECT_EQ(read_if_exists(dir.path() / "a/b.txt"), std::string("x\0y", 3));
  EXPECT_EQ(read_if_exists(root, "missing/b.txt"), std::nullopt);

  struct Case {
    std::string name;
    std::string display;
  };
  fs::create_directory(dir.path() / "folder");
  const Case cases[] = {
      {"folder", "Could not read \"folder\"" + in + "\n\nCaused by:\n    Is a directory"},
      {"a/b.txt/below", "Could not read \"a/b.txt/below\"" + in + "\n\nCaused by:\n    Not a directory"},
      {"../outside", "Could not read \"../outside\"" + in + "\n\nCaused by:\n    Invalid argument"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { read_if_exists(root, c.name); }), c.display);
    EXPECT_EQ(error_of([&] { read_whole(root, c.name); }), c.display);
  }
  // A file given by its path is named by its path.
  EXPECT_EQ(error_of([&] { read_if_exists(dir.path() / "folder"); }),
            "Could not read " + quoted(dir.path() / "folder") + "\n\nCaused by:\n    Is a directory");
  EXPECT_EQ(error_of([&] { read_whole(root, "missing"); }),
            "Could not read \"missing\"" + in + "\n\nCaused by:\n    No such file or directory");
}

TEST(ReadFiles, StreamReadsLargeFilesAndReportsFailures) {
  testing::TempDir dir;
  std::string big(300 * 1024, 'q');
  dir.write("big", big);
  const Folder root = Folder::open(dir.path());
  auto in = InputFile::open_if_exists(root, "big");
  ASSERT_TRUE(in);
  std::string read((std::istreambuf_iterator<char>(in->stream())), std::istreambuf_iterator<char>());
  EXPECT_EQ(read, big);
  EXPECT_NO_THROW(in->check());
  EXPECT_EQ(InputFile::open_if_exists(root, "missing"), nullptr);
  EXPECT_EQ(InputFile::open_if_exists(root, "missing/big"), nullptr);
  fs::create_directory(dir.path() / "folder");
  EXPECT_EQ(error_of([&] { InputFile::open_if_exists(root, "folder"); }),
            "Could not read \"folder\" in the working directory " + quoted(dir.path()) +
                "\n\nCaused by:\n    Is a directory");
}

TEST(AtomicWriter, StreamsChunksAndShowsNothingBeforeTheCommit) {
  testing::TempDir dir;
  dir.write("list.json", "old");
  const Folder root = Folder::open(dir.path());
  {
    AtomicWriter writer(root, "list.json", Access::Shared);
    const std::string temp = writer.temporary_path().filename().string();
    EXPECT_TRUE(is_temporary_name(temp)) << temp;
    EXPECT_EQ(temp.rfind(".list.json.", 0), 0u) << temp;
    writer.write("{\"a\":");
    writer.write("1}");
    EXPECT_EQ(dir.read("list.json"), "old");
    writer.commit();
  }
  EXPECT_EQ(dir.read("list.json"), "{\"a\":1}");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"list.json"});

  // Abandoned without a commit: the target keeps its content and the temporary file goes.
  {
    AtomicWriter writer(root, "list.json", Access::Shared);
    writer.write("half");
  }
  EXPECT_EQ(dir.read("list.json"), "{\"a\":1}");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"list.json"});

  // Below a subfolder, and a new file.
  root.create_subfolder("sub");
  {
    AtomicWriter writer(root, "sub/new.json", Access::OwnerOnly);
    EXPECT_EQ(writer.temporary_path().parent_path(), fs::path("sub"));
    writer.write("[]");
    writer.commit();
  }
  EXPECT_EQ(dir.read("sub/new.json"), "[]");
  EXPECT_EQ(names_in(dir.path() / "sub"), std::vector<std::string>{"new.json"});
}

TEST(AtomicWriter, WritersOfOneFileNeverShareATemporaryFile) {
  testing::TempDir dir;
  AtomicWriter first(Folder::open(dir.path()), "same.json", Access::Shared);
  AtomicWriter second(Folder::open(dir.path()), "same.json", Access::Shared);
  EXPECT_NE(first.temporary_path(), second.temporary_path());
  first.write("first");
  second.write("second, longer");
  first.commit();
  EXPECT_EQ(dir.read("same.json"), "first");
  second.commit();
  EXPECT_EQ(dir.read("same.json"), "second, longer");
}

TEST(AtomicWriter, FailuresNameTheFileAndLeaveNothingBehind) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "work/bearer.token/inside");
  const Folder work = Folder::open(dir.path() / "work");
  const std::string in = " in the working directory " + quoted(dir.path() / "work");
  EXPECT_EQ(error_of([&] { replace_whole(work, "bearer.token", "t", Access::OwnerOnly); }),
            "Could not replace \"bearer.token\"" + in + "\n\nCaused by:\n    Is a directory");
  EXPECT_EQ(names_in(dir.path() / "work"), std::vector<std::string>{"bearer.token"});
  EXPECT_EQ(error_of([&] { replace_whole(work, "missing/x.json", "t"); }),
            "Could not create \"missing/x.json\"" + in + "\n\nCaused by:\n    No such file or directory");
  EXPECT_EQ(error_of([&] { replace_whole(work, "../x.json", "t"); }),
            "Could not create \"../x.json\"" + in + "\n\nCaused by:\n    Invalid argument");
  EXPECT_EQ(names_in(dir.path() / "work"), std::vector<std::string>{"bearer.token"});
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"work"});
}

TEST(TemporaryNames, OnlyTheWritersOwn) {
  EXPECT_TRUE(is_temporary_name(".bearer.token.k3J9dQx0LmZa.tmp"));
  // Near misses: a suffix without a leading dot, a dot and suffix with nothing between them, and
  // dotted names with another ending.
  for (const char* name : {"x.tmp", ".tmp", "..tmp", ".json", "1700000000.json", ".1700000000.json.partial"})
    EXPECT_FALSE(is_temporary_name(name)) << name;
}

// Folders below an open folder: made when missing, listed with their entries' types, removed
// from; nothing named with ".." leaves it.
TEST(Folder, SubfoldersListingAndRemoval) {
  testing::TempDir dir;
  const Folder work = Folder::open(dir.path());
  const std::string in = " in the working directory " + quoted(dir.path());
  const Folder sub = work.subfolder("sub");
  EXPECT_EQ(work.subfolder("sub").path(), dir.path() / "sub");  // existing: opened
  work.create_subfolder("sub/inner");
  replace_whole(work, "sub/list.json", "[]", Access::OwnerOnly);
  EXPECT_EQ(read_whole(work, "sub/list.json"), "[]");
  EXPECT_EQ(read_if_exists(sub, "list.json"), "[]");

  std::vector<Folder::Entry> entries = sub.entries("\"sub\"");
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "inner");
  EXPECT_EQ(entries[0].type, Folder::EntryType::Folder);
  EXPECT_EQ(entries[1].name, "list.json");
  EXPECT_EQ(entries[1].type, Folder::EntryType::Regular);
  EXPECT_EQ(sub.entries("\"sub\"").size(), 2u);  // listed again from the start

  remove_if_exists(work, "sub/list.json");
  remove_if_exists(work, "sub/list.json");  // gone: nothing
  remove_if_exists(work, "missing/list.json");
  EXPECT_EQ(names_in(dir.path() / "sub"), std::vector<std::string>{"inner"});
  EXPECT_EQ(error_of([&] { remove_if_exists(work, "sub/inner"); }),
            "Could not remove \"sub/inner\"" + in + "\n\nCaused by:\n    Is a directory");

  dir.write("file", "x");
  EXPECT_EQ(error_of([&] { work.subfolder("file"); }),
            "Could not create the folder \"file\"" + in + "\n\nCaused by:\n    Not a directory");
  EXPECT_EQ(error_of([&] { work.subfolder("../up"); }),
            "Could not create the folder \"../up\"" + in + "\n\nCaused by:\n    Invalid argument");
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "up"));
}

// One holder at a time, whether the other is this process or another; the file names the
// holder's process while it holds it, and stays when the lock goes.
TEST(FileLock, OneHolderAtATimeAndTheFileNamesIt) {
  testing::TempDir dir;
  Folder work = Folder::open(dir.path());
  const std::uint64_t self = testing::this_process_id();
  {
    std::unique_ptr<FileLock> held = FileLock::try_take(work, "run.lock");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(dir.read("run.lock"), std::to_string(self) + "\n");
    EXPECT_EQ(FileLock::holder(work, "run.lock"), self);
    EXPECT_EQ(FileLock::try_take(work, "run.lock"), nullptr);
    EXPECT_EQ(FileLock::try_take(Folder::open(dir.path()), "run.lock"), nullptr);
  }
  EXPECT_TRUE(fs::exists(dir.path() / "run.lock"));
  // A longer id left by an earlier holder is cut to the new one.
  dir.write("run.lock", "123456789012345\n");
  EXPECT_NE(FileLock::try_take(work, "run.lock"), nullptr);
  EXPECT_EQ(dir.read("run.lock"), std::to_string(self) + "\n");

  struct Case {
    std::string content;
    std::optional<std::uint64_t> holder;
  };
  const Case cases[] = {{"", std::nullopt},
                        {"42", std::nullopt},
                        {"42\n", 42},
                        {"4x2\n", std::nullopt},
                        {"99999999999999999999999\n", std::nullopt}};
  for (const Case& c : cases) {
    dir.write("other.lock", c.content);
    EXPECT_EQ(FileLock::holder(work, "other.lock"), c.holder) << c.content;
  }
  EXPECT_EQ(FileLock::holder(work, "missing.lock"), std::nullopt);

  fs::create_directories(dir.path() / "folder.lock");
  EXPECT_EQ(error_of([&] { FileLock::try_take(work, "folder.lock"); }),
            "Could not lock \"folder.lock\"\n\nCaused by:\n    Is a directory");
}

TEST(CreateFolders, MakesEachMissingFolderAndNamesWhatIsInTheWay) {
  testing::TempDir dir;
  create_folders(dir.path() / "a/b/c");
  create_folders(dir.path() / "a/b/c");  // existing: fine
  EXPECT_TRUE(fs::is_directory(dir.path() / "a/b/c"));
  dir.write("file", "x");
  EXPECT_EQ(error_of([&] { create_folders(dir.path() / "file"); }),
            "Could not create the folder " + quoted(dir.path() / "file") + "\n\nCaused by:\n    File exists");
  EXPECT_EQ(error_of([&] { create_folders(dir.path() / "file/below"); }),
            "Could not create the folder " + quoted(dir.path() / "file/below") + "\n\nCaused by:\n    Not a directory");
}

// Paths longer than the systems' old limit of 260 characters work wherever a path is taken.
TEST(LongPaths, WorkWhereverAPathIsTaken) {
  testing::TempDir dir;
  fs::path deep = dir.path();
  for (int i = 0; i < 30; ++i) deep /= "folder-" + std::to_string(i) + "-of-a-long-path";
  ASSERT_GT(deep.native().size(), 300u);
  create_folders(deep);
  const Folder folder = Folder::open(deep);
  replace_whole(folder, "list.json", "[]", Access::OwnerOnly);
  EXPECT_EQ(read_if_exists(deep / "list.json"), "[]");
  append(deep / "list.json", "\n");
  EXPECT_EQ(read_whole(folder, "list.json"), "[]\n");
  EXPECT_EQ(read_private(deep / "list.json", 1024, Owners::User).content, "[]\n");
  EXPECT_EQ(Folder::open(deep).exposure(Owners::User), std::nullopt);
}

TEST(Append, AddsToTheEndAndCreatesTheFile) {
  testing::TempDir dir;
  append(dir.path() / "log.txt", "one\n", Access::OwnerOnly);
  append(dir.path() / "log.txt", "two\n");
  EXPECT_EQ(dir.read("log.txt"), "one\ntwo\n");
  EXPECT_EQ(error_of([&] { append(dir.path() / "missing/log.txt", "x"); }),
            "Could not append to " + quoted(dir.path() / "missing/log.txt") +
                "\n\nCaused by:\n    No such file or directory");
}

}  // namespace
}  // namespace tidewell::files
