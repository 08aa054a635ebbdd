#include "sys/process.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tidewell::process {
namespace {

// In a child, so that the test program itself keeps its core dumps: after the call the
// process is not dumpable and its core file limits, soft and hard, are 0.
TEST(Process, DisableCoreDumpsMakesTheProcessNotDumpableWithNoCoreLimit) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_CORE, &unlimited);
    if (::prctl(PR_GET_DUMPABLE) != 1) ::_exit(10);
    disable_core_dumps();
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) != 0) ::_exit(11);
    int failed = 0;
    if (::prctl(PR_GET_DUMPABLE) != 0) failed |= 1;
    if (core.rlim_cur != 0) failed |= 2;
    if (core.rlim_max != 0) failed |= 4;
    ::_exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 10) << "the child was not dumpable to begin with";
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "still dumpable";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "a soft core file limit";
  EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "a hard core file limit";
}

}  // namespace
}  // namespace tidewell::process
