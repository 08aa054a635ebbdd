// The system clock on Windows: the local date through localtime_s (the C runtime's, which
// follows the system's time zone, or TZ when it is set), pauses slept by the thread.

#include "sys/clock.hpp"

#include <ctime>
#include <thread>

namespace tidewell::clock {
namespace {

class SystemClock : public Clock {
 public:
  Instant now() const override { return std::chrono::system_clock::now(); }
  std::chrono::year_month_day local_date() const override {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    if (localtime_s(&local, &t) != 0)  // only for a time before 1970 or after 3000
      return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(now())};
    return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  }
  void sleep_for(Duration span) const override {
    if (span > Duration::zero()) std::this_thread::sleep_for(span);
  }
};

}  // namespace

const Clock& system() {
  static SystemClock clock;
  return clock;
}

}  // namespace tidewell::clock
