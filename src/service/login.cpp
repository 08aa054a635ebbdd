#include "service/session.hpp"

#include <nlohmann/json.hpp>

#include "app/log_targets.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"
#include "lib/json_read.hpp"
#include "service/state_token.hpp"
#include "service/steps.hpp"
#include "sys/cancel.hpp"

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

// When a step's answer is not what the step reads, whether to add the hint that names the
// setting: a JSON step's answer that looks like another server's, or any start page that
// holds no state token (the service's sign-in page always does).
enum class Hint { WhenNotJson, Always };

// Sends `request` as the sign-in step `name` and reads its answer by `read`. Throws Error
// "Signing in failed at <name> (<method> <url>)" with the failure as its causes (then the
// answer's status when the body was not what `read` reads, and the hint naming the setting of
// `server` when the answer looks like another server's); SignInRefused and cancel::Stopped as
// they are.
template <typename Read>
auto step(http::Client& http, const char* name, const http::Request& request, Server server, const std::string& origin,
          Hint hint, Read&& read) -> decltype(read(std::declval<http::Response&>())) {
  const std::string what = std::string("Signing in failed at ") + name;
  http::Response response;
  try {
    response = http.send(request);
  } catch (const cancel::Stopped&) {
    throw;
  } catch (const Error& e) {
    throw step_failed(what, request.method, request.url, e);
  }
  try {
    return read(response);
  } catch (const SignInRefused&) {
    throw;
  } catch (const cancel::Stopped&) {
    throw;
  } catch (const Error& e) {
    std::optional<std::string> shown;
    if (hint == Hint::Always || looks_like_another_server(response)) shown = wrong_server_hint(server, origin);
    throw step_failed(what, request.method, request.url, e, &response, shown);
  }
}

}  // namespace

bearer::BearerToken Session::login() {
  auto& log = log::church();
  const http::Headers json_headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};

  log.info("Logging into referral manager");
  begin(ChurchClient::Activity::SigningIn);
  jar_->clear();

  const std::string& service = origins_.service;
  const std::string& identity = origins_.identity;

  log.info("Loading the initial login page");
  std::string state_token =
      step(*http_, "the start page", {http::Method::Get, service + "/", {}, std::nullopt}, Server::Service, service,
           Hint::Always, [](const http::Response& start) { return state_token_from_page(start.text()); });

  log.info("Trading the token for the state handle");
  std::string first_handle = step(*http_, "the introspect step",
                                  {http::Method::Post, identity + "/idp/idx/introspect", json_headers,
                                   "{\"stateToken\": " + json_string(state_token) + "}"},
                                  Server::Identity, identity, Hint::WhenNotJson, [](const http::Response& introspect) {
                                    return state_handle(introspect, "introspect response");
                                  });

  log.info("Sending the username");
  nlohmann::json identify_body = {{"identifier", account_.username}, {"stateHandle", first_handle}};
  std::string second_handle =
      step(*http_, "the identify step",
           {http::Method::Post, identity + "/idp/idx/identify", json_headers, identify_body.dump()}, Server::Identity,
           identity, Hint::WhenNotJson,
           [](const http::Response& identify) { return state_handle(identify, "identify response"); });

  log.info("Sending the password");
  nlohmann::json answer_body = {{"credentials", {{"passcode", account_.password}}}, {"stateHandle", second_handle}};
  std::string success_href =
      step(*http_, "the password step",
           {http::Method::Post, identity + "/idp/idx/challenge/answer", json_headers, answer_body.dump()},
           Server::Identity, identity, Hint::WhenNotJson, [](const http::Response& answer) {
             nlohmann::json value = read_answer(answer, kPasswordAnswer);
             // No success link is the identity provider refusing the user name and password.
             if (value.is_object() && !value.contains("success"))
               throw SignInRefused({"missing field `success` in the password response"});
             json::Members m(value, "the response");
             json::Members success(m, "success");
             std::string href = success.string("href");
             check_answer(m, "password response");
             return href;
           });

  log.info("Getting the success href");
  step(*http_, "the success link", {http::Method::Get, success_href, {}, std::nullopt}, Server::Identity, identity,
       Hint::WhenNotJson, [](const http::Response&) {});

  log.info("Getting the bearer token");
  std::string token_text =
      step(*http_, "the bearer token step",
           {http::Method::Get, service + "/services/authtoken", {{"Accept", "application/json"}}, std::nullopt},
           Server::Service, service, Hint::WhenNotJson, [](const http::Response& token_response) {
             nlohmann::json token_json = read_answer(token_response, kTokenAnswer);
             json::Members token_members(token_json, "the response");
             std::string text = token_members.string("token");
             if (!token_members.ok()) throw Error("No token in response json");
             return text;
           });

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
