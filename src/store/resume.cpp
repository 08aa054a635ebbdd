#include "store/resume.hpp"

#include <fmt/format.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <streambuf>

#include "app/log_targets.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"
#include "lib/json_read.hpp"
#include "sys/files.hpp"

namespace tidewell::resume {
namespace {

const std::string kFile(workspace::kReportProgress);

// What the kept progress file holds: three members and the map of verdicts, nothing else built.
constexpr json::Shape kVerdicts = json::Shape::map(json::kScalar);
constexpr json::Field kProgressFields[] = {
    {"people_list", &json::kScalar}, {"date", &json::kScalar}, {"now_ns", &json::kScalar}, {"uncontacted", &kVerdicts}};
constexpr json::Shape kProgress = json::Shape::record(kProgressFields);

// The text of the kept progress, nothing when there is none. Throws Error when it cannot be
// read or is longer than kMaxProgressBytes (of which at most one chunk more is read).
std::optional<std::string> read_text(const workspace::Workspace& work) {
  std::unique_ptr<files::InputFile> in = files::InputFile::open_if_exists(work.root(), kFile);
  if (!in) return std::nullopt;
  std::string text;
  std::streambuf& buffer = *in->stream().rdbuf();
  char chunk[64 * 1024];
  while (text.size() <= kMaxProgressBytes) {
    const std::streamsize n = buffer.sgetn(chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  in->check();
  if (text.size() > kMaxProgressBytes) throw Error(fmt::format("it is larger than {} MiB", kMaxProgressBytes >> 20));
  return text;
}

ReportProgress parse(const std::string& text) {
  const nlohmann::json value = json::read(text, kProgress);
  json::Members m(value, "the kept progress");
  ReportProgress progress;
  progress.people_list = m.string("people_list");
  progress.date = m.string("date");
  progress.now =
      clock::Instant{std::chrono::duration_cast<clock::Instant::duration>(std::chrono::nanoseconds(m.i64("now_ns")))};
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
    std::optional<std::string> text = read_text(work);
    if (!text) return std::nullopt;
    progress = parse(*text);
  } catch (const Error& e) {
    log::main().warn("Setting aside the kept progress {}: {}; the report is built from the start", files::quoted(kFile),
                     e.one_line());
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
