#pragma once
// A one-line terminal progress bar for long loops over items: a label, position/length,
// percentage, elapsed time and an estimate of the time left, drawn on a console's standard error
// when it is a terminal, fit to the terminal's width, with log lines written above it.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/log.hpp"
#include "sys/clock.hpp"
#include "sys/console.hpp"

namespace tidewell::progress {

// Whether the bar is drawn: Auto draws only when standard error is a terminal.
enum class Draw { Auto, Always, Never };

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
};

// The width a drawing fits in when no terminal gives one.
inline constexpr unsigned kDefaultColumns = 80;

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

  // Says that work on item `index` (counted from 0) has begun: the position becomes index + 1
  // (never less than before, never beyond the length). The first item's start is drawn at
  // once, so a slow first item shows as 1/N; later ones as inc() draws them.
  void start(std::uint64_t index);

  // Advances the position by `delta` (never beyond the length) and redraws when the last
  // drawing is at least kRedrawInterval old.
  void inc(std::uint64_t delta = 1);

  // Draws the bar complete (position = length, also when items were passed over) and ends its
  // line, so it stays on screen and what is written next starts on a new line; stops being
  // the log's bottom line. Later calls, inc() and start() do nothing. Writes nothing when the
  // bar is not drawn.
  void finish();

  std::uint64_t position() const { return position_; }
  std::uint64_t length() const { return length_; }

  // The text of one drawing (without the line-clearing prefix), e.g.
  // "timelines [#######---------------]  7/23  30% 00:00:04 ETA 00:00:09", at most
  // `columns` - 1 characters long (the last column is left free, as writing into it makes
  // some terminals wrap). Where there is not room for all, the elapsed time goes first, then
  // the estimate, then the bar itself; the rest is cut at the width.
  static std::string render(std::uint64_t position, std::uint64_t length, std::chrono::nanoseconds elapsed,
                            std::string_view label = {}, unsigned columns = kDefaultColumns);

 private:
  void draw();
  // Writes the drawing for now; the caller holds the log's lock of standard error.
  void paint();
  unsigned columns() const;
  void stop_being_bottom_line();
  // log::BottomLine, called by the log around each line it writes to standard error.
  void clear() override;
  void redraw() override;
  enum class Redraw { Throttled, FirstStepAtOnce };
  void set_position(std::uint64_t position, Redraw redraw);

  std::uint64_t length_;
  std::uint64_t position_ = 0;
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
};

}  // namespace tidewell::progress
