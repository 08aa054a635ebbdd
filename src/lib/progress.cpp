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
      last_draw_(started_) {
  enabled_ = options.draw == Draw::Always ||
             (options.draw == Draw::Auto && console_.is_terminal(console::Stream::Error));
  draw();
  if (enabled_) {
    log::set_bottom_line(this);
    bottom_line_ = true;
  }
}

Bar::~Bar() {
  stop_being_bottom_line();
  if (finished_) return;
  finished_ = true;
  if (drawn_) console_.write(console::Stream::Error, kClearLine);
}

void Bar::stop_being_bottom_line() {
  if (!bottom_line_) return;
  log::unset_bottom_line(this);
  bottom_line_ = false;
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
  set_position(delta > length_ - position_ ? length_ : position_ + delta, Redraw::Throttled);
}

void Bar::finish() {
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
  last_draw_ = now;
  drawn_ = true;
  drawn_position_ = position_;
  console_.write(console::Stream::Error,
                 std::string(kClearLine) + render(position_, length_, now - started_, label_, columns()));
}

void Bar::clear() {
  if (drawn_ && !finished_) console_.write(console::Stream::Error, kClearLine);
}

void Bar::redraw() {
  if (drawn_ && !finished_) paint();
}

unsigned Bar::columns() const {
  if (columns_ > 0) return columns_;
  return console_.columns().value_or(kDefaultColumns);
}

std::string Bar::render(std::uint64_t position, std::uint64_t length, std::chrono::nanoseconds elapsed,
                        std::string_view label, unsigned columns) {
  // An empty bar counts as complete.
  double fraction = length == 0 ? 1.0 : static_cast<double>(position) / static_cast<double>(length);
  std::string eta = "--:--:--";
  if (position > 0 && position <= length) {
    double per_item = static_cast<double>(elapsed.count()) / static_cast<double>(position);
    eta = hms(std::chrono::nanoseconds(
        static_cast<std::int64_t>(per_item * static_cast<double>(length - position))));
  } else if (position >= length) {
    eta = hms({});
  }
  auto digits = fmt::format("{}", length).size();
  const std::string head = label.empty() ? std::string() : std::string(label) + " ";
  const std::string count =
      fmt::format(" {:>{}}/{} {:>3}%", position, digits, length, static_cast<int>(fraction * 100));
  const std::string times = " " + hms(elapsed);
  const std::string estimate = " ETA " + eta;
  const std::size_t room = columns > 1 ? columns - 1 : 0;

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
