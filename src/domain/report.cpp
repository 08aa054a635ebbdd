#include "domain/report.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/log_targets.hpp"
#include "lib/error.hpp"
#include "sys/files.hpp"
#include "lib/json.hpp"
#include "lib/json_read.hpp"
#include "lib/text.hpp"

namespace tidewell::report {
namespace fs = std::filesystem;
namespace {

// Today's file, relative to the working directory.
fs::path today_file(const clock::Clock& clock) {
  return workspace::Workspace::report_file(clock::date_text(clock.local_date()));
}

using Json = nlohmann::json;

// What the reader keeps of the file: the three members (zone id -> area -> names, zone id ->
// label, names); anything else is passed over unbuilt.
constexpr json::Shape kNames = json::Shape::list(json::kScalar);
constexpr json::Shape kAreas = json::Shape::map(kNames);
constexpr json::Shape kPeople = json::Shape::map(kAreas);
constexpr json::Shape kLabels = json::Shape::map(json::kScalar);
constexpr json::Field kReportFields[] = {{"people", &kPeople}, {"zones", &kLabels}, {"unassigned", &kNames}};
constexpr json::Shape kReportFile = json::Shape::record(kReportFields);

// The names of one area: an array of strings, `path` naming it in a fault.
std::vector<std::string> read_names(json::Members& m, const Json& names, const std::string& path) {
  std::vector<std::string> list;
  if (!names.is_array()) {
    m.refuse(path, "an array of names", names);
    return list;
  }
  const auto& items = names.get_ref<const Json::array_t&>();
  for (std::size_t i = 0; i < items.size() && m.ok(); ++i)
    list.push_back(m.as_string(items[i], path + "." + std::to_string(i)));
  return list;
}

}  // namespace

void Report::add_person(persons::Person person) {
  if (!person.zoneId) {
    unassigned.push_back(std::move(person.firstName));
    return;
  }
  std::uint64_t id = *person.zoneId;
  auto zone = people.find(id);
  if (zone == people.end()) {
    zones[id] = person.zoneName ? *person.zoneName : std::to_string(id);
    zone = people.emplace(id, std::map<std::string, std::vector<std::string>>{}).first;
  }
  std::string area = person.areaName ? std::move(*person.areaName) : std::string(kNoArea);
  zone->second[area].push_back(std::move(person.firstName));
}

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
    return file.dump();
  } catch (const nlohmann::json::exception& e) {
    throw Error("Could not write the report as JSON", {json::reader_error_text(e)});
  }
}

Report Report::from_json(const std::string& text) {
  Json file = json::read(text, kReportFile);
  json::Members m(file, "the report");
  Report report;
  if (const Json* people = m.object("people")) {
    for (const auto& [key, areas] : people->items()) {
      std::optional<std::uint64_t> id = m.decimal_key("people", key, "zone id");
      const std::string zone_path = "people." + key;
      if (m.ok() && !areas.is_object()) m.refuse(zone_path, "an object", areas);
      if (!m.ok()) break;
      auto& zone = report.people[*id];
      for (const auto& [area, names] : areas.items()) {
        zone[area] = read_names(m, names, zone_path + "." + area);
        if (!m.ok()) break;
      }
    }
  }
  if (const Json* zones = m.object("zones")) {
    for (const auto& [key, label] : zones->items()) {
      std::optional<std::uint64_t> id = m.decimal_key("zones", key, "zone id");
      std::string text = m.as_string(label, "zones." + key);
      if (!m.ok()) break;
      report.zones[*id] = std::move(text);
    }
  }
  if (const Json* unassigned = m.required("unassigned")) report.unassigned = read_names(m, *unassigned, "unassigned");
  m.check();
  return report;
}

void Report::save_report(const workspace::Workspace& work, const clock::Clock& clock) const {
  log::report().info("Saving report");
  fs::path name = today_file(clock);
  work.create_reports();
  files::replace_whole(work.root(), name, to_json(), files::Access::OwnerOnly);
  log::report().info("Saved report to {}", files::quoted(work.path() / name));
}

std::optional<Report> Report::read_report(const workspace::Workspace& work, const clock::Clock& clock) {
  fs::path name = today_file(clock);
  work.create_reports();
  // The working directory is named once: by the file seam's error when the file does not read,
  // here when what it holds is no report (the reader's fault names no folder).
  auto damaged = [&](const std::string& shown) {
    return "Could not read the report " + shown + "; `tidewell generate` builds it again";
  };
  std::optional<std::string> text;
  try {
    text = files::read_if_exists(work.root(), name);
  } catch (const Error& e) {
    throw Error::wrap(damaged(files::quoted(name)), e);
  }
  if (!text) return std::nullopt;
  try {
    return from_json(*text);
  } catch (const Error& e) {
    throw Error::wrap(damaged(work.root().shown(name)), e);
  }
}

}  // namespace tidewell::report
