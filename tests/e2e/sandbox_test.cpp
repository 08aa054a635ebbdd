// Smoke tests of tidewell-sandbox itself, driven by hand over real TLS: the sign-in exchange,
// what the data endpoints require, the faults and the control API.

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "process.hpp"
#include "programs.hpp"
#include "sandbox.hpp"

namespace tidewell::testing::sandbox_test {
namespace {

using json = nlohmann::json;

// A minimal browser: one TLS client per origin trusting the sandbox's CA, cookies kept per
// host, redirects followed by hand so tests can count them.
class Browser {
 public:
  // Copies the CA path and keeps no reference to the sandbox. No connection is opened here; `send`
  // makes each client on the first request to its origin.
  explicit Browser(const Sandbox& sandbox) : ca_(sandbox.ca_file().string()) {}

  httplib::Result get(const std::string& url, httplib::Headers headers = {}) {
    return send("GET", url, "", std::move(headers));
  }
  // The body goes out byte for byte as given, so a test can vary spacing and member order, which
  // the sandbox checks.
  httplib::Result post_json(const std::string& url, const std::string& body) {
    return send("POST", url, body, {{"Content-Type", "application/json"}, {"Accept", "application/json"}});
  }
  // GETs `url` and follows up to `max_hops` redirects; returns the last response and the
  // number of redirects followed.
  std::pair<httplib::Result, int> follow(std::string url, int max_hops) {
    // The fetch comes before the limit check, so `max_hops` of 2 allows three requests. At the
    // limit the redirect itself is returned, and a failed connection ends the loop with an empty
    // result that callers must test before using.
    for (int hops = 0;; ++hops) {
      auto res = get(url);
      if (!res || res->status / 100 != 3 || hops == max_hops) return {std::move(res), hops};
      std::string location = res->get_header_value("Location");
      url = location.rfind("http", 0) == 0 ? location : origin_of(url) + location;
    }
  }
  // `host` is the bare name without a port, as `send` stores it. Asking about an unknown host adds
  // an empty entry, which `send` treats as no cookies.
  bool has_cookie(const std::string& host, const std::string& name) { return cookies_[host].count(name) > 0; }

  static std::string origin_of(const std::string& url) { return url.substr(0, url.find('/', url.find("://") + 3)); }

 private:
  httplib::Result send(const std::string& method, const std::string& url, const std::string& body,
                       httplib::Headers headers) {
    std::string origin = origin_of(url), target = url.substr(origin.size());
    std::string host = origin.substr(origin.find("://") + 3);
    host = host.substr(0, host.rfind(':'));
    // A reference into the map, so the client made below is stored and reused by later requests to
    // the same origin.
    auto& client = clients_[origin];
    if (!client) {
      client = std::make_unique<httplib::Client>(origin);
      client->set_ca_cert_path(ca_.c_str());
      client->enable_server_certificate_verification(true);
      // If the client followed redirects itself, `follow` could not count them and the cookies set
      // on the hops between would be lost.
      client->set_follow_location(false);
      client->set_read_timeout(30, 0);
    }
    std::string cookie;
    // Joins the pairs in name order, so a=1 and b=2 give "a=1; b=2". With no cookies the string
    // stays empty and no Cookie header is sent.
    for (const auto& [name, value] : cookies_[host]) {
      cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
    }
    if (!cookie.empty()) headers.emplace("Cookie", cookie);
    auto res = method == "GET" ? client->Get(target.c_str(), headers)
                               : client->Post(target.c_str(), headers, body, "application/json");
    if (res) {
      // A response carries one Set-Cookie header per cookie, so the whole range is read, not just
      // the first.
      auto range = res->headers.equal_range("Set-Cookie");
      for (auto it = range.first; it != range.second; ++it) {
        // Attributes after the first semicolon are dropped: "tw_session=abc; Path=/" leaves
        // "tw_session=abc". Path and expiry thus have no effect here, and a cookie stays until the
        // same name is set again.
        std::string pair = it->second.substr(0, it->second.find(';'));
        auto eq = pair.find('=');
        // Splitting at the first equals sign keeps later ones in the value: "a=b=c" stores "b=c"
        // under "a".
        cookies_[host][pair.substr(0, eq)] = pair.substr(eq + 1);
      }
    }
    return res;
  }

