// Another account on the same machine, staged against the built program: a .env that someone
// else can write (by its mode, through the user's private group as another account's primary
// group, by an ACL entry), owns, or has made a FIFO, a link or a huge sparse file; a working
// directory that someone else made or may write to; and links planted inside the user's own
// working directory. None of them is loaded, read or written through; each is named with its
// reason and fix. What the program creates is the user's alone (folders 0700, files 0600).
//
// Giving files to another uid and mount namespaces need root: those cases say so and skip
// when the tests do not run as root (CI runs them as root).

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "programs.hpp"
#include "sys/files.hpp"
#include "process.hpp"
#include "program.hpp"
#include "menu.hpp"
#include "pty.hpp"
#include "sandbox.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing::shared_machine_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kErrorPrefix = "Ran into an error while processing: ";
const std::string kPathPrompt = "Path to cache data fetched and processed from church servers.";
const std::string kSaveQuestion = "Save this for future startups?";
const std::string kLinkCause = " is a symbolic link, and links below the working directory are not followed";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

bool is_root() { return ::geteuid() == 0; }

// A uid that no account has: the other user of these tests.
uid_t stranger() {
  static const uid_t uid = [] {
    uid_t candidate = 4242;
    while (::getpwuid(candidate)) ++candidate;
    return candidate;
  }();
  return uid;
}

// Runs `command` through the shell; true when it exits with 0.
bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool have_setfacl() { return shell("command -v setfacl"); }

// Settings that need nothing asked, and origins where nothing listens (nothing here signs in).
std::map<std::string, std::string> settled_env(const TempDir& dir, const fs::path& work) {
  fs::create_directories(dir.path() / "home");
  return {{"HOME", (dir.path() / "home").string()},
          {"XDG_RUNTIME_DIR", (dir.path() / "home").string()},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()},
          {"CHURCH_USERNAME", "elder"},
          {"CHURCH_PASSWORD", "pw"},
          {"WORKING_PATH", work.string()},
          {"SERVICE_ORIGIN", "http://127.0.0.1:9"},
          {"IDENTITY_ORIGIN", "http://localhost:9"},
          {"NO_COLOR", "1"}};
}

ProcessResult run(const fs::path& program, std::vector<std::string> args, const fs::path& cwd,
                  std::map<std::string, std::string> env) {
  ProcessOptions options;
  options.args = std::move(args);
  options.cwd = cwd;
  options.env = std::move(env);
  options.timeout = 60s;
  return run_process(program, options);
}

// The line that refuses a .env.
std::string refused(const fs::path& file, const std::string& reason, const std::string& fix) {
  return "Could not use " + files::quoted(file) + ": " + reason + "; its settings are ignored (fix: " + fix + ")\n";
}

// ---- .env ---------------------------------------------------------------------------------

// A .env that is loaded sets TIDEWELL_PARALLEL_REQUESTS out of range, which stops the start-up:
// exit status 101 shows that a file was loaded. The trusted file sits in the test folder; the
// one under test in "a"; the program runs in "a/b", so the search passes "b" first.
class Dotenv : public ::testing::Test {
 protected:
  Dotenv() {
    fs::create_directories(run_in_);
    fs::create_directories(work_);
    dir_.write(".env", "TIDEWELL_PARALLEL_REQUESTS=99\n");
  }

  ProcessResult start(const fs::path& program = TIDEWELL_BINARY, std::vector<std::string> args = {"exit"}) {
    return run(program, std::move(args), run_in_, settled_env(dir_, work_));
  }

  // The program found `file` refused with `line`, loaded nothing and went on.
  void expect_refused(const ProcessResult& r, const std::string& line) {
    EXPECT_EQ(r.exit_status, 0) << "a .env was loaded (the parent's, or this one)\n" << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(contains(r.err, line)) << r.err;
    EXPECT_FALSE(contains(r.err, "TIDEWELL_PARALLEL_REQUESTS")) << r.err;
  }

  TempDir dir_;
  fs::path run_in_ = dir_.path() / "a" / "b";
  fs::path file_ = dir_.path() / "a" / ".env";
  fs::path work_ = dir_.path() / "work";
};

