#include "bridge/config.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/error.hpp"
#include "sys/files.hpp"
#include "lib/json.hpp"
#include "lib/json_read.hpp"
#include "lib/text.hpp"

namespace tidewell::velloc::config {
namespace {

const std::string kFileName(workspace::kVellocConfig);

// What the reader keeps of the file: the four members, each given once, and every zone of
// "zone_chats", each given once; anything else is passed over unbuilt.
constexpr json::Shape kChats = json::Shape::map(json::kScalar, json::Repeats::Refused);
constexpr json::Field kConfigFields[] = {{"last_transfer_start", &json::kScalar},
                                         {"zone_chats", &kChats},
                                         {"velloc_socket", &json::kScalar},
                                         {"name", &json::kScalar}};
constexpr json::Shape kConfigFile = json::Shape::record(kConfigFields, json::Repeats::Refused);

// Reads the members of "zone_chats" as they come, straight into the record's map, so that a
// file of a million chats loads in time linear in its length: a zone id given twice, as the
// same text or not ("7", "07"), is refused as it comes.
class ChatSink : public json::ItemSink {
 public:
  explicit ChatSink(std::unordered_map<std::uint64_t, std::string>& chats) : chats_(chats) {}

  void begin() override { chats_.clear(); }
  void member(std::string& key, nlohmann::json& chat, json::Depth) override {
    std::optional<std::uint64_t> zone = reader_.decimal_key("zone_chats", key, "zone id");
    if (reader_.ok() && !chat.is_string()) reader_.refuse("zone_chats." + key, "a string", chat);
    reader_.check();
    if (!chats_.emplace(*zone, std::move(chat.get_ref<std::string&>())).second)
      throw Error(fmt::format("\"zone_chats\" gives the zone {} twice", *zone));
  }

 private:
  std::unordered_map<std::uint64_t, std::string>& chats_;
  const nlohmann::json no_members_ = nlohmann::json::object();
  json::Members reader_{no_members_};
};

// The message for a file that does not read: it names the file and how to recover.
std::string damaged_message() {
  return "Could not read the bridge configuration " + files::quoted(kFileName) +
         "; removing the file lets `tidewell settings` write a new one";
}

}  // namespace

Config Config::make_default(const clock::Clock& clock) {
  Config config;
  config.last_transfer_start = std::chrono::floor<std::chrono::seconds>(clock.now()).time_since_epoch().count();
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
  Config config;
  ChatSink chats(config.zone_chats);
  nlohmann::json value;
  try {
    value = json::read(text, kConfigFile, {&kChats, &chats});
  } catch (const json::NotJson& e) {
    throw Error("the file is not valid JSON", {e.message()});
  }
  json::Members m(value, "the file");
  config.last_transfer_start = m.i64("last_transfer_start");
  (void)m.object("zone_chats");  // read as it came; here only its presence and kind are checked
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

void Config::write_file(const workspace::Workspace& work) const {
  files::replace_whole(work.root(), kFileName, serialize());
}

}  // namespace tidewell::velloc::config
