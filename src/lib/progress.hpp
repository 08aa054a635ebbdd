#pragma once
// A one-line terminal progress bar for long loops over items: a label, position/length,
// percentage, elapsed time and an estimate of the time left, drawn on a console's standard error
// when it is a terminal, fit to the terminal's width, with log lines written above it. Drawn as
// a status instead, it is one line of text with the elapsed time, for work that counts nothing
// (a sign-in, a download). Either can say that it waits, and for how long, once nothing has
// moved for a few seconds.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "lib/log.hpp"
#include "sys/clock.hpp"
#include "sys/console.hpp"

namespace tidewell::progress {

// Whether the bar is drawn: Auto draws only when standard error is a terminal.
enum class Draw { Auto, Always, Never };

// What is drawn: the bar over its items, or a status line (the label and the elapsed time).
enum class Shape { Bar, Status };

struct Options {
  Draw draw = Draw::Auto;
  // Where the bar is drawn (on its standard error); nullptr means console::standard(). It must
  // outlive the bar.
  console::Console* console = nullptr;
  // Measures elapsed time and paces redraws; nullptr means the system clock.
  const clock::Clock* clock = nullptr;
  // What the bar counts, shown before it ("timelines"); ASCII, a word or two.
  std::string label{};
  // The width to fit in; 0: the console's width, asked again at each drawing so that a resized
  // terminal is followed (kDefaultColumns when the console gives none).
  unsigned columns = 0;
  // How often the drawing is renewed by itself while nothing advances (a thread of the bar's),
  // so that the elapsed time moves; zero: only when it advances.
  std::chrono::milliseconds tick{0};
  // What the drawing says once nothing has advanced for kWaitingAfter ("waiting for the
  // service"): "<text>, 12 s", in place of the estimate. Empty: nothing.
  std::string waiting{};
  Shape shape = Shape::Bar;
};

// The width a drawing fits in when no terminal gives one.
inline constexpr unsigned kDefaultColumns = 80;

// How long nothing advances before the drawing says it waits.
inline constexpr std::chrono::seconds kWaitingAfter{5};

class Bar : private log::BottomLine {
 public:
  // Redraws happen at most every `kRedrawInterval`, however fast the bar advances.
  static constexpr auto kRedrawInterval = std::chrono::milliseconds(50);

  // Starts a bar over `length` items at position 0 and draws it (when drawing at all). While
  // it is drawn it is the log's bottom line (log::set_bottom_line): log lines written to
  // standard error appear above it, never on its line.
  explicit Bar(std::uint64_t length, Options options = {});
  // When finish() was not called (the loop ended early, e.g. by an error), clears the bar's
  // line so that what is written next starts cleanly. Stops being the log's bottom line.
  ~Bar() override;
  Bar(const Bar&) = delete;
  Bar& operator=(const Bar&) = delete;

  // The members are called from one thread; the bar's own renewals (Options::tick) run on a
  // thread of its own, under the log's lock of standard error like every drawing.

  // Says that work on item `index` (counted from 0) has begun: the position becomes index + 1
  // (never less than before, never beyond the length). The first item's start is drawn at
  // once, so a slow first item shows as 1/N; later ones as inc() draws them.
  void start(std::uint64_t index);

  // Advances the position by `delta` (never beyond the length) and redraws when the last
  // drawing is at least kRedrawInterval old.
  void inc(std::uint64_t delta = 1);

  // Advances the position by `delta` items that took no time of this run (decided by an
  // earlier one): the estimate of the time left counts only the items done since the start.
  void pass_over(std::uint64_t delta);

  // Draws the bar complete (position = length, also when items were passed over) and ends its
  // line, so it stays on screen and what is written next starts on a new line; stops being
  // the log's bottom line. Later calls, inc() and start() do nothing. Writes nothing when the
  // bar is not drawn.
  void finish();

  // Replaces the label (ASCII, a word or a few) and draws the bar again at once.
  void set_label(std::string label);

  std::uint64_t position() const { return position_; }
  std::uint64_t length() const { return length_; }

  // The text of one drawing (without the line-clearing prefix), e.g.
  // "timelines [#######---------------]  7/23  30% 00:00:04 ETA 00:00:09", at most
  // `columns` - 3 characters long (the last column is left free, as writing into it makes
  // some terminals wrap, also after the "^C" a terminal echoes at the cursor). Where there is not room for all, the
  // elapsed time goes first, then the estimate, then the bar itself; the rest is cut at the width. The estimate counts
  // the time per item over the items after the first `passed_over`, which took none; `waiting`, when not empty, stands
  // in its place ("waiting for the service, 12 s").
  static std::string render(std::uint64_t position, std::uint64_t length, std::chrono::nanoseconds elapsed,
                            std::string_view label = {}, unsigned columns = kDefaultColumns,
                            std::uint64_t passed_over = 0, std::string_view waiting = {});

  // The text of a status drawing: "<label> 00:00:04", then ", <waiting>" when not empty, cut
  // at `columns` - 3 characters, as render() is.
  static std::string render_status(std::string_view label, std::chrono::nanoseconds elapsed,
                                   unsigned columns = kDefaultColumns, std::string_view waiting = {});

 private:
  void draw();
  // Writes the drawing for now; the caller holds the log's lock of standard error.
  void paint();
  unsigned columns() const;
  void stop_being_bottom_line();
  void stop_ticking();
  // The line-clearing prefix: the current row, and the rows above it that the last drawing
  // took once the terminal was made narrower than it (a terminal that rewraps its lines).
  std::string clearing(unsigned columns) const;
  // log::BottomLine, called by the log around each line it writes to standard error.
  void clear() override;
  void redraw() override;
  enum class Redraw { Throttled, FirstStepAtOnce };
  void set_position(std::uint64_t position, Redraw redraw);

  std::uint64_t length_;
  std::uint64_t position_ = 0;
  std::uint64_t passed_over_ = 0;
  std::size_t drawn_width_ = 0;
  bool enabled_ = false;
  bool drawn_ = false;
  std::uint64_t drawn_position_ = 0;
  bool finished_ = false;
  console::Console& console_;
  const clock::Clock* clock_;
  std::string label_;
  unsigned columns_;
  bool bottom_line_ = false;
  clock::Instant started_;
  clock::Instant last_draw_;
  clock::Instant last_advance_;
  std::chrono::milliseconds tick_;
  std::string waiting_;
  Shape shape_;
  // Under the log's lock of standard error: the state above is read by the ticker too.
  std::condition_variable_any tick_wake_;
  std::jthread ticker_;
};

}  // namespace tidewell::progress
