// The requests to stop on Windows, the counterpart of cancel_test.cpp: a console control event
// (Ctrl-C, Ctrl-Break) listened for reaches the listener and the process goes on; a second one,
// or one not listened for, ends the process with STATUS_CONTROL_C_EXIT, as the system's own
// handler ends a console program. The events are real: each case runs in a child with a console
// of its own (AllocConsole; under ctest the tests have none) and sends the event to it.
// What Wine cannot show: a closed console window, a sign-off and a shutdown (they ask to stop
// as a hang-up and a request to terminate do).

#include "sys/cancel.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "interrupt_exit.hpp"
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

// Gives the child a console of its own, with Ctrl-C delivered to its handlers. Exits with 20
// when the console cannot be had.
void own_console() {
  static bool ready = false;
  if (ready) return;
  ::FreeConsole();
  if (!::AllocConsole()) std::exit(20);
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ready = true;
}

// Sends `event` to every process on the child's own console (this one alone).
void send_on_own_console(DWORD event) {
  own_console();
  if (!::GenerateConsoleCtrlEvent(event, 0)) std::exit(21);
}

TEST(ConsoleControl, ListenedForCtrlCAndCtrlBreakAskToStop) {
  EXPECT_EXIT(
      {
        for (DWORD event : {static_cast<DWORD>(CTRL_C_EVENT), static_cast<DWORD>(CTRL_BREAK_EVENT)}) {
          std::atomic<int> asked{0};
          std::stop_source stop;
          Listener listener([&] { ++asked; }, stop);
          if (listener.requested()) std::exit(1);
          own_console();
          if (!::GenerateConsoleCtrlEvent(event, 0)) {
            // Wine sends no Ctrl-Break to a console's processes (GenerateConsoleCtrlEvent fails).
            if (event == CTRL_BREAK_EVENT) break;
            std::exit(21);
          }
          if (!eventually(asked, 1)) std::exit(2);
          if (!stop.stop_requested() || listener.request() != Request::Interrupt) std::exit(3);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ConsoleControl, ASecondOneEndsTheProcessAtOnce) {
  EXPECT_EXIT(
      {
        std::atomic<int> asked{0};
        Listener listener([&] { ++asked; });
        send_on_own_console(CTRL_C_EVENT);
        if (!eventually(asked, 1)) std::exit(2);
        send_on_own_console(CTRL_C_EVENT);
        std::this_thread::sleep_for(10s);
        std::exit(4);
      },
      testing::ended_by_interrupt(), "");
}

TEST(ConsoleControl, NotListenedForItEndsTheProcess) {
  EXPECT_EXIT(
      {
        { Listener gone; }
        send_on_own_console(CTRL_C_EVENT);
        std::this_thread::sleep_for(10s);
        std::exit(4);
      },
      testing::ended_by_interrupt(), "");
}

// Ctrl-C read as a key (interrupt()), as on POSIX.
TEST(ConsoleControl, CtrlCAsAKeyAsksAListenerOnceThenEndsTheProcess) {
  {
    std::atomic<int> asked{0};
    Listener listener([&] { ++asked; });
    interrupt();
    EXPECT_TRUE(eventually(asked, 1));
    EXPECT_TRUE(listener.requested());
    EXPECT_EQ(listener.request(), Request::Interrupt);
  }
  EXPECT_EXIT(
      {
        Listener listener;
        interrupt();
        interrupt();
        std::this_thread::sleep_for(10s);
      },
      testing::ended_by_interrupt(), "");
  EXPECT_EXIT(interrupt(), testing::ended_by_interrupt(), "");
}

TEST(ConsoleControl, TheListenerEndsTheProcessAsAnInterruptDoes) {
  EXPECT_EXIT(
      {
        Listener listener;
        interrupt();
        listener.end_process();
      },
      testing::ended_by_interrupt(), "");
}

// A process started with Ctrl-C ignored (SetConsoleCtrlHandler(NULL, TRUE), inherited by the
// programs it starts) keeps ignoring it while it listens.
TEST(ConsoleControl, AnIgnoredCtrlCStaysIgnored) {
  EXPECT_EXIT(
      {
        own_console();
        ::SetConsoleCtrlHandler(nullptr, TRUE);
        std::atomic<int> asked{0};
        Listener listener([&] { ++asked; });
        if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) std::exit(21);
        std::this_thread::sleep_for(200ms);
        std::exit(asked.load() == 0 && !listener.requested() ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ConsoleControl, OneListenerAtATime) {
  {
    Listener first;
    EXPECT_THROW(Listener second, Error);
  }
  Listener again;
  EXPECT_FALSE(again.requested());
}

}  // namespace
}  // namespace tidewell::cancel
