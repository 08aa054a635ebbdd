#include "lib/progress.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tidewell::progress {
namespace {

// Carriage return, then erase the whole line.
constexpr std::string_view kClearLine = "\r\x1b[2K";
// The bar between its brackets: never wider than this, and left out when narrower than the
// least.
constexpr std::size_t kMostCells = 40;
constexpr std::size_t kLeastCells = 10;
// Columns a drawing leaves free at the end of the line: two for the "^C" a terminal echoes
// where the cursor stands, and the last one, as writing into it makes some terminals wrap.
constexpr unsigned kFreeColumns = 3;

std::string hms(std::chrono::nanoseconds span) {
  if (span.count() < 0) span = {};
  auto total = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  return fmt::format("{:02}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
}

}  // namespace

Bar::Bar(std::uint64_t length, Options options)
    : length_(length),
      console_(options.console ? *options.console : console::standard()),
      clock_(options.clock ? options.clock : &clock::system()),
      label_(std::move(options.label)),
      columns_(options.columns),
      started_(clock_->now()),
      last_draw_(started_),
      last_advance_(started_),
      tick_(options.tick),
      waiting_(std::move(options.waiting)),
      shape_(options.shape) {
  enabled_ =
      options.draw == Draw::Always || (options.draw == Draw::Auto && console_.is_terminal(console::Stream::Error));
  draw();
  if (enabled_) {
    log::set_bottom_line(this);
    bottom_line_ = true;
  }
  if (enabled_ && tick_.count() > 0) {
    ticker_ = std::jthread([this](std::stop_token stop) {
      auto lock = log::lock_standard_error();
      while (!stop.stop_requested()) {
        tick_wake_.wait_for(lock, stop, tick_, [] { return false; });
        if (!stop.stop_requested() && drawn_ && !finished_) paint();
      }
    });
  }
}

Bar::~Bar() {
  stop_ticking();
  stop_being_bottom_line();
  if (finished_) return;
  finished_ = true;
  if (drawn_) console_.write(console::Stream::Error, clearing(columns()));
}

void Bar::stop_ticking() {
  if (!ticker_.joinable()) return;
  ticker_.request_stop();
  ticker_.join();
}

std::string Bar::clearing(unsigned columns) const {
  std::string text(kClearLine);
  // A terminal that rewraps its lines when it is made narrower puts the last drawing on
  // several rows, the cursor on the last: the rows above it are cleared too.
  if (drawn_ && columns > 0 && drawn_width_ > columns) {
    for (std::size_t row = (drawn_width_ - 1) / columns; row > 0; --row) text += "\x1b[A\x1b[2K";
  }
  return text;
}

void Bar::stop_being_bottom_line() {
  if (!bottom_line_) return;
  log::unset_bottom_line(this);
  bottom_line_ = false;
}

void Bar::set_position(std::uint64_t position, Redraw redraw) {
  auto lock = log::lock_standard_error();
  if (finished_) return;
  auto now = clock_->now();
  position = position > length_ ? length_ : position;
  if (position != position_) last_advance_ = now;
  position_ = position;
  bool first_step = redraw == Redraw::FirstStepAtOnce && drawn_position_ == 0 && position_ > 0;
  // A clock that went backwards also allows a redraw, so the bar never freezes.
  if (enabled_ && (first_step || now - last_draw_ >= kRedrawInterval || now < last_draw_)) paint();
}

void Bar::set_label(std::string label) {
  auto lock = log::lock_standard_error();
  label_ = std::move(label);
  if (enabled_ && !finished_) paint();
}

void Bar::pass_over(std::uint64_t delta) {
  {
    auto lock = log::lock_standard_error();
    if (finished_) return;
    delta = std::min(delta, length_ - position_);
    passed_over_ += delta;
  }
  inc(delta);
}

void Bar::start(std::uint64_t index) {
  std::uint64_t position = index >= length_ ? length_ : index + 1;
  // The first item may take long; it shows as 1/N from its start, not as 0/N.
  set_position(position > position_ ? position : position_, Redraw::FirstStepAtOnce);
}

void Bar::inc(std::uint64_t delta) {
  set_position(delta > length_ - position_ ? length_ : position_ + delta, Redraw::Throttled);
}

void Bar::finish() {
  stop_ticking();
  if (finished_) return;
  position_ = length_;
  {
    // Drawn complete and its line ended in one go: a log line from now on goes below it.
    auto lock = log::lock_standard_error();
    if (enabled_) {
      paint();
      console_.write(console::Stream::Error, "\n");
    }
    finished_ = true;
  }
  stop_being_bottom_line();
}

void Bar::draw() {
  if (!enabled_) return;
  auto lock = log::lock_standard_error();
  paint();
}

void Bar::paint() {
  auto now = clock_->now();
  const unsigned width = columns();
  std::string waiting;
  if (!waiting_.empty() && (shape_ == Shape::Status || position_ < length_) && now - last_advance_ >= kWaitingAfter)
    waiting = fmt::format("{}, {} s", waiting_,
                          std::chrono::duration_cast<std::chrono::seconds>(now - last_advance_).count());
  std::string text = shape_ == Shape::Status
                         ? render_status(label_, now - started_, width, waiting)
                         : render(position_, length_, now - started_, label_, width, passed_over_, waiting);
  console_.write(console::Stream::Error, clearing(width) + text);
  last_draw_ = now;
  drawn_ = true;
  drawn_position_ = position_;
  drawn_width_ = text.size();
}

void Bar::clear() {
  if (!drawn_ || finished_) return;
  console_.write(console::Stream::Error, clearing(columns()));
  drawn_width_ = 0;
}

void Bar::redraw() {
  if (drawn_ && !finished_) paint();
}

unsigned Bar::columns() const {
  if (columns_ > 0) return columns_;
  return console_.columns().value_or(kDefaultColumns);
}

std::string Bar::render_status(std::string_view label, std::chrono::nanoseconds elapsed, unsigned columns,
                               std::string_view waiting) {
  std::string text = std::string(label) + " " + hms(elapsed);
  if (!waiting.empty()) text += ", " + std::string(waiting);
  const std::size_t room = columns > kFreeColumns ? columns - kFreeColumns : 0;
  if (text.size() > room) text.resize(room);
  return text;
}

std::string Bar::render(std::uint64_t position, std::uint64_t length, std::chrono::nanoseconds elapsed,
                        std::string_view label, unsigned columns, std::uint64_t passed_over, std::string_view waiting) {
  // An empty bar counts as complete.
  double fraction = length == 0 ? 1.0 : static_cast<double>(position) / static_cast<double>(length);
  std::string eta = "--:--:--";
  if (position > passed_over && position <= length) {
    double per_item = static_cast<double>(elapsed.count()) / static_cast<double>(position - passed_over);
    eta = hms(std::chrono::nanoseconds(static_cast<std::int64_t>(per_item * static_cast<double>(length - position))));
  } else if (position >= length) {
    eta = hms({});
  }
  auto digits = fmt::format("{}", length).size();
  const std::string head = label.empty() ? std::string() : std::string(label) + " ";
  const std::string count =
      fmt::format(" {:>{}}/{} {:>3}%", position, digits, length, static_cast<int>(fraction * 100));
  const std::string times = " " + hms(elapsed);
  const std::string estimate = waiting.empty() ? " ETA " + eta : " " + std::string(waiting);
  const std::size_t room = columns > kFreeColumns ? columns - kFreeColumns : 0;

  // What may follow the bar, longest first.
  for (const std::string& tail : {count + times + estimate, count + estimate, count}) {
    const std::size_t fixed = head.size() + 2 + tail.size();
    if (fixed + kLeastCells > room) continue;
    const std::size_t cells = std::min(room - fixed, kMostCells);
    auto filled = std::min(static_cast<std::size_t>(fraction * static_cast<double>(cells)), cells);
    return head + "[" + std::string(filled, '#') + std::string(cells - filled, '-') + "]" + tail;
  }
  std::string text = head + count.substr(1);
  if (text.size() > room) text.resize(room);
  return text;
}

}  // namespace tidewell::progress
