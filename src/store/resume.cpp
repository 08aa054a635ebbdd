#include "store/resume.hpp"

#include <nlohmann/json.hpp>

#include "app/log_targets.hpp"
#include "lib/error.hpp"
#include "sys/files.hpp"
#include "lib/json.hpp"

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
  json::Members m(value, "the kept progress");
  ReportProgress progress;
  progress.people_list = m.string("people_list");
  progress.date = m.string("date");
  progress.now = clock::Instant{
      std::chrono::duration_cast<clock::Instant::duration>(std::chrono::nanoseconds(m.i64("now_ns")))};
  if (const nlohmann::json* verdicts = m.object("uncontacted")) {
    for (const auto& [id, verdict] : verdicts->items())
      progress.uncontacted[id] = m.as_bool(verdict, "uncontacted." + id);
  }
  m.check();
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
