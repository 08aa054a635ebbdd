#pragma once
// The injectable clock: the current UTC instant and the local calendar date. Production
// code takes a `const Clock&`; tests pin it with FixedClock.

#include <chrono>
#include <string>

namespace tidewell::clock {

using Instant = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // The current instant (UTC, full precision of the system clock).
  virtual Instant now() const = 0;
  // Today's date in the machine's local time zone.
  virtual std::chrono::year_month_day local_date() const = 0;
};

// The real clock.
const Clock& system();

// `date` as "YYYY-MM-DD". Never throws.
std::string date_text(std::chrono::year_month_day date);

// A clock that always answers the same instant; its local date is the UTC date of it.
class FixedClock : public Clock {
 public:
  explicit FixedClock(Instant at) : at_(at) {}
  Instant now() const override { return at_; }
  std::chrono::year_month_day local_date() const override;
  void set(Instant at) { at_ = at; }

 private:
  Instant at_;
};

}  // namespace tidewell::clock