// Each of these stops the search where it is, with its reason and fix; the trusted .env above
// it is not taken instead.
TEST_F(Dotenv, OneThatCannotBeTrustedIsNamedAndStopsTheSearch) {
  const std::string marker = "TIDEWELL_PARALLEL_REQUESTS=98\n";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> stage;
    std::string reason;
    std::string fix;
    bool needs_setfacl = false;
  };
  const Case cases[] = {
      {"a FIFO, which would block a reader", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       "it is not a regular file (a FIFO)", "remove it"},
      {"a link to /dev/zero, which never ends", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
       "it is a symbolic link", "replace the link with a file of your own"},
      {"a file of the user's own, larger than any settings file",
       [&](const fs::path& f) {
         std::ofstream out(f, std::ios::binary);
         out << marker;
         for (int i = 0; i < 40000; ++i) out << "# a comment line that fills the file to two MiB......\n";
         ::chmod(f.c_str(), 0600);
       },
       "it is larger than 1 MiB", "keep only the settings in it"},
      {"world-writable",
       [&](const fs::path& f) {
         std::ofstream(f) << marker;
         ::chmod(f.c_str(), 0646);
       },
       "other users may write to it", "chmod go-w " + files::quoted(file_)},
      {"an ACL entry that lets another user write",
       [&](const fs::path& f) {
         std::ofstream(f) << marker;
         ::chmod(f.c_str(), 0600);
         ASSERT_TRUE(shell("setfacl -m u:" + std::to_string(stranger()) + ":rw " + f.string()));
       },
       "its access control list lets user " + std::to_string(stranger()) + " write to it",
       "setfacl -x u:" + std::to_string(stranger()) + " " + files::quoted(file_), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_setfacl && !have_setfacl()) {
      ADD_FAILURE() << "setfacl is missing: scripts/install-deps installs the acl package";
      continue;
    }
    fs::remove(file_);
    c.stage(file_);
    expect_refused(start(), refused(file_, c.reason, c.fix));
  }

  // The control: the same search loads a file that is the user's own.
  fs::remove(file_);
  std::ofstream(file_) << marker;
  ::chmod(file_.c_str(), 0600);
  ProcessResult trusted = start();
  EXPECT_EQ(trusted.exit_status, 101) << trusted.err;
  EXPECT_TRUE(contains(trusted.err, "'98'")) << trusted.err;
}

// Another user's .env is judged by its owner before a byte is read: a sparse 512 MiB file
// costs nothing. (Read whole first, it took over 512 MiB, or failed silently under a limit.)
TEST_F(Dotenv, AnotherUsersHugeFileIsRefusedBeforeAByteIsRead) {
  if (!is_root()) GTEST_SKIP() << "giving the file to another uid needs root";
  {
    std::ofstream out(file_, std::ios::binary);
    out << "TIDEWELL_PARALLEL_REQUESTS=98\n";
  }
  fs::resize_file(file_, 512ull * 1024 * 1024);  // sparse: no disk taken
  ASSERT_EQ(::chown(file_.c_str(), stranger(), stranger()), 0);
  ::chmod(file_.c_str(), 0644);

  // GNU time reports the program's peak resident memory as the last line on standard error.
  ProcessResult r = start("/usr/bin/time", {"-f", "peak %M KiB", TIDEWELL_BINARY, "exit"});
  expect_refused(r, refused(file_, "it is owned by another user",
                            "check what it holds, then take it over with sudo chown root " + files::quoted(file_) +
                                ", or remove it"));
  const auto at = r.err.rfind("peak ");
  ASSERT_NE(at, std::string::npos) << r.err;
  const long kib = std::stol(r.err.substr(at + 5));
  EXPECT_LT(kib, 128 * 1024) << "the file was read";
}

