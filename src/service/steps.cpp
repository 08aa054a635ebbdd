#include "service/steps.hpp"

#include <vector>

#include "lib/text.hpp"
#include "lib/url.hpp"

namespace tidewell::service {

std::string asked(http::Method method, const std::string& url) {
  // A URL of the program's own making is short; one from the network (a success link) may not be.
  constexpr std::size_t kShownUrl = 200;
  return std::string(method == http::Method::Post ? "POST " : "GET ") +
         text::excerpt(url::without_query(url), kShownUrl);
}

std::string answered(const http::Response& response) {
  std::optional<std::string> type = response.header("Content-Type");
  return "the answer was HTTP " + std::to_string(response.status) +
         (type ? " (" + text::excerpt(*type) + ")" : " with no Content-Type");
}

bool looks_like_another_server(const http::Response& response) {
  if (response.status == 404) return true;
  std::optional<std::string> type = response.header("Content-Type");
  if (!type) return false;
  std::string lower;
  for (char c : *type) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower.find("json") == std::string::npos;
}

std::string wrong_server_hint(Server server, const std::string& origin) {
  const char* setting = server == Server::Service ? "SERVICE_ORIGIN" : "IDENTITY_ORIGIN";
  const char* whose = server == Server::Service ? "referral-management service" : "identity provider";
  return std::string(setting) + " is " + origin + ": the answer does not look like the " + whose + "'s; check that " +
         setting + " names the " + whose;
}

Error step_failed(std::string_view what, http::Method method, const std::string& url, const Error& cause,
                  const http::Response* response, const std::optional<std::string>& hint) {
  std::vector<std::string> causes{cause.message()};
  causes.insert(causes.end(), cause.causes().begin(), cause.causes().end());
  if (response) causes.push_back(answered(*response));
  if (hint) causes.push_back(*hint);
  return Error(std::string(what) + " (" + asked(method, url) + ")", std::move(causes));
}

}  // namespace tidewell::service
