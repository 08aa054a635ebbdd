#include "store/account.hpp"

#include <fmt/format.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <streambuf>

#include "lib/error.hpp"
#include "lib/json.hpp"
#include "lib/json_read.hpp"
#include "lib/text.hpp"
#include "sys/files.hpp"

namespace tidewell::account {
namespace {

const std::string kRecordFile(workspace::kAccount);

constexpr json::Field kRecordFields[] = {{"service_origin", &json::kScalar},
                                         {"identity_origin", &json::kScalar},
                                         {"username", &json::kScalar},
                                         {"since", &json::kScalar}};
constexpr json::Shape kRecordShape = json::Shape::record(kRecordFields);

// The record's text, nothing when there is none. Throws Error when it cannot be read or is
// longer than kMaxRecordBytes.
std::optional<std::string> read_text(const workspace::Workspace& work) {
  std::unique_ptr<files::InputFile> in = files::InputFile::open_if_exists(work.root(), kRecordFile);
  if (!in) return std::nullopt;
  std::string text;
  std::streambuf& buffer = *in->stream().rdbuf();
  char chunk[16 * 1024];
  while (text.size() <= kMaxRecordBytes) {
    const std::streamsize n = buffer.sgetn(chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  in->check();
  if (text.size() > kMaxRecordBytes) throw Error(fmt::format("it is larger than {} KiB", kMaxRecordBytes >> 10));
  return text;
}

}  // namespace

Reading read(const workspace::Workspace& work) {
  Reading reading;
  try {
    std::optional<std::string> text = read_text(work);
    if (!text) return reading;
    const nlohmann::json value = json::read(*text, kRecordShape);
    json::Members m(value, "the account record");
    reading.record.id.service_origin = m.string("service_origin");
    reading.record.id.identity_origin = m.string("identity_origin");
    reading.record.id.username = m.string("username");
    reading.record.since = m.u64("since");
    m.check();
    reading.status = Reading::Status::Read;
  } catch (const Error& e) {
    reading.status = Reading::Status::Damaged;
    reading.record = {};
    reading.fault = e.one_line();
  }
  return reading;
}

void write(const workspace::Workspace& work, const Record& record) {
  const nlohmann::json value = {{"service_origin", record.id.service_origin},
                                {"identity_origin", record.id.identity_origin},
                                {"username", record.id.username},
                                {"since", record.since}};
  files::replace_whole(work.root(), kRecordFile,
                       value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                       files::Access::OwnerOnly);
}

void remove(const workspace::Workspace& work) { files::remove_if_exists(work.root(), kRecordFile); }

std::string differences(const Id& was, const Id& is) {
  // A recorded value is shown cut short: the file may have been edited by hand.
  auto shown = [](std::string_view value) { return text::excerpt(value); };
  std::string out;
  auto compare = [&](const char* setting, const std::string& old_value, const std::string& new_value) {
    if (old_value == new_value) return;
    if (!out.empty()) out += "; ";
    out += fmt::format("{} was {}, is {}", setting, shown(old_value), shown(new_value));
  };
  compare("SERVICE_ORIGIN", was.service_origin, is.service_origin);
  compare("IDENTITY_ORIGIN", was.identity_origin, is.identity_origin);
  compare("CHURCH_USERNAME", was.username, is.username);
  return out;
}

}  // namespace tidewell::account