// The user's private group is another account's primary group: primary members are not listed
// in /etc/group, so a group-writable .env is open to that account. Staged with a passwd and a
// group file of this test's own, bind-mounted over /etc in a mount namespace of the run's own.
TEST_F(Dotenv, AGroupWritableFileIsRefusedWhenThePrivateGroupHasAPrimaryMember) {
  if (!is_root()) GTEST_SKIP() << "bind-mounting over /etc and acting as another uid need root";
  if (!shell("unshare --mount true")) GTEST_SKIP() << "cannot create a mount namespace here (unshare --mount)";
  const uid_t user = ::geteuid();
  const gid_t group = ::getegid();
  const struct passwd* self = ::getpwuid(user);
  ASSERT_NE(self, nullptr);
  const std::string name = self->pw_name;

  // This user and its private group, which has no listed member, and "mallory", whose primary
  // group it is.
  const fs::path passwd =
      dir_.write("etc/passwd", name + ":x:" + std::to_string(user) + ":" + std::to_string(group) +
                                   "::/root:/bin/sh\nmallory:x:" + std::to_string(stranger()) + ":" +
                                   std::to_string(group) + "::/nonexistent:/usr/sbin/nologin\n");
  const fs::path groups = dir_.write("etc/group", name + ":x:" + std::to_string(group) + ":\n");
  std::ofstream(file_) << "TIDEWELL_PARALLEL_REQUESTS=98\n";
  ASSERT_EQ(::chown(file_.c_str(), user, group), 0);
  ::chmod(file_.c_str(), 0664);  // as a umask of 002 leaves it

  // Mallory can indeed write it (once the folders on the way let others pass, as a home does).
  for (const fs::path& folder : {dir_.path(), dir_.path() / "a"}) ::chmod(folder.c_str(), 0755);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(stranger()) != 0) ::_exit(2);
    int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the primary member could not write the file: " << status;

  const std::string script =
      "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/group && "
      "getent passwd mallory >/dev/null && getent group " +
      name + " >/dev/null && exec \"$3\" exit";
  ProcessResult r = run("/usr/bin/unshare",
                        {"--mount", "--propagation", "private", "/bin/sh", "-c", script, "staged", passwd.string(),
                         groups.string(), TIDEWELL_BINARY},
                        run_in_, settled_env(dir_, work_));
  ASSERT_FALSE(contains(r.err, "mount:")) << r.err;
  expect_refused(r, refused(file_, "other users may write to it", "chmod go-w " + files::quoted(file_)));
}

// ---- The working directory ----------------------------------------------------------------

// In a shared folder (mode 1777), another user made the folder tidewell would use, open to
// everyone, with a people list of its choosing and "reports" leading elsewhere. Given by
// WORKING_PATH, it stops the start-up before anything is read or written there.
TEST(WorkingDirectory, OneMadeByAnotherUserStopsTheStartUp) {
  if (!is_root()) GTEST_SKIP() << "making a folder as another uid needs root";
  TempDir dir;
  Sandbox sandbox({.args = {"--persons", "6", "--zones", "1", "--candidates", "2"}});
  const fs::path shared = dir.path() / "shared";
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(shared);
  fs::create_directories(elsewhere);
  ::chmod(shared.c_str(), 01777);
  const fs::path work = shared / "rm_working_path";
  fs::create_directories(work / "people_lists");
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  const fs::path planted = work / "people_lists" / (std::to_string(now) + ".json");
  std::ofstream(planted) << "{\"persons\":[]}";
  fs::create_symlink(elsewhere, work / "reports");
  for (const fs::path& p : {work, work / "people_lists", planted}) {
    ASSERT_EQ(::lchown(p.c_str(), stranger(), stranger()), 0);
    ::chmod(p.c_str(), fs::is_directory(p) ? 0777 : 0666);
  }
  ASSERT_EQ(::lchown((work / "reports").c_str(), stranger(), stranger()), 0);
  const std::vector<std::string> before = names_in(work);

  std::map<std::string, std::string> env = sandbox.env();
  env["WORKING_PATH"] = work.string();
  env["HOME"] = dir.path().string();
  ProcessResult r = run(TIDEWELL_BINARY, {"report"}, shared, env);
  EXPECT_EQ(r.exit_status, 101) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "Could not use the working directory " + files::quoted(work))) << r.err;
  EXPECT_TRUE(contains(r.err, "it is owned by another user (fix: use a folder of your own as the working directory)"))
      << r.err;
  EXPECT_EQ(names_in(work), before) << "nothing is written there (cookies.json, reports)";
  EXPECT_TRUE(names_in(elsewhere).empty());
  EXPECT_EQ(sandbox.count("people"), 0);
  EXPECT_EQ(sandbox.count("authtoken"), 0);
}

