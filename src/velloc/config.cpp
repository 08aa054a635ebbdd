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

constexpr const char* kFileName = "velloc_config.json";
constexpr std::string_view kMembers[] = {"last_transfer_start", "zone_chats", "velloc_socket",
                                         "name"};

bool is_member_name(const std::string& key) {
  for (std::string_view m : kMembers)
    if (key == m) return true;
  return false;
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

std::filesystem::path Config::file_path(const std::filesystem::path& working_path) {
  return working_path / kFileName;
}

std::optional<Config> Config::potential_load(const env::Env& env) {
  try {
    std::optional<std::string> text = files::read_if_exists(env.working_path, kFileName);
    if (!text) return std::nullopt;
    return parse(*text);
  } catch (const Error& e) {
    throw Error::wrap(damaged_message(), e);
  }
}

Config Config::read_file(const std::filesystem::path& working_path) {
  try {
    return parse(files::read_whole(working_path, kFileName));
  } catch (const Error& e) {
    throw Error::wrap(damaged_message(), e);
  }
}

Config Config::parse(const std::string& text) {
  nlohmann::json value = parse_refusing_duplicates(text);
  json::Members m(value, "the file");

  Config config;
  config.last_transfer_start = m.i64("last_transfer_start");
  if (const nlohmann::json* chats = m.object("zone_chats")) {
    for (const auto& [key, chat] : chats->get_ref<const nlohmann::json::object_t&>()) {
      std::optional<std::uint64_t> zone = m.decimal_key("zone_chats", key, "zone id");
      std::string chat_id = m.as_string(chat, "zone_chats." + key);
      if (!m.ok()) break;
      if (!config.zone_chats.emplace(*zone, std::move(chat_id)).second)
        m.fail("zone_chats", fmt::format("gives the zone {} twice", *zone));
    }
  }
  config.velloc_socket = m.string("velloc_socket");
  config.name = m.string("name");
  m.check();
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

void Config::write_file(const std::filesystem::path& working_path) const {
  files::replace_whole(working_path, kFileName, serialize());
}

}  // namespace tidewell::velloc::config
