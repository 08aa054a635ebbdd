#include "velloc/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/error.hpp"
#include "platform/json.hpp"

namespace tidewell::velloc::config {
namespace {

constexpr const char* kFileName = "velloc_config.json";
constexpr std::string_view kMembers[] = {"last_transfer_start", "zone_chats", "velloc_socket",
                                         "name"};

std::string system_message(int error) { return std::error_code(error, std::system_category()).message(); }

bool is_member_name(const std::string& key) {
  for (std::string_view m : kMembers)
    if (key == m) return true;
  return false;
}

// A zone key: decimal digits only, within the unsigned 64-bit range.
std::uint64_t parse_zone_id(const std::string& key) {
  if (key.empty()) throw Error("\"zone_chats\" has an empty zone id");
  std::uint64_t id = 0;
  for (char c : key) {
    if (c < '0' || c > '9')
      throw Error(fmt::format("\"zone_chats\" has a zone id that is not a decimal number: \"{}\"", key));
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (id > (UINT64_MAX - digit) / 10)
      throw Error(fmt::format("\"zone_chats\" has a zone id that is out of range: \"{}\"", key));
    id = id * 10 + digit;
  }
  return id;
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
    throw Error::wrap("the file is not valid JSON", e);
  }
}

const nlohmann::json& required(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* member = json::find_member(object, name);
  if (!member) throw Error(fmt::format("\"{}\" is missing", name));
  return *member;
}

std::string read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(system_message(errno));
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      throw Error(system_message(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Writes all of `text` to `fd`; returns 0 or the errno of the failure.
int write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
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
  std::filesystem::path path = file_path(env.working_path);
  std::error_code ec;
  bool exists = std::filesystem::exists(path, ec);
  if (ec)
    throw Error::wrap(fmt::format("Unable to check for the bridge configuration file {}", path.string()),
                      Error(ec.message()));
  if (!exists) return std::nullopt;
  return read_file(env.working_path);
}

Config Config::read_file(const std::filesystem::path& working_path) {
  std::filesystem::path path = file_path(working_path);
  try {
    return parse(read_whole_file(path));
  } catch (const Error& e) {
    throw Error::wrap(fmt::format("Unable to read the bridge configuration file {}", path.string()), e);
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

void Config::write_file(const std::filesystem::path& working_path) const {
  std::filesystem::path path = file_path(working_path);
  auto fail = [&](int error) {
    return Error::wrap(fmt::format("Unable to write the bridge configuration file {}", path.string()),
                       Error(system_message(error)));
  };
  std::string text = serialize();

  // The temporary file gets a name no other writer uses, and the mode of the file it replaces.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = working_path / fmt::format("{}.{}.{}.tmp", kFileName, ::getpid(), counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt > 100)) throw fail(errno);
  }
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);

  int error = write_all(fd, text);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    throw fail(error);
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  int dir = ::open(working_path.empty() ? "." : working_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace tidewell::velloc::config
