// The retry rule of the timeline requests on a scripted transport: a request in flight that
// fails (no response, a body over the limit, an answer that holds no timeline) is asked again
// after one sign-in for the round, while the others in flight are handed over as they come.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stop_token>

#include "lib/error.hpp"
#include "log_capture.hpp"
#include "scripted_transport.hpp"
#include "service/church.hpp"
#include "service/timelines.hpp"
#include "sys/cancel.hpp"
#include "temp_dir.hpp"

namespace tidewell::service {
namespace {

using testing::ScriptedTransport;

const std::string kService = "https://svc.example";
const std::string kIdentity = "https://id.example";
// Second section: {"iss":"church","missionId":42}, standard base64 with padding.
const std::string kToken = "eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiJjaHVyY2giLCJtaXNzaW9uSWQiOjQyfQ==.c2lnbmF0dXJl";
const std::string kTimeline = R"([{"timelineItemType":"CONTACT","itemDate":1700000100000,"eventStatus":true}])";

ScriptedTransport::Answer ok(std::string body, http::Headers headers = {}) {
  return {200, std::move(headers), std::move(body), std::nullopt};
}

// The answers of one sign-in, its start page setting a cookie.
void script_sign_in(ScriptedTransport::Script& script) {
  ScriptedTransport::answer(
      script, kService + "/",
      ok(R"(<script>var c = {"stateToken":"st","x":1};</script>)", {{"Set-Cookie", "sid=new; Path=/"}}));
  ScriptedTransport::answer(script, kIdentity + "/idp/idx/introspect", ok(R"({"stateHandle":"h1"})"));
  ScriptedTransport::answer(script, kIdentity + "/idp/idx/identify", ok(R"({"stateHandle":"h2"})"));
  ScriptedTransport::answer(script, kIdentity + "/idp/idx/challenge/answer",
                            ok(R"({"success":{"href":")" + kIdentity + R"(/done"}})"));
  ScriptedTransport::answer(script, kIdentity + "/done", ok(""));
  ScriptedTransport::answer(script, kService + "/services/authtoken", ok(R"({"token":")" + kToken + R"("})"));
}

TEST(TimelineRetry, AFailedRequestInFlightIsAskedAgainAfterOneSignInForTheRound) {
  struct Case {
    std::string name;
    ScriptedTransport::Answer first;  // of the first person's first request
  };
  const Case cases[] = {
      {"no response", {0, {}, "", "Connection reset by peer"}},
      {"a body over the limit", ok(std::string(kTimelineBodyLimit + 1, ' '))},
      {"no timeline in the answer", ok(R"({"error":"expired"})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    dir.write("bearer.token", kToken);
    dir.write("account.json", R"({"service_origin":")" + kService + R"(","identity_origin":")" + kIdentity +
                                  R"(","username":"elder","since":0})");
    workspace::Workspace work = workspace::Workspace::open(dir.path());
    auto script = std::make_shared<ScriptedTransport::Script>();
    const std::string timeline = kService + "/services/progress/timeline/";
    ScriptedTransport::answer(*script, timeline + "p-1", c.first);
    ScriptedTransport::answer(*script, timeline + "p-2", ok(kTimeline));
    script_sign_in(*script);
    ScriptedTransport::answer(*script, timeline + "p-1", ok(kTimeline));

    testing::LogCapture log;
    ChurchClient client =
        ChurchClient::create({"elder", "secret-pw"},
                             Connection{.origins = {kService, kIdentity},
                                        .parallel_requests = 2,
                                        .transport = [&] { return std::make_unique<ScriptedTransport>(script); }},
                             work);
    persons::Person first{}, second{};
    first.personGuid = "p-1";
    second.personGuid = "p-2";
    std::vector<std::size_t> handed;
    client.get_person_timelines({&first, &second}, [&](std::size_t index, std::vector<persons::TimelineEvent> events) {
      handed.push_back(index);
      EXPECT_EQ(events.size(), 1u);
    });
    EXPECT_EQ(handed, (std::vector<std::size_t>{1, 0}));

    std::vector<std::string> urls;
    for (const auto& hop : script->hops) urls.push_back(hop.request.url);
    EXPECT_EQ(urls, (std::vector<std::string>{timeline + "p-1", timeline + "p-2", kService + "/",
                                              kIdentity + "/idp/idx/introspect", kIdentity + "/idp/idx/identify",
                                              kIdentity + "/idp/idx/challenge/answer", kIdentity + "/done",
                                              kService + "/services/authtoken", timeline + "p-1"}));
    // The request asked again carries the new sign-in's cookie; the password goes in one body only.
    EXPECT_EQ(script->hops.back().request.headers, (http::Headers{{"Cookie", "sid=new"}}));
    EXPECT_TRUE(script->hops.back().parallel);
    int with_password = 0;
    for (const auto& hop : script->hops)
      if (hop.request.body && hop.request.body->find("secret-pw") != std::string::npos) ++with_password;
    EXPECT_EQ(with_password, 1);
    EXPECT_EQ(log.text().find("secret-pw"), std::string::npos);
  }
}

// A stop asked for while timelines are out ends the fetch there: no failure of the round is
// asked again, no sign-in follows, no later request is started, nothing more is handed over.
TEST(TimelineRetry, AStopEndsTheFetchWithoutASignInOrAnotherRequest) {
  for (std::size_t in_flight : {1u, 2u}) {
    SCOPED_TRACE(in_flight);
    testing::TempDir dir;
    dir.write("bearer.token", kToken);
    dir.write("bearer.origin", kService);
    workspace::Workspace work = workspace::Workspace::open(dir.path());
    auto script = std::make_shared<ScriptedTransport::Script>();
    const std::string timeline = kService + "/services/progress/timeline/";
    // With two in flight the first fails (as a transfer abandoned by the stop does) while the
    // second is answered; one at a time, the first is answered.
    ScriptedTransport::answer(
        *script, timeline + "p-1",
        in_flight == 1 ? ok(kTimeline) : ScriptedTransport::Answer{0, {}, "", "Callback aborted"});
    ScriptedTransport::answer(*script, timeline + "p-2", ok(kTimeline));
    ScriptedTransport::answer(*script, timeline + "p-3", ok(kTimeline));
    script_sign_in(*script);
    std::stop_source stop;
    ChurchClient client =
        ChurchClient::create({"elder", "secret-pw"},
                             Connection{.origins = {kService, kIdentity},
                                        .parallel_requests = in_flight,
                                        .transport = [&] { return std::make_unique<ScriptedTransport>(script); },
                                        .stop = stop.get_token()},
                             work);
    persons::Person people[3]{};
    for (int i = 0; i < 3; ++i) people[i].personGuid = "p-" + std::to_string(i + 1);
    std::vector<std::size_t> handed;
    EXPECT_THROW(client.get_person_timelines({&people[0], &people[1], &people[2]},
                                             [&](std::size_t index, std::vector<persons::TimelineEvent>) {
                                               handed.push_back(index);
                                               stop.request_stop();  // while the next is out
                                             }),
                 cancel::Stopped);
    EXPECT_EQ(handed, (std::vector<std::size_t>{in_flight == 1 ? 0u : 1u}));
    std::vector<std::string> urls;
    for (const auto& hop : script->hops) urls.push_back(hop.request.url);
    const std::vector<std::string> asked = in_flight == 1
                                               ? std::vector<std::string>{timeline + "p-1"}
                                               : std::vector<std::string>{timeline + "p-1", timeline + "p-2"};
    EXPECT_EQ(urls, asked);
  }
}

}  // namespace
}  // namespace tidewell::service
