/*
 * Wires HTTP routes to a Backend and its ledger, so that a caller can read the state and change it
 * while the sandbox runs. Read routes serialise what the backend returns. Most routes that change
 * something go through with_body, which parses the JSON and turns an exception into a 400 reply.
 * The two mission routes build a whole Mission before handing it over, so a refused request leaves
 * the current one in place.
 */
#include "control.hpp"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <type_traits>

namespace tidewell::sandbox {
namespace {

using json = nlohmann::json;

// Logged headers and bodies can hold bytes that are not UTF-8. With the default error handler
// dump() would throw on them; `replace` writes U+FFFD instead. The indent of -1 keeps the output
// on one line.
void reply(httplib::Response& res, const json& body) {
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void fail(httplib::Response& res, const std::string& message) {
  res.status = 400;
  reply(res, json{{"error", message}});
}

// A missing member reads as false, but a null one throws, since null is not a boolean.
bool flag(const json& body, const char* name) {
  if (!body.contains(name)) return false;
  if (!body[name].is_boolean()) throw std::invalid_argument(std::string(name) + " must be true or false");
  return body[name].get<bool>();
}

template <typename T>
T member(const json& body, const char* name, T fallback) {
  if (!body.contains(name)) return fallback;
  // The parser stores integers without a minus sign as unsigned, so an unsigned T refuses -1 as
  // well as 1.5. A signed T lets -1 through; for the fault counts Ledger::arm then refuses it.
  bool ok = std::is_unsigned_v<T> ? body[name].is_number_unsigned() : body[name].is_number_integer();
  if (!ok) throw std::invalid_argument(std::string(name) + " must be a non-negative integer");
  return body[name].get<T>();
}

// Runs `action` on the parsed JSON body, answering 400 for a body that does not parse or an
// action that throws std::exception.
template <typename Action>
void with_body(const httplib::Request& req, httplib::Response& res, Action action) {
  // An empty body counts as {}, so a bare POST /generate uses the defaults. The final `false`
  // makes parse() return a discarded value instead of throwing.
  json body = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
  if (body.is_discarded()) return fail(res, "the body is not JSON");
  try {
    action(body);
  } catch (const std::exception& e) {
    fail(res, e.what());
  }
}

}  // namespace

// The handlers keep a reference to `backend`, which must outlive their use, whereas /generate
// holds its own copy of `defaults`.
void mount_control(httplib::Server& server, Backend& backend, const MissionOptions& defaults) {
  server.Get("/health", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.Get("/counters",
             [&backend](const httplib::Request&, httplib::Response& res) { reply(res, backend.ledger().counters()); });
  // Without the query parameter get_param_value gives an empty string, which requests() takes as
  // all endpoints.
  server.Get("/requests", [&backend](const httplib::Request& req, httplib::Response& res) {
    reply(res, backend.ledger().requests(req.get_param_value("endpoint")));
  });
  server.Get("/in_flight",
             [&backend](const httplib::Request&, httplib::Response& res) { reply(res, backend.in_flight()); });
  server.Post("/reset", [&backend](const httplib::Request&, httplib::Response& res) {
    backend.ledger().reset();
    backend.reset_in_flight();
    reply(res, json::object());
  });
  server.Post("/faults", [&backend](const httplib::Request& req, httplib::Response& res) {
    with_body(req, res, [&](const json& body) {
      // contains() has to come first: operator[] on a const object requires the key to exist.
      if (!body.contains("endpoint") || !body["endpoint"].is_string() || !body.contains("kind") ||
          !body["kind"].is_string())
        throw std::invalid_argument("endpoint and kind must be strings");
      // The values follow the declaration order of Fault, with "count" filling `remaining`.
      // "bytes" names its type because a literal 0 would make it an int.
      Fault fault{body["kind"].get<std::string>(),
                  member(body, "count", 1),
                  member(body, "delay_ms", 0),
                  member(body, "hops", 0),
                  member<std::uint64_t>(body, "bytes", 0),
                  member(body, "skip", 0),
                  flag(body, "first_per_target")};
      backend.ledger().arm(body["endpoint"].get<std::string>(), std::move(fault));
      reply(res, json::object());
    });
  });
  server.Get("/issued", [&backend](const httplib::Request&, httplib::Response& res) { reply(res, backend.issued()); });
  server.Get("/mission",
             [&backend](const httplib::Request&, httplib::Response& res) { reply(res, backend.mission_summary()); });
  server.Post("/mission", [&backend](const httplib::Request& req, httplib::Response& res) {
    with_body(req, res, [&](const json& body) {
      // A fixture without missionId keeps the current mission's id, read before the replacement.
      backend.replace_mission(mission_from_fixture(body, backend.mission_summary()["missionId"].get<std::uint64_t>()));
      reply(res, backend.mission_summary());
    });
  });
  server.Post("/generate", [&backend, defaults](const httplib::Request& req, httplib::Response& res) {
    with_body(req, res, [&](const json& body) {
      MissionOptions options = defaults;
      options.seed = member(body, "seed", options.seed);
      options.persons = member(body, "persons", options.persons);
      options.zones = member(body, "zones", options.zones);
      options.mission_id = member(body, "missionId", options.mission_id);
      // Left out, the count keeps its default, which may be unset and then means a random share.
      // An explicit 0 is different: it asks for no candidates.
      if (body.contains("candidates")) options.candidates = member<std::size_t>(body, "candidates", 0);
      if (options.persons > 1'000'000 || options.candidates.value_or(0) > 1'000'000 || options.zones > 10'000)
        throw std::invalid_argument("at most 1000000 persons and 10000 zones");
      backend.replace_mission(generate_mission(options, std::chrono::system_clock::now()));
      reply(res, backend.mission_summary());
    });
  });
  server.Post("/start-page", [&backend](const httplib::Request& req, httplib::Response& res) {
    with_body(req, res, [&](const json& body) {
      if (!body.contains("charset") || !body["charset"].is_string())
        throw std::invalid_argument("charset must be a string");
      backend.set_start_charset(body["charset"].get<std::string>());
      reply(res, json::object());
    });
  });
  server.Post("/revoke", [&backend](const httplib::Request&, httplib::Response& res) {
    backend.revoke();
    reply(res, json::object());
  });
}

}  // namespace tidewell::sandbox
