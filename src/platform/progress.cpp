/*
 * Draws a one-line progress bar that overwrites itself in place. start() and inc() go through
 * set_position, which clamps the position and limits how often draw() writes the line built by
 * render(). finish() leaves the full bar standing and ends the line, while destroying an
 * unfinished bar erases it.
 */
#include "platform/progress.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <iostream>

namespace tidewell::progress {
namespace {

// Carriage return, then erase the whole line.
constexpr const char* kClearLine = "\r\x1b[2K";
constexpr std::uint64_t kWidth = 30;

// Negative spans, possible after a clock step backwards, show as zero. Hours do not wrap at 24.
std::string hms(std::chrono::nanoseconds span) {
  if (span.count() < 0) span = {};
  auto total = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  return fmt::format("{:02}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
}

}  // namespace

// Auto tests descriptor 2 even when options.out names another stream. The stream and clock are
// held by pointer and must outlive the bar, whose destructor may still write.
Bar::Bar(std::uint64_t length, Options options)
    : length_(length),
      enabled_(options.draw == Draw::Always || (options.draw == Draw::Auto && isatty(2) == 1)),
      out_(options.out ? options.out : &std::cerr),
      clock_(options.clock ? options.clock : &clock::system()),
      started_(clock_->now()),
      last_draw_(started_) {
  draw();
}

Bar::~Bar() {
  if (finished_) return;
  finished_ = true;
  if (drawn_) *out_ << kClearLine << std::flush;
}

void Bar::set_position(std::uint64_t position, Redraw redraw) {
  if (finished_) return;
  position_ = position > length_ ? length_ : position;
  auto now = clock_->now();
  bool first_step = redraw == Redraw::FirstStepAtOnce && drawn_position_ == 0 && position_ > 0;
  // A clock that went backwards also allows a redraw, so the bar never freezes.
  if (first_step || now - last_draw_ >= kRedrawInterval || now < last_draw_) draw();
}

void Bar::start(std::uint64_t index) {
  std::uint64_t position = index >= length_ ? length_ : index + 1;
  // The first item may take long; it shows as 1/N from its start, not as 0/N.
  set_position(position > position_ ? position : position_, Redraw::FirstStepAtOnce);
}

void Bar::inc(std::uint64_t delta) {
  // Comparing with the remaining distance avoids overflow for a huge delta; it relies on position_
  // staying at or below length_.
  set_position(delta > length_ - position_ ? length_ : position_ + delta, Redraw::Throttled);
}

void Bar::finish() {
  if (finished_) return;
  position_ = length_;
  draw();
  finished_ = true;
  if (drawn_) *out_ << "\n" << std::flush;
}

void Bar::draw() {
  if (!enabled_) return;
  auto now = clock_->now();
  last_draw_ = now;
  drawn_ = true;
  drawn_position_ = position_;
  *out_ << kClearLine << render(position_, length_, now - started_) << std::flush;
}

// The estimate assumes the average pace so far. For 3 of 12 after 30 seconds, 7.5 cells truncate
// to 7, and 10 seconds per item times 9 gives ETA 00:01:30. Position must not exceed a nonzero
// length, or kWidth - filled would wrap.
std::string Bar::render(std::uint64_t position, std::uint64_t length,
                        std::chrono::nanoseconds elapsed) {
  // An empty bar counts as complete.
  double fraction = length == 0 ? 1.0 : static_cast<double>(position) / static_cast<double>(length);
  auto filled = static_cast<std::uint64_t>(fraction * kWidth);
  std::string eta = "--:--:--";
  if (position > 0 && position <= length) {
    double per_item = static_cast<double>(elapsed.count()) / static_cast<double>(position);
    eta = hms(std::chrono::nanoseconds(
        static_cast<std::int64_t>(per_item * static_cast<double>(length - position))));
  } else if (position >= length) {
    eta = hms({});
  }
  auto digits = fmt::format("{}", length).size();
  return fmt::format("[{}{}] {:>{}}/{} {:>3}% {} ETA {}", std::string(filled, '#'),
                     std::string(kWidth - filled, '-'), position, digits, length,
                     static_cast<int>(fraction * 100), hms(elapsed), eta);
}

}  // namespace tidewell::progress
