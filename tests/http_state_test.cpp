// Runs the public http-state cookie test data (parser cases and cookie dates) against the
// cookie jar. The data is kept in tests/data/http-state/ (see its PROVENANCE.md).

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sys/clock.hpp"
#include "lib/cookie_date.hpp"
#include "lib/cookie_jar.hpp"
#include "test_data.hpp"

namespace tidewell::cookie_jar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kDataDir = testing::test_data("http-state");

// Parser cases that contradict RFC 6265 as published, each with its reason; each is expected
// to keep failing. None at present: every parser case passes.
const std::map<std::string, std::string> kExclusions = {};

// Some files hold NUL and bare CR bytes: always read them as bytes.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// `reference` resolved against `base`, as a browser would for a Location value.
std::string resolve(const std::string& base, const std::string& reference) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0);
  if (curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) return "";
  char* text = nullptr;
  curl_url_get(url.get(), CURLUPART_URL, &text, 0);
  std::string out = text ? text : "";
  curl_free(text);
  return out;
}

// "DISABLED_PATH0029" -> "disabled-path0029", the form the suite uses in its URLs.
std::string query_name(std::string name) {
  for (char& c : name) c = c == '_' ? '-' : static_cast<char>(std::tolower(c));
  return name;
}

std::string expected_header(const json& sent) {
  std::string header;
  for (const auto& cookie : sent) {
    if (!header.empty()) header += "; ";
    header += cookie.at("name").get<std::string>() + "=" + cookie.at("value").get<std::string>();
  }
  return header;
}

TEST(HttpState, ParserCases) {
  ASSERT_TRUE(fs::is_regular_file(kDataDir / "parser.json")) << "the test data is missing: " << kDataDir;
  const json cases = json::parse(read_bytes(kDataDir / "parser.json"));
  ASSERT_GT(cases.size(), 200u);

  // The suite's Expires dates (2019, 2027 as future ones) need a pinned "now".
  clock::FixedClock clock(std::chrono::sys_days{std::chrono::year{2010} / 1 / 1});
  int passed = 0, excluded = 0, disabled = 0, optional_total = 0, optional_passed = 0;
  for (const auto& c : cases) {
    const std::string name = c.at("test").get<std::string>();
    if (name.rfind("DISABLED_", 0) == 0) {
      ++disabled;
      continue;
    }
    const std::string query = query_name(name);
    const std::string set_url = "http://home.example.org:8888/cookie-parser?" + query;
    const std::string result_url = c.contains("sent-to") ? resolve(set_url, c["sent-to"].get<std::string>())
                                                         : "http://home.example.org:8888/cookie-parser-result?" + query;
    CookieJar jar(clock);
    for (const auto& header : c.at("received")) jar.store(set_url, header.get<std::string>());
    const std::string got = jar.cookie_header(result_url);
    const std::string want = expected_header(c.at("sent"));

    if (name.rfind("OPTIONAL_", 0) == 0) {
      ++optional_total;
      if (got == want) ++optional_passed;
    } else if (kExclusions.count(name)) {
      ++excluded;
      EXPECT_NE(got, want) << name << " passes now: take it off the exclusion list";
    } else {
      EXPECT_EQ(got, want) << name << " (cookies sent to " << result_url << ")";
      if (got == want) ++passed;
    }
  }
  std::cout << "http-state parser: " << passed << " passed, " << excluded << " excluded, " << optional_passed << " of "
            << optional_total << " optional passed, " << disabled << " disabled left out\n";
}

TEST(HttpState, CookieDates) {
  int checked = 0;
  for (const char* file : {"examples.json", "bsd-examples.json"}) {
    ASSERT_TRUE(fs::is_regular_file(kDataDir / "dates" / file)) << "the test data is missing: " << kDataDir;
    // bsd-examples.json opens with a // licence comment, so it is not strict JSON.
    std::istringstream lines(read_bytes(kDataDir / "dates" / file));
    std::string line, text;
    while (std::getline(lines, line))
      if (line.rfind("//", 0) != 0) text += line + "\n";
    const json cases = json::parse(text);
    ASSERT_GT(cases.size(), 10u) << file;
    for (const auto& c : cases) {
      const std::string input = c.at("test").get<std::string>();
      const auto parsed = cookie_date::parse_cookie_date(input);
      if (c.at("expected").is_null()) {
        EXPECT_FALSE(parsed) << file << ": \"" << input << "\" should not parse";
      } else {
        ASSERT_TRUE(parsed) << file << ": \"" << input << "\" should parse";
        EXPECT_EQ(cookie_date::format_http_date(*parsed), c["expected"].get<std::string>())
            << file << ": \"" << input << "\"";
      }
      ++checked;
    }
  }
  std::cout << "http-state dates: " << checked << " checked\n";
}

}  // namespace
}  // namespace tidewell::cookie_jar
