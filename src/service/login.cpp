#include "service/session.hpp"

#include "log_targets.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"
#include "service/state_token.hpp"

namespace tidewell::service {
namespace {

// Reads a sign-in response body as a JSON object and returns its string member `name`.
// Errors name the step and the member, never the body.
std::string string_member(const http::Response& response, std::string_view name) {
  nlohmann::json value = response.json();
  if (!value.is_object()) throw Error("error decoding response body: expected a JSON object");
  return json::required_string(value, name);
}

}  // namespace

bearer::BearerToken Session::login() {
  auto& log = log::church();
  const http::Headers json_headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};

  log.info("Logging into referral manager");
  jar_->clear();

  log.info("Loading the initial login page");
  http::Response start = http_->send({http::Method::Get, origins_.service + "/", {}, std::nullopt});
  std::string state_token = state_token_from_page(start.text());

  log.info("Trading the token for the state handle");
  http::Response introspect =
      http_->send({http::Method::Post, origins_.identity + "/idp/idx/introspect", json_headers,
                  "{\"stateToken\": \"" + state_token + "\"}"});
  std::string first_handle = string_member(introspect, "stateHandle");

  log.info("Sending the username");
  nlohmann::json identify_body = {{"identifier", account_.username}, {"stateHandle", first_handle}};
  http::Response identify =
      http_->send({http::Method::Post, origins_.identity + "/idp/idx/identify", json_headers, identify_body.dump()});
  std::string second_handle = string_member(identify, "stateHandle");

  log.info("Sending the password");
  nlohmann::json answer_body = {{"credentials", {{"passcode", account_.password}}}, {"stateHandle", second_handle}};
  http::Response answer = http_->send(
      {http::Method::Post, origins_.identity + "/idp/idx/challenge/answer", json_headers, answer_body.dump()});
  std::string success_href;
  {
    nlohmann::json value = answer.json();
    if (!value.is_object()) throw Error("error decoding response body: expected a JSON object");
    const nlohmann::json* success = json::find_member(value, "success");
    if (!success) throw SignInRefused({"missing field `success` in the password response"});
    if (!success->is_object()) throw Error("invalid type for `success` in the password response: expected an object");
    success_href = json::required_string(*success, "href");
  }

  log.info("Getting the success href");
  http_->send({http::Method::Get, success_href, {}, std::nullopt});

  log.info("Getting the bearer token");
  http::Response token_response =
      http_->send({http::Method::Get, origins_.service + "/services/authtoken", {{"Accept", "application/json"}}, std::nullopt});
  nlohmann::json token_json = token_response.json();
  const nlohmann::json* token_member = token_json.is_object() ? json::find_member(token_json, "token") : nullptr;
  if (!token_member || !token_member->is_string()) throw Error("No token in response json");
  std::string token_text = token_member->get<std::string>();

  log.info("Saving cookies");
  save_cookies();
  log.info("Saving bearer token");
  write_token_file(token_text);

  bearer::BearerToken token = bearer::BearerToken::from_base64(std::move(token_text));
  token_ = token;
  return token;
}

}  // namespace tidewell::service
