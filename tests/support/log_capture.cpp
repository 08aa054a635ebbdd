/*
 * Each capture owns one sink, which keeps every record twice under the base sink's mutex: as
 * formatted text and as level, target and message. The readers copy out of that sink, so a
 * returned result stays as it was while logging goes on. The filter is set for the whole program,
 * so a stack shared by all captures tells a destructor which one to put back. That stack is popped
 * from its end without looking at the value, so captures must end in the reverse order of their
 * making.
 */
#include "log_capture.hpp"

#include <spdlog/sinks/base_sink.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "lib/log.hpp"

namespace tidewell::testing {
namespace {

// The filters of the captures alive, the latest last. Captures are made on the test's thread.
std::vector<std::string>& filters() {
  static std::vector<std::string> stack;
  return stack;
}

}  // namespace

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Record {
    spdlog::level::level_enum level;
    std::string target;
    std::string message;
  };

  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  std::vector<Record> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  bool wait_for(std::string_view part, std::chrono::milliseconds timeout) {
    // The wait gives up mutex_ while it sleeps, which lets sink_it_ add records. The predicate is
    // tested first, so text captured before the call counts too.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return text_.find(part) != std::string::npos; });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    text_.clear();
    records_.clear();
  }

 protected:
  // Called with mutex_ held.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    text_.append(formatted.data(), formatted.size());
    // The name and the payload are views that hold only during this call, so they are copied.
    records_.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                        std::string(msg.payload.begin(), msg.payload.end())});
    changed_.notify_all();
  }
  void flush_() override {}

 private:
  std::condition_variable changed_;
  std::string text_;
  std::vector<Record> records_;
};

LogCapture::LogCapture(const std::string& filter) : sink_(std::make_shared<Sink>()) {
  filters().push_back(filter);
  log::setup(filter, log::Colour::Never);
  log::add_sink(sink_);
}

LogCapture::~LogCapture() {
  log::remove_sink(sink_);
  // Pops this capture's own filter first, so that back() is the enclosing one. With "info" then
  // "debug" made, ending the inner capture sets "info" again; with none left, setup gets no
  // filter.
  filters().pop_back();
  std::optional<std::string> before;
  if (!filters().empty()) before = filters().back();
  log::setup(before, log::Colour::Never);
}

std::string LogCapture::text() const { return sink_->text(); }

std::vector<std::string> LogCapture::messages(spdlog::level::level_enum level, std::string_view target) const {
  std::vector<std::string> out;
  for (const auto& r : sink_->records())
    if (r.level == level && r.target == target) out.push_back(r.message);
  return out;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
  std::vector<std::string> out;
  for (const auto& r : sink_->records())
    if (r.target == target) out.push_back(r.message);
  return out;
}

bool LogCapture::wait_for(std::string_view part, std::chrono::milliseconds timeout) const {
  return sink_->wait_for(part, timeout);
}

void LogCapture::clear() { sink_->clear(); }

}  // namespace tidewell::testing
