#include "velloc/config.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "platform/error.hpp"
#include "platform/files.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"

namespace tidewell::velloc::config {
namespace {

const std::string kFileName(workspace::kVellocConfig);
constexpr std::string_view kMembers[] = {"last_transfer_start", "zone_chats", "velloc_socket",
                                         "name"};

bool is_member_name(const std::string& key) {
  for (std::string_view m : kMembers)
    if (key == m) return true;
  return false;
}

// A zone key: decimal digits only, within the unsigned 64-bit range.
std::uint64_t parse_zone_id(const std::string& key) {
  if (key.empty()) throw Error("\"zone_chats\" has an empty zone id");
  if (key.find_first_not_of("0123456789") != std::string::npos)
    throw Error(fmt::format("\"zone_chats\" has a zone id that is not a decimal number: \"{}\"", key));
  std::optional<std::uint64_t> id = text::parse_decimal(key);
  if (!id) throw Error(fmt::format("\"zone_chats\" has a zone id that is out of range: \"{}\"", key));
  return *id;
}

// Parses `text` as JSON, refusing a configuration member, or a zone of "zone_chats", that
// is given twice (the plain parser would silently keep one of them).
nlohmann::json parse_refusing_duplicates(const std::string& text) {
  struct Frame {
    bool checked;                   // the top-level object, or "zone_chats" in it
    std::vector<std::string> keys;  // the keys seen so far in a checked object
  };
  std::vector<Frame> frames;
  std::string last_key;
  auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
        frames.push_back({frames.empty() || (frames.size() == 1 && last_key == "zone_chats"), {}});
        break;
      case E::object_end:
        frames.pop_back();
        break;
      case E::key: {
        last_key = parsed.get<std::string>();
        Frame& frame = frames.back();
        if (!frame.checked || (frames.size() == 1 && !is_member_name(last_key))) break;
        for (const std::string& seen : frame.keys) {
          if (seen != last_key) continue;
          if (frames.size() == 1) throw Error(fmt::format("\"{}\" is given twice", last_key));
          throw Error(fmt::format("\"zone_chats\" gives the zone \"{}\" twice", last_key));
        }
        frame.keys.push_back(last_key);
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text, callback);
  } catch (const nlohmann::json::exception& e) {
    throw Error("the file is not valid JSON", {json::reader_error_text(e)});
  }
}

const nlohmann::json& required(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* member = json::find_member(object, name);
  if (!member) throw Error(fmt::format("\"{}\" is missing", name));
  return *member;
}

// The message for a file that does not read: it names the file and how to recover.
std::string damaged_message() {
  return "Could not read the bridge configuration " + files::quoted(kFileName) +
         "; removing the file lets `tidewell settings` write a new one";
}

}  // namespace

Config Config::make_default(const clock::Clock& clock) {
  Config config;
  config.last_transfer_start =
      std::chrono::floor<std::chrono::seconds>(clock.now()).time_since_epoch().count();
  config.velloc_socket = "127.0.0.1:8011";
  config.name = "Velloc";
  return config;
}

std::optional<Config> Config::potential_load(const workspace::Workspace& work) {
  try {
    std::optional<std::string> text = files::read_if_exists(work.root(), kFileName);
    if (!text) return std::nullopt;
    return parse(*text);
  } catch (const Error& e) {
    throw Error::wrap(damaged_message(), e);
  }
}

Config Config::read_file(const workspace::Workspace& work) {
  try {
    return parse(files::read_whole(work.root(), kFileName));
  } catch (const Error& e) {
    throw Error::wrap(damaged_message(), e);
  }
}

Config Config::parse(const std::string& text) {
  nlohmann::json value = parse_refusing_duplicates(text);
  if (!value.is_object()) throw Error("the file does not hold a JSON object");

  Config config;
  config.last_transfer_start = json::as_i64(required(value, "last_transfer_start"), "last_transfer_start");
  const nlohmann::json& chats = required(value, "zone_chats");
  if (!chats.is_object()) throw Error("\"zone_chats\" must be an object");
  for (const auto& [key, chat] : chats.get_ref<const nlohmann::json::object_t&>()) {
    std::uint64_t zone = parse_zone_id(key);
    bool added =
        config.zone_chats.emplace(zone, json::as_string(chat, fmt::format("zone_chats.{}", key))).second;
    if (!added) throw Error(fmt::format("\"zone_chats\" gives the zone {} twice", zone));
  }
  config.velloc_socket = json::as_string(required(value, "velloc_socket"), "velloc_socket");
  config.name = json::as_string(required(value, "name"), "name");
  return config;
}

std::string Config::serialize() const {
  nlohmann::ordered_json chats = nlohmann::ordered_json::object();
  for (const auto& [zone, chat] : zone_chats) chats[std::to_string(zone)] = chat;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["last_transfer_start"] = last_transfer_start;
  out["zone_chats"] = std::move(chats);
  out["velloc_socket"] = velloc_socket;
  out["name"] = name;
  try {
    return out.dump();
  } catch (const nlohmann::json::exception& e) {
    throw Error::wrap("The bridge configuration holds text that is not UTF-8", e);
  }
}

void Config::write_file(const workspace::Workspace& work) const {
  files::replace_whole(work.root(), kFileName, serialize());
}

}  // namespace tidewell::velloc::config