// The user's own working directory, but others may write to it: by its mode or an ACL entry.
TEST(WorkingDirectory, OneOthersMayWriteStopsTheStartUpWithItsFix) {
  TempDir dir;
  const fs::path work = dir.path() / "work";
  struct Case {
    std::string name;
    mode_t mode;
    std::string acl;  // setfacl -m entry, or none
    std::string reason;
    std::string fix;
  };
  const std::string acl_user = std::to_string(stranger());
  const Case cases[] = {
      {"world-writable", 0777, "", "other users may write to it", "chmod go-w " + files::quoted(work)},
      {"group-writable", 0770, "", "other users may write to it", "chmod go-w " + files::quoted(work)},
      {"sticky but world-writable", 01777, "", "other users may write to it", "chmod go-w " + files::quoted(work)},
      {"an ACL entry for another user", 0700, "u:" + acl_user + ":rwx",
       "its access control list lets user " + acl_user + " write to it",
       "setfacl -x u:" + acl_user + " " + files::quoted(work)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work);
    fs::create_directories(work);
    ::chmod(work.c_str(), c.mode);
    if (!c.acl.empty()) {
      if (!have_setfacl()) {
        ADD_FAILURE() << "setfacl is missing: scripts/install-deps installs the acl package";
        continue;
      }
      ASSERT_TRUE(shell("setfacl -m " + c.acl + " " + work.string()));
    }
    ProcessResult r = run(TIDEWELL_BINARY, {"exit"}, dir.path(), settled_env(dir, work));
    EXPECT_EQ(r.exit_status, 101) << r.err;
    EXPECT_TRUE(contains(r.err, "Could not use the working directory " + files::quoted(work) + "\n\nCaused by:\n    " +
                                    c.reason + " (fix: " + c.fix + ")\n"))
        << r.err;
    EXPECT_TRUE(names_in(work).empty()) << "cookies.json was created";
  }
}

void choose_yes(PtyProcess& p, const std::string& question) {
  ASSERT_TRUE(p.wait_for(question)) << p.output();
  p.write(keys::kDown);
  p.write(keys::kEnter);
}

void answer(PtyProcess& p, const std::string& prompt, const std::string& text) {
  ASSERT_TRUE(p.wait_for(prompt)) << p.output();
  p.write(text);
  p.write(keys::kEnter);
}

void exit_from_menu(PtyProcess& p) {
  ASSERT_TRUE(p.wait_for("Choose an option")) << p.output();
  ASSERT_TRUE(choose_from_menu(p, "exit"));
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}

// Accepting the default working directory: a fresh one is made 0700 and .env is created 0600;
// one that another user made first is refused and asked again, and its path never reaches .env.
TEST(WorkingDirectory, TheDefaultIsTheUsersOwnOrAskedAgain) {
  TempDir dir;
  auto env = settled_env(dir, "");
  env.erase("WORKING_PATH");
  PtyOptions options;
  options.env = env;
  options.columns = 250;

  options.cwd = dir.path() / "fresh";
  fs::create_directories(options.cwd);
  {
    PtyProcess p(TIDEWELL_BINARY, options);
    answer(p, kPathPrompt, "");
    choose_yes(p, kSaveQuestion);
    exit_from_menu(p);
  }
  EXPECT_EQ(mode_of(options.cwd / "rm_working_path"), 0700u);
  EXPECT_EQ(mode_of(options.cwd / ".env"), 0600u);

  if (!is_root()) GTEST_SKIP() << "making a folder as another uid needs root";
  const fs::path shared = dir.path() / "shared";
  fs::create_directories(shared / "rm_working_path");
  ::chmod(shared.c_str(), 01777);
  ASSERT_EQ(::chown((shared / "rm_working_path").c_str(), stranger(), stranger()), 0);
  ::chmod((shared / "rm_working_path").c_str(), 0777);
  const fs::path mine = dir.path() / "home" / "tidewell-data";
  options.cwd = shared;
  {
    PtyProcess p(TIDEWELL_BINARY, options);
    answer(p, kPathPrompt, "");
    ASSERT_TRUE(p.wait_for("Could not use " + files::quoted(shared / "rm_working_path") +
                           ": it is owned by another user (fix: use a folder of your own as the working directory)."))
        << p.output();
    answer(p, kPathPrompt, "~/tidewell-data");
    choose_yes(p, "does not exist. Create it?");
    choose_yes(p, kSaveQuestion);
    exit_from_menu(p);
  }
  EXPECT_EQ(read_file(shared / ".env"), "WORKING_PATH=" + mine.string() + "\n");
  EXPECT_EQ(mode_of(mine), 0700u);
  EXPECT_TRUE(names_in(shared / "rm_working_path").empty());
}

