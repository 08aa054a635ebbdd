#pragma once
// The injectable clock: the current UTC instant, the local calendar date, and the pauses the
// program waits out. Production code takes a `const Clock&`; tests pin it with FixedClock, whose
// pauses take no time.

#include <fmt/core.h>

#include <chrono>
#include <string>

namespace tidewell::clock {

using Instant = std::chrono::system_clock::time_point;
using Duration = Instant::duration;

class Clock {
 public:
  virtual ~Clock() = default;
  // The current instant (UTC, full precision of the system clock).
  virtual Instant now() const = 0;
  // Today's date in the machine's local time zone.
  virtual std::chrono::year_month_day local_date() const = 0;
  // Returns when `span` has passed by this clock (at once when it is zero or negative).
  virtual void sleep_for(Duration span) const = 0;
};

// The real clock.
const Clock& system();

// `date` as "YYYY-MM-DD". Never throws but std::bad_alloc.
inline std::string date_text(std::chrono::year_month_day date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

// A clock that stands still but where it is set or slept to: it answers the same instant
// until set() or sleep_for() moves it; its local date is the UTC date of it. sleep_for()
// returns at once, `span` later by the clock. One thread at a time.
class FixedClock : public Clock {
 public:
  explicit FixedClock(Instant at) : at_(at) {}
  Instant now() const override { return at_; }
  std::chrono::year_month_day local_date() const override {
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(at_)};
  }
  void sleep_for(Duration span) const override {
    if (span > Duration::zero()) at_ += span;
  }
  void set(Instant at) { at_ = at; }

 private:
  mutable Instant at_;  // moved by sleep_for(), which a `const Clock&` holder may call
};

}  // namespace tidewell::clock
