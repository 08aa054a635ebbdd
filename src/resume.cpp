#include "resume.hpp"

#include <nlohmann/json.hpp>

#include "log_targets.hpp"
#include "platform/error.hpp"
#include "platform/files.hpp"
#include "platform/json.hpp"

namespace tidewell::resume {
namespace {

const std::string kFile(workspace::kReportProgress);

ReportProgress parse(const std::string& text) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw Error(json::reader_error_text(e));
  }
  if (!value.is_object()) throw Error("it does not hold a JSON object");
  ReportProgress progress;
  progress.people_list = json::required_string(value, "people_list");
  progress.date = json::required_string(value, "date");
  progress.now = clock::Instant{std::chrono::duration_cast<clock::Instant::duration>(
      std::chrono::nanoseconds(json::required_i64(value, "now_ns")))};
  const nlohmann::json* verdicts = json::find_member(value, "uncontacted");
  if (!verdicts || !verdicts->is_object()) throw Error("\"uncontacted\" must be an object");
  for (const auto& [id, verdict] : verdicts->items())
    progress.uncontacted[id] = json::as_bool(verdict, "uncontacted." + id);
  return progress;
}

}  // namespace

std::optional<ReportProgress> load(const workspace::Workspace& work, const std::string& people_list,
                                   const std::string& date) {
  std::optional<ReportProgress> progress;
  try {
    std::optional<std::string> text = files::read_if_exists(work.root(), kFile);
    if (!text) return std::nullopt;
    progress = parse(*text);
  } catch (const Error& e) {
    log::main().warn("Setting aside the kept progress {}: {}; the report is built from the start",
                     files::quoted(kFile), e.one_line());
    return std::nullopt;
  }
  if (progress->people_list != people_list || progress->date != date) {
    log::main().info("The kept progress {} belongs to another people list or day; not used", files::quoted(kFile));
    return std::nullopt;
  }
  return progress;
}

void save(const workspace::Workspace& work, const ReportProgress& progress) {
  // Starting from an explicit object writes an empty map as {} and not as null.
  nlohmann::json verdicts = nlohmann::json::object();
  for (const auto& [id, uncontacted] : progress.uncontacted) verdicts[id] = uncontacted;
  nlohmann::json value = {
      {"people_list", progress.people_list},
      {"date", progress.date},
      {"now_ns", std::chrono::duration_cast<std::chrono::nanoseconds>(progress.now.time_since_epoch()).count()},
      {"uncontacted", std::move(verdicts)}};
  // Text that is not UTF-8 cannot be kept as it is; such a person is asked for again.
  files::replace_whole(work.root(), kFile, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       files::Access::OwnerOnly);
}

void clear(const workspace::Workspace& work) { files::remove_if_exists(work.root(), kFile); }

}  // namespace tidewell::resume