  std::string ca_;
  std::map<std::string, std::unique_ptr<httplib::Client>> clients_;
  // Host, then cookie name, then value.
  std::map<std::string, std::map<std::string, std::string>> cookies_;
};

// The state token as the start page carries it: \xHH escapes first, then a JSON string body.
std::string state_token_of(const std::string& page) {
  static const std::string marker = "\"stateToken\":\"";
  auto start = page.find(marker);
  // A page without a token gives an empty string, not an exception, so callers must check for it.
  if (start == std::string::npos) return "";
  start += marker.size();
  std::string raw = page.substr(start, page.find("\",", start) - start);
  for (auto [from, to] : std::map<std::string, std::string>{
           {"\\x2D", "-"}, {"\\x5F", "_"}, {"\\x2E", "."}, {"\\x2F", "/"}, {"\\x3D", "="}}) {
    // Each escape is four characters long and shrinks to one, and the search goes on from the same
    // place.
    for (auto p = raw.find(from); p != std::string::npos; p = raw.find(from, p)) raw.replace(p, 4, to);
  }
  return json::parse("\"" + raw + "\"").get<std::string>();
}

// Collects six bits per character and emits a byte once eight are there. For "TWE=": 19 and 22
// make 1238 in 12 bits, whose top eight are 77, 'M'; adding 4 leaves ten pending bits, whose top
// eight are 97, 'a'. The last two bits are dropped at the padding.
std::string base64_decode(const std::string& in) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0, value = 0;
  for (char c : in) {
    if (c == '=') break;
    auto i = alphabet.find(c);
    // The URL-safe characters '-' and '_' end up here, so a successful decode also shows that the
    // standard alphabet was used.
    if (i == std::string::npos) throw std::runtime_error("not standard base64");
    // Old high bits may shift out of `value` without harm, as at most the lowest 12 are still
    // needed.
    value = value << 6 | static_cast<unsigned>(i);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return out;
}

struct SignIn {
  json answer;        // the password answer's body
  std::string token;  // empty unless the whole exchange succeeded
};

// Walks the sign-in exchange the way the program does.
SignIn sign_in(Browser& browser, const Sandbox& sandbox, const std::string& user, const std::string& password) {
  auto [page, hops] = browser.follow(sandbox.service_origin() + "/", 2);
  EXPECT_TRUE(page);
  std::string state_token = state_token_of(page->body);
  EXPECT_FALSE(state_token.empty());
  // Written by hand because the space after the colon matters: `dump()` would leave it out, and
  // the sandbox refuses the compact form of this body.
  auto r1 =
      browser.post_json(sandbox.identity_origin() + "/idp/idx/introspect", "{\"stateToken\": \"" + state_token + "\"}");
  // A refused step yields an empty handle instead of throwing, so the walk still reaches the
  // password answer and the caller can inspect it.
  std::string h1 = json::parse(r1->body).value("stateHandle", "");
  // nlohmann's default object sorts its members by name, which puts "identifier" and "credentials"
  // before "stateHandle", the order the sandbox demands.
  auto r2 = browser.post_json(sandbox.identity_origin() + "/idp/idx/identify",
                              json{{"identifier", user}, {"stateHandle", h1}}.dump());
  std::string h2 = json::parse(r2->body).value("stateHandle", "");
  auto r3 = browser.post_json(sandbox.identity_origin() + "/idp/idx/challenge/answer",
                              json{{"credentials", {{"passcode", password}}}, {"stateHandle", h2}}.dump());
  SignIn result{json::parse(r3->body), ""};
  // A refusal returns here with an empty token and is not a test failure in itself; the tests of
  // refused sign-ins rely on that.
  if (!result.answer.contains("success")) return result;
  // The final page is ignored. Cookies set along the way stay in the browser for the authtoken
  // call.
  browser.follow(result.answer["success"]["href"].get<std::string>(), 2);
  auto r4 = browser.get(sandbox.service_origin() + "/services/authtoken", {{"Accept", "application/json"}});
  json token = json::parse(r4->body);
  if (token.contains("token") && token["token"].is_string()) result.token = token["token"];
  return result;
}

// The defaults give a fault that hits one call. In these tests `delay_ms` goes with "slow" and
// `hops` with "redirects".
SandboxFault fault(std::string endpoint, std::string kind, int count = 1, int delay_ms = 0, int hops = 0) {
  return SandboxFault{std::move(endpoint), std::move(kind), count, delay_ms, hops};
}

std::string people_path(std::uint64_t mission) {
  return "/services/people/mission/" + std::to_string(mission) + "?includeDroppedPersons=true";
}

// Each subcommand answers --help with its usage on standard output and status 0.
TEST(SandboxTest, HelpPrintsTheUsageOfEachSubcommand) {
  // The last case shows that --help still wins after other options have been read.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--help"}, "usage: tidewell-sandbox <subcommand>"},
      {{"serve", "--help"}, "usage: tidewell-sandbox serve"},
      {{"relay", "--help"}, "usage: tidewell-sandbox relay"},
      {{"relay", "-h"}, "usage: tidewell-sandbox relay"},
      {{"relay", "--port", "0", "--help"}, "usage: tidewell-sandbox relay"},
  };
  for (const auto& [args, usage] : cases) {
    ProcessOptions options;
    options.args = args;
    ProcessResult r = run_process(TIDEWELL_SANDBOX_BINARY, options);
    EXPECT_EQ(r.exit_status, 0) << args.back() << r.err;
    // Position 0 means the usage must open the output, not merely appear in it.
    EXPECT_EQ(r.out.find(usage), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  ProcessOptions wrong;
  wrong.args = {"relay", "--bogus", "1"};
  ProcessResult r = run_process(TIDEWELL_SANDBOX_BINARY, wrong);
  // A usage error differs from asked-for help in both ways: status 2, and the usage on standard
  // error.
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_NE(r.err.find("unknown option --bogus"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("usage: tidewell-sandbox relay"), std::string::npos) << r.err;
}

TEST(SandboxTest, PrintsLoopbackOriginsAndStopsCleanly) {
  Sandbox sandbox;
  EXPECT_TRUE(std::regex_match(sandbox.service_origin(), std::regex("https://localhost:[0-9]+")));
  EXPECT_TRUE(std::regex_match(sandbox.identity_origin(), std::regex("https://127\\.0\\.0\\.1:[0-9]+")));
  EXPECT_TRUE(std::regex_match(sandbox.control_origin(), std::regex("http://127\\.0\\.0\\.1:[0-9]+")));
  auto env = sandbox.env();
  EXPECT_EQ(env["SSL_CERT_FILE"], sandbox.ca_file().string());
  // Other tests sign in with this literal, so a change of the sandbox's default password must
  // reach them too.
  EXPECT_EQ(env["CHURCH_PASSWORD"], "sandbox-password");

  std::ifstream env_file(sandbox.ca_file().parent_path() / "env");
  std::stringstream written;
  written << env_file.rdbuf();
  // The newline in the searched text pins the whole port; without it, port 443 would also match a
  // line ending in 4430.
  EXPECT_NE(written.str().find("SERVICE_ORIGIN=" + sandbox.service_origin() + "\n"), std::string::npos);
  EXPECT_NE(written.str().find("IDENTITY_ORIGIN=" + sandbox.identity_origin() + "\n"), std::string::npos);

  // Both certificates verify against the CA file, for the host name and for the address.
  Browser browser(sandbox);
  auto page = browser.get(sandbox.service_origin() + "/");
  ASSERT_TRUE(page) << httplib::to_string(page.error());
  EXPECT_FALSE(state_token_of(page->body).empty());
  auto idp = browser.post_json(sandbox.identity_origin() + "/idp/idx/introspect", "{}");
  ASSERT_TRUE(idp) << httplib::to_string(idp.error());
  EXPECT_FALSE(json::parse(idp->body).contains("stateHandle"));

  EXPECT_EQ(sandbox.stop(), 0);
}

TEST(SandboxTest, SignInGivesTokenForMissionAndDataNeedsTokenOrCookie) {
  Sandbox sandbox;
  Browser browser(sandbox);
  SignIn signed_in = sign_in(browser, sandbox, "elder.demo", "sandbox-password");
  ASSERT_FALSE(signed_in.token.empty()) << signed_in.answer.dump();
  EXPECT_TRUE(browser.has_cookie("localhost", "tw_session"));
  EXPECT_FALSE(browser.has_cookie("127.0.0.1", "tw_session"));

  // Three pieces; the middle one is standard base64 with padding of the claims.
  std::string token = signed_in.token;
  // With no dot at all, `first_dot + 1` wraps to 0 and the second search fails as well, so the one
  // check below covers both.
  auto first_dot = token.find('.'), second_dot = token.find('.', first_dot + 1);
  ASSERT_NE(second_dot, std::string::npos);
  std::string middle = token.substr(first_dot + 1, second_dot - first_dot - 1);
  // Padded base64 comes in groups of four: ten bytes of claims make 16 characters, the last two
  // being '='.
  EXPECT_EQ(middle.size() % 4, 0u);
  std::uint64_t mission = sandbox.mission_summary()["missionId"];
  EXPECT_EQ(json::parse(base64_decode(middle))["missionId"], mission);

  // People: the bearer token, not the cookie, opens the list; gzip when asked for.
  auto without = browser.get(sandbox.service_origin() + people_path(mission));
  EXPECT_EQ(without->status, 401);
  EXPECT_FALSE(json::parse(without->body).contains("persons"));
  auto wrong =
      browser.get(sandbox.service_origin() + people_path(mission), {{"Authorization", "Bearer " + token + "x"}});
  EXPECT_EQ(wrong->status, 401);
  auto people = browser.get(sandbox.service_origin() + people_path(mission),
                            {{"Authorization", "Bearer " + token}, {"Accept-Encoding", "gzip"}});
  ASSERT_EQ(people->status, 200);
  EXPECT_EQ(people->get_header_value("Content-Encoding"), "gzip");
  // httplib, when built with zlib, has already unpacked the body, so it parses as plain JSON
  // though the header still says gzip.
  json persons = json::parse(people->body)["persons"];
  ASSERT_EQ(persons.size(), 300u);
  for (const char* member :
       {"personGuid", "firstName", "zuzedaziStatusId", "personStatusId", "missionId", "zuzedaziAssignedDate"}) {
    EXPECT_TRUE(persons[0].contains(member)) << member;
  }

  // Timelines: the session cookie suffices; without it the answer is a JSON error object.
  std::string guid = persons[0]["personGuid"];
  auto events = browser.get(sandbox.service_origin() + "/services/progress/timeline/" + guid);
  EXPECT_TRUE(json::parse(events->body).is_array());
  // A bare client is used because `browser` would attach its session cookie by itself.
  httplib::Client stranger(sandbox.service_origin());
  stranger.set_ca_cert_path(sandbox.ca_file().c_str());
  auto refused = stranger.Get(("/services/progress/timeline/" + guid).c_str());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_TRUE(json::parse(refused->body).is_object());

  auto counts = sandbox.counters();
  EXPECT_EQ(counts["introspect"], 1);
  EXPECT_EQ(counts["identify"], 1);
  EXPECT_EQ(counts["answer"], 1);
  EXPECT_EQ(counts["authtoken"], 1);
  // Refused calls count too: one without a token, one with a wrong token and one that succeeded.
  // The stranger's call likewise makes two for the timeline.
  EXPECT_EQ(counts["people"], 3);
  EXPECT_EQ(counts["timeline"], 2);
  json answers = sandbox.requests("answer");
  ASSERT_EQ(answers.size(), 1u);
  std::string answer_body = answers[0]["body"];
  // A prefix test, since the handle that follows differs from run to run. It also pins the member
  // order and the compact form.
  EXPECT_EQ(answer_body.rfind("{\"credentials\":{\"passcode\":\"sandbox-password\"},\"stateHandle\":\"", 0), 0u);
  EXPECT_EQ(answers[0]["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(sandbox.requests("people").back()["headers"]["Authorization"], "Bearer " + token);
  sandbox.reset();
  EXPECT_EQ(sandbox.count("people"), 0);
  EXPECT_TRUE(sandbox.requests().empty());

  sandbox.revoke();
  auto revoked = browser.get(sandbox.service_origin() + people_path(mission), {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(revoked->status, 401);
}

TEST(SandboxTest, RefusedSignInsGiveNoSuccessLink) {
  SandboxOptions options;
  options.user = "sister.test";
  options.password = "right-one";
  Sandbox sandbox(options);
  struct Case {
    const char* name;
    std::string user, password;
    bool refuse_fault;
  };
  for (const Case& c : {Case{"wrong password", "sister.test", "wrong-one", false},
                        Case{"wrong user", "someone.else", "right-one", false},
                        Case{"refused by fault", "sister.test", "right-one", true}}) {
    SCOPED_TRACE(c.name);
    // The credentials in this case are right, so the fault alone causes the refusal. It lasts for
    // one answer, which lets the final sign-in below succeed.
    if (c.refuse_fault) sandbox.inject_fault(fault("answer", "refuse"));
    // A new browser for each case keeps cookies of one attempt out of the next.
    Browser browser(sandbox);
    SignIn attempt = sign_in(browser, sandbox, c.user, c.password);
    EXPECT_FALSE(attempt.answer.contains("success"));
    // The refusal must not echo the password back.
    EXPECT_EQ(attempt.answer.dump().find(c.password), std::string::npos);
  }
  Browser browser(sandbox);
  EXPECT_FALSE(sign_in(browser, sandbox, "sister.test", "right-one").token.empty());
}

TEST(SandboxTest, SignInCallsMustCarryTheExpectedHeadersAndBodies) {
  Sandbox sandbox;
  Browser browser(sandbox);
  std::string token = state_token_of(browser.get(sandbox.service_origin() + "/")->body);
  std::string url = sandbox.identity_origin() + "/idp/idx/introspect";
  // Compact JSON is not the introspect body; nor is the right body without the JSON headers.
  auto compact = browser.post_json(url, json{{"stateToken", token}}.dump());
  EXPECT_FALSE(json::parse(compact->body).contains("stateHandle"));
  httplib::Client plain(sandbox.identity_origin());
  plain.set_ca_cert_path(sandbox.ca_file().c_str());
  auto no_accept = plain.Post("/idp/idx/introspect", "{\"stateToken\": \"" + token + "\"}", "application/json");
  EXPECT_FALSE(json::parse(no_accept->body).contains("stateHandle"));
  // The same state token works after two refusals, so a malformed introspect call does not use it
  // up.
  auto good = browser.post_json(url, "{\"stateToken\": \"" + token + "\"}");
  std::string h1 = json::parse(good->body).value("stateHandle", "");
  ASSERT_FALSE(h1.empty());
  // Members out of order, or spaced, are refused; the compact ordered body is taken.
  std::string identify = sandbox.identity_origin() + "/idp/idx/identify";
  // The first body has the members swapped, the second has spaces after the colons. Both use `h1`,
  // which must still be good for the correct call after them.
  for (std::string body : {"{\"stateHandle\":\"" + h1 + "\",\"identifier\":\"elder.demo\"}",
                           "{\"identifier\": \"elder.demo\", \"stateHandle\": \"" + h1 + "\"}"}) {
    EXPECT_FALSE(json::parse(browser.post_json(identify, body)->body).contains("stateHandle")) << body;
  }
  auto ok = browser.post_json(identify, "{\"identifier\":\"elder.demo\",\"stateHandle\":\"" + h1 + "\"}");
  EXPECT_TRUE(json::parse(ok->body).contains("stateHandle"));
}

TEST(SandboxTest, ArmedFaultsHitOnlyTheNextCalls) {
  Sandbox sandbox;
  Browser browser(sandbox);
  std::string token = sign_in(browser, sandbox, "elder.demo", "sandbox-password").token;
  ASSERT_FALSE(token.empty());
  std::string people = sandbox.service_origin() + people_path(sandbox.mission_summary()["missionId"]);
  httplib::Headers bearer{{"Authorization", "Bearer " + token}};

  sandbox.inject_fault(fault("people", "not_json", 2));
  for (int i = 0; i < 2; ++i) {
    // With exceptions switched off, a failed parse gives a discarded value that can be tested.
    EXPECT_TRUE(json::parse(browser.get(people, bearer)->body, nullptr, false).is_discarded());
  }
  EXPECT_TRUE(json::parse(browser.get(people, bearer)->body).contains("persons"));

  sandbox.inject_fault(fault("people", "reset"));
  // A dropped connection gives an empty result with no status, unlike the faults that answer with
  // bad content. The next call must get through again.
  EXPECT_FALSE(browser.get(people, bearer));
  EXPECT_TRUE(browser.get(people, bearer));

  // One call delayed by 100 ms. The time is not measured; the point is that the answer still
  // arrives whole.
  sandbox.inject_fault(fault("people", "slow", 1, 100));
  EXPECT_TRUE(json::parse(browser.get(people, bearer)->body).contains("persons"));

  sandbox.inject_fault(fault("start", "redirects", 1, 0, 3));
  // The limit of 5 lies above the three injected hops, so the walk ends at the real page and not
  // at the limit.
  auto [page, hops] = browser.follow(sandbox.service_origin() + "/", 5);
  EXPECT_EQ(hops, 3);
  EXPECT_FALSE(state_token_of(page->body).empty());
  EXPECT_EQ(sandbox.count("hop"), 3);

  sandbox.inject_fault(fault("authtoken", "token_no_dot"));
  auto no_dot = browser.get(sandbox.service_origin() + "/services/authtoken", {{"Accept", "application/json"}});
  EXPECT_EQ(json::parse(no_dot->body)["token"].get<std::string>().find('.'), std::string::npos);

  sandbox.inject_fault(fault("timeline", "error"));
  auto failed = browser.get(sandbox.service_origin() + "/services/progress/timeline/x");
  // An unknown person would give 404, as the loaded-mission test shows, so 500 can be put down to
  // the fault.
  EXPECT_EQ(failed->status, 500);
  EXPECT_TRUE(json::parse(failed->body).is_object());

  // "refuse" is accepted for "answer" but not for "people": a kind that does not fit its endpoint
  // is rejected when it is injected.
  EXPECT_THROW(sandbox.inject_fault(fault("people", "refuse")), std::runtime_error);
}

TEST(SandboxTest, LoadedMissionIsServedAsGiven) {
  Sandbox sandbox;
  // Deliberately uneven data: a null zone, a number as a first name and a person lacking most
  // members. All of it has to come back unchanged.
  json persons = json::array({{{"personGuid", "p-1"},
                               {"firstName", "Ann"},
                               {"zuzedaziStatusId", 20},
                               {"personStatusId", 1},
                               {"missionId", 42},
                               {"zoneId", nullptr},
                               {"zuzedaziAssignedDate", 1700000000000}},
                              {{"personGuid", "p-2"}, {"firstName", 7}}});
  json timeline = json::array({{{"timelineItemType", "CONTACT"}, {"itemDate", 1700000060000}}});
  json summary = sandbox.load_mission(
      {{"missionId", 42}, {"persons", persons}, {"timelines", {{"p-1", timeline}, {"p-2", {{"odd", true}}}}}});
  EXPECT_EQ(summary["missionId"], 42);

  Browser browser(sandbox);
  std::string token = sign_in(browser, sandbox, "elder.demo", "sandbox-password").token;
  auto people = browser.get(sandbox.service_origin() + people_path(42), {{"Authorization", "Bearer " + token}});
  // Comparing parsed values ignores spacing and member order but catches any member added, dropped
  // or converted.
  EXPECT_EQ(json::parse(people->body), json({{"persons", persons}}));
  auto other_mission = browser.get(sandbox.service_origin() + people_path(43), {{"Authorization", "Bearer " + token}});
  // 403, not 401: the token is valid but belongs to mission 42.
  EXPECT_EQ(other_mission->status, 403);
  std::string base = sandbox.service_origin() + "/services/progress/timeline/";
  EXPECT_EQ(json::parse(browser.get(base + "p-1")->body), timeline);
  EXPECT_EQ(json::parse(browser.get(base + "p-2")->body), json({{"odd", true}}));
  EXPECT_EQ(browser.get(base + "p-3")->status, 404);

  // A mission must be an object, so an array is rejected.
  EXPECT_THROW(sandbox.load_mission(json::array()), std::runtime_error);
}

TEST(SandboxTest, GeneratedMissionCoversEveryCodeAndKindDeterministically) {
  SandboxOptions options;
  options.args = {"--seed", "5"};
  Sandbox sandbox(options);
  Browser browser(sandbox);
  std::string token = sign_in(browser, sandbox, "elder.demo", "sandbox-password").token;
  std::string people = sandbox.service_origin() + people_path(sandbox.mission_summary()["missionId"]);
  httplib::Headers bearer{{"Authorization", "Bearer " + token}};
  json persons = json::parse(browser.get(people, bearer)->body)["persons"];

  std::set<int> zuzedazi, status;
  std::set<std::string> kinds;
  int no_zone = 0, zone_without_name = 0, without_area = 0;
  for (const json& p : persons) {
    zuzedazi.insert(p["zuzedaziStatusId"].get<int>());
    status.insert(p["personStatusId"].get<int>());
    // A zone that is missing and one that is null both count as no zone.
    bool zone = p.contains("zoneId") && !p["zoneId"].is_null();
    no_zone += !zone;
    // Relies on `zoneName` being present, if only as null, wherever there is a zone; `areaName`
    // may be left out altogether, hence the extra test for it below.
    zone_without_name += zone && p["zoneName"].is_null();
    without_area += zone && (!p.contains("areaName") || p["areaName"].is_null());
    // One request per person, let in by the session cookie. The loop runs over the parsed copy, so
    // it does not matter that the response is already gone.
    for (const json& e : json::parse(
             browser
                 .get(sandbox.service_origin() + "/services/progress/timeline/" + p["personGuid"].get<std::string>())
                 ->body)) {
      kinds.insert(e["timelineItemType"].get<std::string>());
    }
  }
  // The set must match exactly, whereas the person statuses below have only a lower bound.
  EXPECT_EQ(zuzedazi, (std::set<int>{10, 20, 30}));
  EXPECT_GE(status.size(), 12u);
  EXPECT_GT(no_zone, 0);
  EXPECT_GT(zone_without_name, 0);
  EXPECT_GT(without_area, 0);
  EXPECT_EQ(kinds.size(), 11u);
  json summary = sandbox.mission_summary();
  EXPECT_GT(summary["uncontacted"], 0);
  // Strictly fewer, so at least one candidate has been contacted.
  EXPECT_LT(summary["uncontacted"], summary["candidates"]);

  // The same seed gives the same persons; --candidates fixes the candidate count.
  sandbox.generate_mission({{"seed", 5}});
  // The old address and token are reused, so this also needs the mission number to stay the same
  // across generations.
  json again = json::parse(browser.get(people, bearer)->body)["persons"];
  ASSERT_EQ(again.size(), persons.size());
  for (std::size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i]["personGuid"], persons[i]["personGuid"]);
    EXPECT_EQ(again[i]["firstName"], persons[i]["firstName"]);
  }
  // More candidates than persons are asked for, showing that the candidate count is not capped at
  // the number of persons.
  EXPECT_EQ(sandbox.generate_mission({{"persons", 10}, {"candidates", 25}})["candidates"], 25);
}

}  // namespace
}  // namespace tidewell::testing::sandbox_test
