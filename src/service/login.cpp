#include "service/session.hpp"

#include <nlohmann/json.hpp>

#include "app/log_targets.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"
#include "lib/json_read.hpp"
#include "service/state_token.hpp"

namespace tidewell::service {
namespace {

// What each sign-in step reads of its answer; everything else in a body is passed over unbuilt.
constexpr json::Field kStateHandleFields[] = {{"stateHandle", &json::kScalar}};
constexpr json::Shape kStateHandleAnswer = json::Shape::record(kStateHandleFields);
constexpr json::Field kSuccessFields[] = {{"href", &json::kScalar}};
constexpr json::Shape kSuccess = json::Shape::record(kSuccessFields);
constexpr json::Field kPasswordFields[] = {{"success", &kSuccess}};
constexpr json::Shape kPasswordAnswer = json::Shape::record(kPasswordFields);
constexpr json::Field kTokenFields[] = {{"token", &json::kScalar}};
constexpr json::Shape kTokenAnswer = json::Shape::record(kTokenFields);

// What `shape` keeps of a sign-in answer's body. Throws "error decoding response body: " and
// the reader's fault (its kind and byte offset, never a byte of the body) when the body is
// not JSON or nests deeper than json::kMaxDepth.
nlohmann::json read_answer(const http::Response& response, const json::Shape& shape) {
  try {
    return json::read(response.body, shape);
  } catch (const Error& e) {
    throw Error("error decoding response body: " + e.message());
  }
}

// Throws "Could not read the <what>" with the member reader's fault as its cause when `m`
// found one. The cause names the member, never a byte of the body.
void check_answer(const json::Members& m, std::string_view what) {
  if (!m.ok()) throw Error("Could not read the " + std::string(what), {m.fault()});
}

// The "stateHandle" of a sign-in answer.
std::string state_handle(const http::Response& response, std::string_view what) {
  nlohmann::json value = read_answer(response, kStateHandleAnswer);
  json::Members m(value, "the response");
  std::string handle = m.string("stateHandle");
  check_answer(m, what);
  return handle;
}

// `text` as a JSON string: the bytes as they are but for '"', '\\' and control characters,
// which are escaped, so that whatever a start page puts in its state token, the body stays one
// JSON object with the members it was written with. Ill-formed UTF-8 becomes U+FFFD.
std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bearer::BearerToken Session::login() {
  auto& log = log::church();
  const http::Headers json_headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};

  log.info("Logging into referral manager");
  begin(ChurchClient::Activity::SigningIn);
  jar_->clear();

  log.info("Loading the initial login page");
  http::Response start = http_->send({http::Method::Get, origins_.service + "/", {}, std::nullopt});
  std::string state_token = state_token_from_page(start.text());

  log.info("Trading the token for the state handle");
  http::Response introspect =
      http_->send({http::Method::Post, origins_.identity + "/idp/idx/introspect", json_headers,
                  "{\"stateToken\": " + json_string(state_token) + "}"});
  std::string first_handle = state_handle(introspect, "introspect response");

  log.info("Sending the username");
  nlohmann::json identify_body = {{"identifier", account_.username}, {"stateHandle", first_handle}};
  http::Response identify =
      http_->send({http::Method::Post, origins_.identity + "/idp/idx/identify", json_headers, identify_body.dump()});
  std::string second_handle = state_handle(identify, "identify response");

  log.info("Sending the password");
  nlohmann::json answer_body = {{"credentials", {{"passcode", account_.password}}}, {"stateHandle", second_handle}};
  http::Response answer = http_->send(
      {http::Method::Post, origins_.identity + "/idp/idx/challenge/answer", json_headers, answer_body.dump()});
  std::string success_href;
  {
    nlohmann::json value = read_answer(answer, kPasswordAnswer);
    // No success link is the identity provider refusing the user name and password.
    if (value.is_object() && !value.contains("success"))
      throw SignInRefused({"missing field `success` in the password response"});
    json::Members m(value, "the response");
    json::Members success(m, "success");
    success_href = success.string("href");
    check_answer(m, "password response");
  }

  log.info("Getting the success href");
  http_->send({http::Method::Get, success_href, {}, std::nullopt});

  log.info("Getting the bearer token");
  http::Response token_response =
      http_->send({http::Method::Get, origins_.service + "/services/authtoken", {{"Accept", "application/json"}}, std::nullopt});
  nlohmann::json token_json = read_answer(token_response, kTokenAnswer);
  json::Members token_members(token_json, "the response");
  std::string token_text = token_members.string("token");
  if (!token_members.ok()) throw Error("No token in response json");

  log.info("Saving cookies");
  save_cookies();
  log.info("Saving bearer token");
  write_token_file(token_text);

  bearer::BearerToken token = bearer::BearerToken::from_base64(std::move(token_text));
  token_ = token;
  signed_in_at_ = clock_->now();
  return token;
}

}  // namespace tidewell::service
