/*
 * Checks loading and saving of contact times, a map from ids to unsigned numbers kept as
 * comma-separated lines in contact_times.csv. The fixture gives each test its own temporary
 * directory with a workspace open on it; tests write raw bytes there or call save, then look at
 * the result. Loading skips a malformed line but refuses a whole file that is not UTF-8, and
 * saving leaves out ids that loading could not give back.
 */
#include <gtest/gtest.h>

#include "sys/files.hpp"
#include "store/contact_times.hpp"
#include "lib/error.hpp"
#include "temp_dir.hpp"

namespace tidewell::contact_times {
namespace {

class ContactTimesFile : public ::testing::Test {
 protected:
  // Must stay declared before work_: members are initialised in declaration order and work_ opens
  // this directory's path. Destruction runs in reverse, so the workspace goes first.
  testing::TempDir dir_;
  workspace::Workspace work_ = workspace::Workspace::open(dir_.path());
};

TEST_F(ContactTimesFile, MissingFileIsEmpty) { EXPECT_EQ(load(work_), ContactTimes{}); }

TEST_F(ContactTimesFile, LinesAreReadTolerantly) {
  struct Case {
    const char* content;
    ContactTimes expected;
  };
  // A line counts when digits, with at most one leading plus, directly follow the first comma;
  // anything after a second comma is ignored, and the last of repeated ids wins. A space, a minus,
  // a fraction or a hex prefix drops the line. The largest value kept is 2^64 - 1; 2^64 is
  // dropped, not clamped.
  const Case cases[] = {
      {"a,5\nb,37\n", {{"a", 5}, {"b", 37}}},
      {"a,5\r\nb,6\r\n", {{"a", 5}, {"b", 6}}},
      {"a,5\na,7\n", {{"a", 7}}},
      {"a,+12\n,3\nb,4,extra,more\nc,9", {{"a", 12}, {"", 3}, {"b", 4}, {"c", 9}}},
      {"a, 5\nb\nc,\nd,5 \ne,-1\nf,++1\ng,1.5\nh,0x10\n\n", {}},
      {"max,18446744073709551615\nover,18446744073709551616\n", {{"max", 18446744073709551615u}}},
      {"\xc3\xa9t\xc3\xa9,1\n", {{"\xc3\xa9t\xc3\xa9", 1}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    dir_.write("contact_times.csv", c.content);
    EXPECT_EQ(load(work_), c.expected) << c.content;
  }
}

TEST_F(ContactTimesFile, NotUtf8FailsAsAWhole) {
  // Three kinds of bad UTF-8: a byte that never occurs in it, an overlong form of "/", and an
  // encoded surrogate (U+D800). The good first line does not rescue the file.
  for (const char* content : {"a,1\nb\xff,2\n", "a,1\n\xc0\xaf,2\n", "a,1\n\xed\xa0\x80,2\n"}) {
    dir_.write("contact_times.csv", content);
    EXPECT_THROW(load(work_), Error) << content;
  }
}

TEST_F(ContactTimesFile, FailuresNameTheFileAndTheReason) {
  dir_.write("contact_times.csv", "a,1\n\xff\n");
  try {
    load(work_);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.display(),
              "Could not read \"contact_times.csv\" in the working directory " + files::quoted(dir_.path()) +
                  "; removing it makes the next average download the timelines again\n\nCaused by:\n    the file "
                  "is not UTF-8 text");
  }
  std::filesystem::remove(dir_.path() / "contact_times.csv");
  std::filesystem::create_directory(dir_.path() / "contact_times.csv");
  try {
    load(work_);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // Unlike the UTF-8 failure above, this message carries no advice to remove the file.
    EXPECT_EQ(e.display(), "Could not read \"contact_times.csv\" in the working directory " +
                               files::quoted(dir_.path()) + "\n\nCaused by:\n    Is a directory");
  }
}

TEST_F(ContactTimesFile, SaveWritesOneLinePerEntryAndReadsBack) {
  dir_.write("contact_times.csv", "old,1\nold,2\nstale line\n");
  ContactTimes contacts = {{"p2", 0}, {"p1", 37}, {"", 18446744073709551615u}};
  save(work_, contacts);
  // Entries come out in id order with the empty id first, although p2 is listed first above, and a
  // time of 0 is still written.
  EXPECT_EQ(dir_.read("contact_times.csv"), ",18446744073709551615\np1,37\np2,0\n");
  EXPECT_EQ(load(work_), contacts);

  save(work_, {});
  EXPECT_EQ(dir_.read("contact_times.csv"), "");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator()), 1)
      << "no temporary file left behind";
}

TEST_F(ContactTimesFile, IdsThatCannotBeReadBackAreNotWritten) {
  // Written as they are, "x\ny" would come back as the id "y", and "a,b" would put "b" where the
  // number belongs.
  save(work_, {{"ok", 1}, {"x\ny", 2}, {"a,b", 3}, {"c\r", 4}});
  EXPECT_EQ(dir_.read("contact_times.csv"), "ok,1\n");
}

TEST_F(ContactTimesFile, SaveIntoARemovedDirectoryFails) {
  std::filesystem::create_directory(dir_.path() / "gone");
  // Opened while the directory still exists, so that the failure below comes from save and not
  // from open.
  workspace::Workspace gone = workspace::Workspace::open(dir_.path() / "gone");
  std::filesystem::remove(dir_.path() / "gone");
  // Wine keeps a removed folder in place while a handle to it is open (the working directory's
  // is), and lets files be made in it: there, nothing can be shown.
  std::error_code unknown;
  // The error_code overload keeps exists from throwing; if the query fails it returns false and
  // the check below still runs.
  if (std::filesystem::exists(dir_.path() / "gone", unknown))
    GTEST_SKIP() << "the system keeps a removed folder while it is open";
  EXPECT_THROW(save(gone, {{"a", 1}}), Error);
}

}  // namespace
}  // namespace tidewell::contact_times
