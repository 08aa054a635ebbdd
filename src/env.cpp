#include "env.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include "origins.hpp"
#include "platform/dotenv.hpp"
#include "platform/error.hpp"
#include "platform/keyring.hpp"
#include "platform/prompt.hpp"

namespace tidewell::env {
namespace {

const char* const kUsername = "CHURCH_USERNAME";
const char* const kPassword = "CHURCH_PASSWORD";
const char* const kWorkingPath = "WORKING_PATH";

// Returns the length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8_length(const std::string& s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t len;
  char32_t cp;
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) { len = 2; cp = b & 0x1F; }
  else if ((b & 0xF0) == 0xE0) { len = 3; cp = b & 0x0F; }
  else if ((b & 0xF8) == 0xF0) { len = 4; cp = b & 0x07; }
  else return 0;
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_text(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = utf8_length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// `s` as text: every byte that is not part of valid UTF-8 becomes U+FFFD.
std::string lossy_text(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t len = utf8_length(s, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

// The variable's value when it is set and valid text.
std::optional<std::string> text_var(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string s(value);
  if (!is_text(s)) return std::nullopt;
  return s;
}

// Asks until the answer is not empty.
std::string ask_text(const std::string& prompt) {
  for (;;) {
    std::string answer = prompt::text(prompt);
    if (!answer.empty()) return answer;
  }
}

std::string ask_hidden(const std::string& prompt) {
  for (;;) {
    std::string answer = prompt::hidden(prompt);
    if (!answer.empty()) return answer;
  }
}

std::string ask_password() {
  const std::string domain = origins::identity_domain();
  for (;;) {
    std::string first = ask_hidden("Enter your " + domain + " password");
    std::string second = ask_hidden("Repeat password");
    if (first == second) return first;
    std::cerr << "Error: the passwords don't match.\n" << std::flush;
  }
}

void offer_to_keep_password(const std::string& password) {
  std::size_t choice = prompt::select(
      "Keep the password in your system's credential store for future startups? If unsure, select yes.",
      {"Yes", "No"});
  if (choice != 0) return;
  try {
    keyring::store(kPassword, password);
  } catch (const Error&) {
    std::cerr << "No credential store is available; the password is used for this run only.\n" << std::flush;
  }
}

std::string working_path() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) throw Error("Could not determine the current directory", {ec.message()});
  std::filesystem::path fallback = cwd / "rm_working_path";
  std::filesystem::create_directories(fallback, ec);  // failures show when the client starts
  std::string answer = prompt::text(
      "Path to cache data fetched and processed from church servers. If unsure, just press enter for the "
      "default value.",
      lossy_text(fallback.string()));
  save_var(kWorkingPath, answer);
  return answer;
}

}  // namespace

std::size_t parse_parallel_requests(const std::optional<std::string>& value) {
  if (!value) return 1;
  std::size_t number = 0;
  bool digits = !value->empty() && value->size() <= 2 &&
                value->find_first_not_of("0123456789") == std::string::npos;
  if (digits) number = std::stoul(*value);
  if (!digits || number < 1 || number > 16)
    throw Error("TIDEWELL_PARALLEL_REQUESTS must be a whole number from 1 to 16: '" + *value + "'");
  return number;
}

Env check_vars() {
  dotenv::load();
  Env env;
  const char* parallel = std::getenv("TIDEWELL_PARALLEL_REQUESTS");
  env.parallel_requests = parse_parallel_requests(parallel ? std::optional<std::string>(parallel) : std::nullopt);

  if (auto username = text_var(kUsername)) {
    env.username = *username;
  } else {
    env.username = ask_text("Enter your " + origins::identity_domain() + " username");
    save_var(kUsername, env.username);
  }

  if (auto password = text_var(kPassword)) {
    env.password = *password;
  } else if (auto stored = keyring::lookup(kPassword); stored && is_text(*stored)) {
    env.password = *stored;
  } else {
    env.password = ask_password();
    offer_to_keep_password(env.password);
  }

  if (auto path = text_var(kWorkingPath)) {
    env.working_path = *path;
  } else {
    env.working_path = working_path();
  }
  return env;
}

void save_var(const std::string& name, const std::string& value) {
  // A line break in the value would end the line early and the rest would read back as a
  // different entry, so such a value is used for this run only.
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    std::cerr << "This value contains a line break and cannot be saved in your .env file; it is used for this "
                 "run only.\n"
              << std::flush;
    return;
  }
  std::size_t choice = prompt::select(
      "Save this for future startups? This value will be saved in your .env file. If unsure, select yes.",
      {"Yes", "No"});
  if (choice != 0) return;

  dotenv::append(".env", name, value);
}

}  // namespace tidewell::env
