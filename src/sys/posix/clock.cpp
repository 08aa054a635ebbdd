/*
 * Supplies the time through the Clock interface, from the running system or from a fixed instant,
 * and formats dates as text. The system clock is one shared object without state of its own, made
 * at the first call.
 */
#include "sys/clock.hpp"

#include <fmt/format.h>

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
    localtime_r(&t, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024.
    return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  }
  void sleep_for(Duration span) const override { std::this_thread::sleep_for(span); }
};

}  // namespace

const Clock& system() {
  static SystemClock clock;
  return clock;
}

std::string date_text(std::chrono::year_month_day date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

std::chrono::year_month_day FixedClock::local_date() const {
  // Takes the day at_ falls in without applying a time zone, unlike SystemClock, which asks
  // localtime_r.
  return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(at_)};
}

}  // namespace tidewell::clock
