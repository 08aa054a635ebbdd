// The interrupt as a request to stop: listened for, it reaches the listener and the process
// goes on; not listened for, it ends the process as an interrupt does by default.

#include "sys/cancel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "lib/error.hpp"

namespace tidewell::cancel {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::atomic<int>& count, int at_least) {
  for (int i = 0; i < 1000; ++i) {
    if (count.load() >= at_least) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(Interrupt, ListenedForItAsksToStopOncePerInterrupt) {
  std::atomic<int> asked{0};
  Listener listener([&] { ++asked; });
  EXPECT_FALSE(listener.requested());
  std::raise(SIGINT);
  EXPECT_TRUE(eventually(asked, 1));
  EXPECT_TRUE(listener.requested());
  interrupt();  // Ctrl-C read as a key
  EXPECT_TRUE(eventually(asked, 2));
}

TEST(Interrupt, OneListenerAtATime) {
  {
    Listener first;
    EXPECT_THROW(Listener second, Error);
  }
  Listener again;
  EXPECT_FALSE(again.requested());
}

TEST(Interrupt, NotListenedForItEndsTheProcess) {
  EXPECT_EXIT(interrupt(), ::testing::KilledBySignal(SIGINT), "");
  EXPECT_EXIT(
      {
        { Listener gone; }
        std::raise(SIGINT);
        std::this_thread::sleep_for(10s);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
}  // namespace tidewell::cancel