// A working directory of the user's own, given as a link to it: it works, and every folder and
// file that holds the mission's people is the user's alone.
TEST(WorkingDirectory, GivenAsALinkItWorksAndWhatItHoldsIsOwnerOnly) {
  TempDir dir;
  Sandbox sandbox({.args = {"--persons", "12", "--zones", "2", "--candidates", "2"}});
  const fs::path real = dir.path() / "real";
  fs::create_directories(real);
  fs::create_symlink(real, dir.path() / "link");
  std::map<std::string, std::string> env = sandbox.env();
  env["WORKING_PATH"] = (dir.path() / "link").string();
  env["HOME"] = dir.path().string();
  for (const char* word : {"generate", "average"}) {
    ProcessResult r = run(TIDEWELL_BINARY, {word}, dir.path(), env);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_FALSE(contains(r.out, kErrorPrefix)) << r.out;
  }
  EXPECT_EQ(mode_of(real / "people_lists"), 0700u);
  EXPECT_EQ(mode_of(real / "reports"), 0700u);
  EXPECT_EQ(mode_of(real / "reports" / (today() + ".json")), 0600u);
  EXPECT_EQ(mode_of(real / "contact_times.csv"), 0600u);
  EXPECT_EQ(mode_of(real / "bearer.token"), 0600u);
  EXPECT_EQ(mode_of(real / "cookies.json"), 0600u);
  const std::vector<std::string> lists = names_in(real / "people_lists");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(mode_of(real / "people_lists" / lists.front()), 0600u);
}

// Links planted inside the user's own working directory are refused with a clear error: nothing
// is written through them and nothing they lead to is read.
TEST(WorkingDirectory, LinksPlantedInsideAreNeverFollowed) {
  TempDir dir;
  Sandbox sandbox({.args = {"--persons", "12", "--zones", "2", "--candidates", "2"}});
  const fs::path work = dir.path() / "work";
  const fs::path outside = dir.path() / "outside";
  std::map<std::string, std::string> env = sandbox.env();
  env["WORKING_PATH"] = work.string();
  env["HOME"] = dir.path().string();
  const std::string report_name = "reports/" + today() + ".json";

  struct Case {
    std::string name;   // the link, relative to the working directory
    std::string word;   // the command that meets it
    std::string error;  // the error's first line
    bool to_folder;     // the link leads to a folder (else to a file)
  };
  const Case cases[] = {
      {"reports", "generate", "Could not use the folder \"reports\"", true},
      {"people_lists", "generate", "Could not use the folder \"people_lists\"", true},
      {report_name, "report",
       "Could not read the report " + files::quoted(report_name) + "; `tidewell generate` builds it again", false},
      {"contact_times.csv", "average", "Could not read \"contact_times.csv\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work);
    fs::remove_all(outside);
    fs::create_directories(work);
    fs::create_directories(outside);
    // The file a link leads to is one the program would take: today's report as generate wrote
    // it, or a contact time.
    fs::path target = outside;
    if (!c.to_folder) {
      ProcessResult first = run(TIDEWELL_BINARY, {"generate"}, dir.path(), env);
      ASSERT_EQ(first.exit_status, 0) << first.err;
      target = outside / "planted";
      if (c.word == "report") {
        fs::rename(work / report_name, target);
      } else {
        std::ofstream(target) << "planted-guid,5\n";
      }
    }
    fs::create_directories((work / c.name).parent_path());
    fs::create_symlink(target, work / c.name);
    const std::vector<std::string> outside_before = names_in(outside);
    const std::string target_before = c.to_folder ? "" : read_file(target);

    ProcessResult r = run(TIDEWELL_BINARY, {c.word}, dir.path(), env);
    EXPECT_EQ(r.exit_status, 1) << r.err;  // the command failed
    const std::string cause = files::quoted(c.name) + kLinkCause;
    // A file of the working directory is named from it, with its absolute path once.
    const std::string in = c.to_folder || c.word != "report" ? " in the working directory " + files::quoted(work) : "";
    EXPECT_TRUE(contains(r.out, kErrorPrefix + c.error + in + "\n\nCaused by:\n")) << r.out;
    EXPECT_TRUE(contains(r.out, cause + "\n")) << r.out;
    EXPECT_EQ(names_in(outside), outside_before);
    if (!c.to_folder) {
      EXPECT_EQ(read_file(target), target_before);
    }
    EXPECT_TRUE(fs::is_symlink(work / c.name));
  }
}

}  // namespace
}  // namespace tidewell::testing::shared_machine_test
