// The interrupt as a request to stop: listened for, it reaches the listener and the process
// goes on; not listened for, it ends the process as an interrupt does by default.

#include "sys/cancel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stop_token>
#include <thread>

#include "lib/error.hpp"

namespace tidewell::cancel {
namespace {

using namespace std::chrono_literals;

// Polls rather than checking once, since the callback may not have run yet when the request
// returns. It gives up after 1000 sleeps of 10 ms, about 10 seconds, so a lost request fails the
// test instead of hanging it.
bool eventually(const std::atomic<int>& count, int at_least) {
  for (int i = 0; i < 1000; ++i) {
    if (count.load() >= at_least) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(Interrupt, ListenedForItAsksToStop) {
  {
    // Declared before the listener, whose callback refers to it, so that it is destroyed after the
    // listener.
    std::atomic<int> asked{0};
    Listener listener([&] { ++asked; });
    EXPECT_FALSE(listener.requested());
    std::raise(SIGINT);
    EXPECT_TRUE(eventually(asked, 1));
    EXPECT_TRUE(listener.requested());
    EXPECT_EQ(listener.request(), Request::Interrupt);
  }
  // The block above has destroyed its listener; a second one alongside it would throw.
  std::atomic<int> asked{0};
  Listener listener([&] { ++asked; });
  interrupt();  // Ctrl-C read as a key
  EXPECT_TRUE(eventually(asked, 1));
  EXPECT_TRUE(listener.requested());
}

TEST(Interrupt, TerminateAndHangUpAskToStopTooAndTheFirstIsTheOneRecorded) {
  for (int sig : {SIGTERM, SIGHUP}) {
    std::atomic<int> asked{0};
    // Copies of a stop_source share one stop state, so a stop requested through the listener's
    // shows here too.
    std::stop_source stop;
    Listener listener([&] { ++asked; }, stop);
    EXPECT_FALSE(listener.request());
    std::raise(sig);
    EXPECT_TRUE(eventually(asked, 1)) << sig;
    EXPECT_TRUE(stop.stop_requested());
    EXPECT_EQ(listener.request(), sig == SIGTERM ? Request::Terminate : Request::HangUp);
  }
}

TEST(Interrupt, ASecondRequestEndsTheProcessAtOnceByItsSignal) {
  // The two signals differ so that the exit status tells which one ended the child: SIGINT, the
  // second. The sleep leaves time for that; a child that outlives it fails the test.
  EXPECT_EXIT(
      {
        Listener listener;
        std::raise(SIGTERM);
        std::raise(SIGINT);
        std::this_thread::sleep_for(10s);
      },
      ::testing::KilledBySignal(SIGINT), "");
  EXPECT_EXIT(
      {
        Listener listener;
        interrupt();  // Ctrl-C read as a key, twice
        interrupt();
        std::this_thread::sleep_for(10s);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

TEST(Interrupt, TheListenerEndsTheProcessAsWhatAskedEndsIt) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // Each signal gets its own child process, so the loop survives the deaths. Status 3 marks a
    // callback that never ran.
    EXPECT_EXIT(
        {
          std::atomic<int> asked{0};
          Listener listener([&] { ++asked; });
          std::raise(sig);
          if (!eventually(asked, 1)) std::exit(3);
          listener.end_process();
        },
        ::testing::KilledBySignal(sig), "")
        << sig;
  }
}

TEST(Interrupt, AnIgnoredHangUpStaysIgnored) {
  // The signal is ignored before the listener exists, and only in the child, leaving the test
  // process's own handling alone.
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        std::atomic<int> asked{0};
        Listener listener([&] { ++asked; });
        std::raise(SIGHUP);
        std::this_thread::sleep_for(200ms);
        std::exit(asked.load() == 0 && !listener.requested() ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Interrupt, OneListenerAtATime) {
  {
    Listener first;
    EXPECT_THROW(Listener second, Error);
  }
  // Destroying the first listener frees the place, and the new one starts with no request.
  Listener again;
  EXPECT_FALSE(again.requested());
}

TEST(Interrupt, NotListenedForItEndsTheProcess) {
  EXPECT_EXIT(interrupt(), ::testing::KilledBySignal(SIGINT), "");
  // The inner braces end the listener before the signal is raised, so the default ending must be
  // back by then.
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
