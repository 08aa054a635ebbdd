#include "report.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "log_targets.hpp"
#include "platform/error.hpp"
#include "platform/files.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"

namespace tidewell::report {
namespace fs = std::filesystem;
namespace {

// Today's file, relative to the working directory.
fs::path today_file(const clock::Clock& clock) {
  auto date = clock.local_date();
  return workspace::Workspace::report_file(fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                                                       static_cast<unsigned>(date.month()),
                                                       static_cast<unsigned>(date.day())));
}

using Json = nlohmann::json;

const Json& member(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) throw Error(fmt::format("missing field `{}`", name));
  return *it;
}

void expect(bool ok, const std::string& what, const char* expected) {
  if (!ok) throw Error(fmt::format("invalid type for {}: expected {}", what, expected));
}

std::uint64_t zone_id(const std::string& key) {
  std::optional<std::uint64_t> id = text::parse_decimal(key);
  if (!id) throw Error(fmt::format("invalid zone id `{}`: expected an unsigned 64-bit integer", key));
  return *id;
}

}  // namespace

void Report::add_person(persons::Person person) {
  // Without a zone only the first name is kept; any area the person has is dropped.
  if (!person.zoneId) {
    unassigned.push_back(std::move(person.firstName));
    return;
  }
  std::uint64_t id = *person.zoneId;
  auto zone = people.find(id);
  if (zone == people.end()) {
    // The label comes from the first person added to a zone and later ones do not change it. A
    // zone without a name is labelled by its number.
    zones[id] = person.zoneName ? *person.zoneName : std::to_string(id);
    zone = people.emplace(id, std::map<std::string, std::vector<std::string>>{}).first;
  }
  std::string area = person.areaName ? std::move(*person.areaName) : std::string(kNoArea);
  zone->second[area].push_back(std::move(person.firstName));
}

// Produces two different texts in one pass: the stream gets only zone and area headings, while the
// returned text also has the people's names and the unassigned list.
std::string Report::pretty_print(std::ostream& out) const {
  std::string text;
  for (const auto& [id, areas] : people) {
    auto label = zones.find(id);
    // Service texts reach the terminal with their control characters escaped; the saved
    // report keeps them exactly.
    std::string name = text::escape_controls(label != zones.end() ? label->second : std::to_string(id));
    out << name << '\n';
    text += "\n" + name;
    for (const auto& [area, names] : areas) {
      std::string shown_area = text::escape_controls(area);
      out << " - " << shown_area << '\n';
      text += "\n\n - " + shown_area;
      for (const auto& first : names) text += "\n  - " + text::escape_controls(first);
    }
    text += "\n\n";
  }
  text += "\nUnassigned Zuzedazis";
  for (const auto& first : unassigned) text += "\n  - " + text::escape_controls(first);
  return text;
}

std::string Report::to_json() const {
  // The ordered type writes members in the order they are inserted, so the file begins with
  // people, then zones, then unassigned.
  nlohmann::ordered_json file = nlohmann::ordered_json::object();
  nlohmann::ordered_json zones_json = nlohmann::ordered_json::object();
  nlohmann::ordered_json people_json = nlohmann::ordered_json::object();
  for (const auto& [id, areas] : people) {
    nlohmann::ordered_json areas_json = nlohmann::ordered_json::object();
    for (const auto& [area, names] : areas) areas_json[area] = names;
    people_json[std::to_string(id)] = std::move(areas_json);
  }
  for (const auto& [id, label] : zones) zones_json[std::to_string(id)] = label;
  file["people"] = std::move(people_json);
  file["zones"] = std::move(zones_json);
  file["unassigned"] = unassigned;
  try {
    // The library's dump() throws on strings that are not valid UTF-8, which service texts may
    // contain; that becomes the program's own Error.
    return file.dump();
  } catch (const nlohmann::json::exception& e) {
    throw Error("Could not write the report as JSON", {json::reader_error_text(e)});
  }
}

Report Report::from_json(const std::string& text) {
  Json file;
  try {
    file = Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw Error(json::reader_error_text(e));
  }
  expect(file.is_object(), "the report", "an object");
  Report report;
  const Json& people = member(file, "people");
  expect(people.is_object(), "`people`", "an object");
  for (const auto& [key, areas] : people.items()) {
    expect(areas.is_object(), "zone `" + key + "` of `people`", "an object");
    auto& zone = report.people[zone_id(key)];
    for (const auto& [area, names] : areas.items()) {
      expect(names.is_array(), "area `" + area + "`", "an array of names");
      std::vector<std::string> list;
      for (const auto& name : names) {
        expect(name.is_string(), "a name in area `" + area + "`", "a string");
        list.push_back(name.get<std::string>());
      }
      zone[area] = std::move(list);
    }
  }
  const Json& zones = member(file, "zones");
  expect(zones.is_object(), "`zones`", "an object");
  for (const auto& [key, label] : zones.items()) {
    expect(label.is_string(), "zone `" + key + "` of `zones`", "a string");
    report.zones[zone_id(key)] = label.get<std::string>();
  }
  const Json& unassigned = member(file, "unassigned");
  expect(unassigned.is_array(), "`unassigned`", "an array of names");
  for (const auto& name : unassigned) {
    expect(name.is_string(), "a name in `unassigned`", "a string");
    report.unassigned.push_back(name.get<std::string>());
  }
  return report;
}

void Report::save_report(const workspace::Workspace& work, const clock::Clock& clock) const {
  log::report().info("Saving report");
  // The date is read once, so the file written and the one named in the log agree even if midnight
  // passes during the save.
  fs::path name = today_file(clock);
  work.create_reports();
  files::replace_whole(work.root(), name, to_json(), files::Access::OwnerOnly);
  log::report().info("Saved report to {}", files::quoted(work.path() / name));
}

std::optional<Report> Report::read_report(const workspace::Workspace& work, const clock::Clock& clock) {
  fs::path name = today_file(clock);
  work.create_reports();
  const std::string damaged = "Could not read the report " + files::quoted(name) +
                              "; `tidewell generate` builds it again";
  try {
    std::optional<std::string> text = files::read_if_exists(work.root(), name);
    // No file for today is an ordinary result, not an error. A file that exists but cannot be read
    // or understood throws instead.
    if (!text) return std::nullopt;
    return from_json(*text);
  } catch (const Error& e) {
    // Keeps the underlying fault and adds which file it concerns and how to rebuild it. A failure
    // in create_reports() happens before the try block and is passed on without this text.
    throw Error::wrap(damaged, e);
  }
}

}  // namespace tidewell::report
