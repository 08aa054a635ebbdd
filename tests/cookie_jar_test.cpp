/*
 * Tests how a cookie jar stores, sends, evicts, saves and loads cookies. Set-Cookie strings go in
 * through `store` with the URL that set them, and come out either as the header for a request URL
 * or as lines of text in a file. Most tests hand the jar a fixed clock that moves when the test
 * sets it, so that expiry and age order are exact. The file tests put the jar's text through a
 * temporary folder and check the bytes written, the cookies read back, or the error for a line
 * that does not read.
 */
#include "lib/cookie_jar.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "file_access.hpp"
#include "lib/error.hpp"
#include "sys/files.hpp"
#include "temp_dir.hpp"

namespace tidewell::cookie_jar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Midnight UTC, the zero point of the expected times below: Max-Age=3600 stored at this instant
// must be saved as 2015-01-01T01:00:00Z. It lies between the 2009 and 2037 dates that the cases
// use as past and future.
const clock::Instant kNow = std::chrono::sys_days{std::chrono::year{2015} / 1 / 1};

// The jar file as the session keeps it below the working directory: the jar's text through
// the atomic writer, owner only, and read back whole, named by its name.
void save(const CookieJar& jar, const testing::TempDir& dir, const std::string& name) {
  files::replace_whole(files::Folder::open(dir.path()), name, jar.to_text(), files::Access::OwnerOnly);
}
void load(CookieJar& jar, const testing::TempDir& dir, const std::string& name) {
  // The quoted name is only a label for messages: a bad line is reported as being in the cookie
  // file "cookies.json".
  jar.load_text(files::read_whole(files::Folder::open(dir.path()), name), files::quoted(name));
}

// ---- storing and sending ---------------------------------------------------------------

struct StoreCase {
  const char* what;
  const char* set_url;
  // Stored in this order, all from `set_url`, so a later entry can replace or remove an earlier
  // one.
  std::vector<const char*> set_cookies;
  const char* request_url;
  // The whole Cookie header value; an empty string means that nothing is sent.
  const char* expected;
};

TEST(CookieJarStore, FollowsTheStorageModel) {
  const std::vector<StoreCase> cases = {
      {"Domain=com from example.com is a public suffix",
       "http://example.com/",
       {"a=1; Domain=com"},
       "http://example.com/",
       ""},
      {"Domain=co.uk is a public suffix",
       "http://www.example.co.uk/",
       {"a=1; Domain=co.uk"},
       "http://www.example.co.uk/",
       ""},
      {"a registrable Domain reaches subdomains",
       "http://example.co.uk/",
       {"a=1; Domain=.EXAMPLE.co.uk"},
       "http://www.example.co.uk/",
       "a=1"},
      {"a public suffix equal to the host becomes host-only",
       "http://co.uk/",
       {"a=1; Domain=co.uk"},
       "http://co.uk/",
       "a=1"},
      {"... and is not sent to subdomains", "http://co.uk/", {"a=1; Domain=co.uk"}, "http://example.co.uk/", ""},
      {"no Domain: host-only", "http://www.example.com/", {"a=1"}, "http://sub.www.example.com/", ""},
      {"an IP address with its own Domain",
       "http://127.0.0.1:8080/",
       {"a=1; Domain=127.0.0.1"},
       "http://127.0.0.1:9090/",
       "a=1"},
      {"an IP address is no suffix", "http://127.0.0.1/", {"a=1; Domain=0.0.1"}, "http://127.0.0.1/", ""},
      {"a Secure cookie set over http is ignored", "http://example.com/", {"a=1; Secure"}, "https://example.com/", ""},
      {"a Secure cookie set over https is not sent over http",
       "https://example.com/",
       {"a=1; Secure"},
       "http://example.com/",
       ""},

      {"HttpOnly cookies are sent", "http://example.com/", {"a=1; HttpOnly"}, "http://example.com/", "a=1"},
      {"Max-Age wins over a past Expires",
       "http://example.com/",
       {"a=1; Expires=Thu, 01 Jan 2009 00:00:00 GMT; Max-Age=60"},
       "http://example.com/",
       "a=1"},
      {"Max-Age=0 wins over a future Expires",
       "http://example.com/",
       {"a=1; Max-Age=0; Expires=Thu, 01 Jan 2037 00:00:00 GMT"},
       "http://example.com/",
       ""},
      {"an expired cookie removes the stored one",
       "http://example.com/",
       {"a=1", "b=2", "a=x; Expires=Thu, 01 Jan 2009 00:00:00 GMT"},
       "http://example.com/",
       "b=2"},
      {"default path from the request URL",
       "http://example.com/app/login?x=1",
       {"a=1"},
       "http://example.com/other",
       ""},
      {"longer paths first",
       "http://example.com/app/login",
       {"a=1; Path=/", "b=2"},
       "http://example.com/app/x",
       "b=2; a=1"},
      {"a control character other than tab drops the cookie",
       "http://example.com/",
       {"a=b\rSet-Cookie: c=d", "e=f\x01"},
       "http://example.com/",
       ""},
  };
  for (const auto& c : cases) {
    clock::FixedClock clock(kNow);
    // A new jar for each row, so no cookie carries over to the next case. The clock is declared
    // first because the jar goes on reading it and it must outlive the jar.
    CookieJar jar(clock);
    for (const char* set_cookie : c.set_cookies) jar.store(c.set_url, set_cookie);
    EXPECT_EQ(jar.cookie_header(c.request_url), c.expected) << c.what;
  }
}

// Each sid=evil below differs from the Secure cookie in another way (host-only, longer path, exact
// same identity), and all are refused because they come over http under a domain that the Secure
// cookie covers.
TEST(CookieJarStore, PlainHttpNeitherReplacesNorShadowsASecureCookie) {
  clock::FixedClock clock(kNow);
  CookieJar jar(clock);
  jar.store("https://www.example.com/", "sid=good; Secure; Path=/; Domain=example.com");
  jar.store("http://www.example.com/", "sid=evil");                          // same name, host-only
  jar.store("http://shop.example.com/", "sid=evil; Path=/cart");             // a longer path
  jar.store("http://example.com/", "sid=evil; Domain=example.com; Path=/");  // the same cookie
  jar.store("http://www.example.com/", "other=1");
  // The same name under an unrelated domain is accepted: the protection reaches no further than
  // the Secure cookie's own domain.
  jar.store("http://elsewhere.example.org/", "sid=fine");
  EXPECT_EQ(jar.cookie_header("https://shop.example.com/cart"), "sid=good");
  // The Secure cookie may not travel over http, so a stored sid=evil would show up in this header.
  EXPECT_EQ(jar.cookie_header("http://www.example.com/"), "other=1");
  EXPECT_EQ(jar.cookie_header("http://elsewhere.example.org/"), "sid=fine");
  // Over https the Secure cookie may be replaced as usual.
  jar.store("https://www.example.com/", "sid=next; Secure; Path=/; Domain=example.com");
  // Both cookies have the path / and the same creation time, as the clock never moved; sid still
  // comes first, so replacing it did not put it behind other=1.
  EXPECT_EQ(jar.cookie_header("https://www.example.com/"), "sid=next; other=1");
}

TEST(CookieJarStore, SizeAndCountLimitsEvictTheOldestFirst) {
  clock::FixedClock clock(kNow);
  CookieJar jar(clock);
  // Name and value together: 4096 bytes are kept, 4097 are not; a long attribute is ignored.
  jar.store("https://a.example/", "big=" + std::string(4093, 'v'));
  // The name makes the difference of one byte: "big" gives 3 + 4093 = 4096, "huge" gives 4 + 4093
  // = 4097.
  jar.store("https://a.example/", "huge=" + std::string(4093, 'v'));
  // Only the overlong Path is dropped, not the cookie, which then gets the default path of its
  // URL, "/".
  jar.store("https://a.example/", "attr=1; Path=/" + std::string(1030, 'p'));
  ASSERT_EQ(jar.cookies().size(), 2u);
  EXPECT_EQ(jar.cookies()[0].name, "big");
  EXPECT_EQ(jar.cookies()[1].path, "/");
  jar.clear();

  // Per domain: the 51st cookie evicts the oldest of that domain only.
  jar.store("https://b.example/", "other=1");
  for (std::size_t i = 0; i < kMaxCookiesPerDomain + 1; ++i) {
    // One second apart, so c0 is plainly the oldest of its domain. other=1 has the same creation
    // time as c0 and must survive all the same, since it belongs to another domain.
    clock.set(kNow + std::chrono::seconds(i));
    jar.store("https://a.example/", "c" + std::to_string(i) + "=1");
  }
  EXPECT_EQ(jar.cookies().size(), kMaxCookiesPerDomain + 1);
  // `rfind(text, 0) == 0` asks whether the header starts with the text: c0 is gone and the rest
  // follow in order of creation.
  EXPECT_EQ(jar.cookie_header("https://a.example/").rfind("c1=1; c2=1", 0), 0u);
  EXPECT_EQ(jar.cookie_header("https://b.example/"), "other=1");

  // In all: beyond kMaxCookies the oldest cookies of the jar go.
  jar.clear();
  // A host for each cookie keeps the per-domain limit out of play. The clock stands still here, so
  // among equal creation times the order of storing decides: the ten surplus cookies, 0 to 9, go
  // and 10 is at the front.
  for (std::size_t i = 0; i < kMaxCookies + 10; ++i)
    jar.store("https://d" + std::to_string(i) + ".example/", "k=" + std::to_string(i));
  EXPECT_EQ(jar.cookies().size(), kMaxCookies);
  EXPECT_EQ(jar.cookies().front().value, "10");
  EXPECT_EQ(jar.cookie_header("https://d9.example/"), "");
}

TEST(CookieJarStore, ACookieThatIsNotUtf8IsNotHeldSoWhatIsSentIsWhatIsSaved) {
  testing::TempDir dir;
  clock::FixedClock clock(kNow);
  CookieJar jar(clock);
  // A lone E9 byte is not valid UTF-8, while C3 A9 is. The bad byte is tried in the value, the
  // name, the path and an attribute, and each time the whole cookie is dropped.
  jar.store("https://example.com/", "lat=caf\xE9");
  jar.store("https://example.com/", "caf\xE9=1");
  jar.store("https://example.com/", "p=1; Path=/caf\xE9");
  jar.store("https://example.com/", "s=1; SameSite=L\xE9x");
  jar.store("https://example.com/", "ok=caf\xC3\xA9");
  // The request path has the same bytes as the Path of p=1, so that cookie is missing because it
  // was not held, not because its path failed to match.
  EXPECT_EQ(jar.cookie_header("https://example.com/caf\xE9"), "ok=caf\xC3\xA9");
  save(jar, dir, "cookies.json");
  CookieJar again(clock);
  load(again, dir, "cookies.json");
  EXPECT_EQ(again.cookie_header("https://example.com/caf\xE9"), "ok=caf\xC3\xA9");
}

TEST(CookieJarStore, ReplacingKeepsTheCreationTimeAndMaxAgeExpires) {
  clock::FixedClock clock(kNow);
  CookieJar jar(clock);
  jar.store("https://example.com/", "a=1");
  clock.set(kNow + 1s);
  jar.store("https://example.com/", "b=2; Max-Age=60");
  clock.set(kNow + 2s);
  jar.store("https://example.com/", "a=3; HttpOnly; SameSite=Strict");
  // a was rewritten after b was stored, yet it still goes first, because the order follows the
  // creation time it kept.
  EXPECT_EQ(jar.cookie_header("https://example.com/"), "a=3; b=2");
  ASSERT_EQ(jar.cookies().size(), 2u);
  EXPECT_EQ(jar.cookies()[0].created, kNow);
  EXPECT_TRUE(jar.cookies()[0].http_only);
  EXPECT_EQ(jar.cookies()[0].same_site, "Strict");

  // b was stored at +1s with 60 seconds to live, so it expires at +61s; at that very instant it is
  // no longer sent.
  clock.set(kNow + 61s);
  EXPECT_EQ(jar.cookie_header("https://example.com/"), "a=3");
  jar.clear();
  EXPECT_EQ(jar.cookie_header("https://example.com/"), "");
}

// ---- the jar file ----------------------------------------------------------------------

TEST(CookieJarFile, WritesTheLineFormatAndReadsItBack) {
  testing::TempDir dir;
  clock::FixedClock clock(kNow);
  CookieJar jar(clock);
  // Spelling and order are irregular on purpose. The saved line must have canonical attribute
  // names in a fixed order, the domain in lower case without its leading dot, and the dashed date
  // rewritten with spaces.
  jar.store("https://www.example.com/a/b",
            "sid=abc; secure; samesite=Lax; Partitioned; httponly; Path=/a; Domain=.Example.com; "
            "Max-Age=3600; Expires=Wed, 21-Oct-2015 07:28:00 GMT");
  jar.store("http://www.example.com/x/y", "n=v");
  jar.store("http://www.example.com/", "p=q; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Path=/");
  save(jar, dir, "cookies.json");

  // The flag after the path says whether it came from a Path attribute: n=v got /x by default from
  // /x/y, hence false. For sid, `expires` follows Max-Age, not the October date, though both
  // attributes stay in `raw_cookie`.
  EXPECT_EQ(dir.read("cookies.json"),
            R"({"raw_cookie":"sid=abc; HttpOnly; SameSite=Lax; Partitioned; Secure; Path=/a; )"
            R"(Domain=example.com; Max-Age=3600; Expires=Wed, 21 Oct 2015 07:28:00 GMT",)"
            R"("path":["/a",true],"domain":{"Suffix":"example.com"},)"
            R"("expires":{"AtUtc":"2015-01-01T01:00:00Z"}})"
            "\n"
            R"({"raw_cookie":"n=v","path":["/x",false],"domain":{"HostOnly":"www.example.com"},)"
            R"("expires":"SessionEnd"})"
            "\n"
            R"({"raw_cookie":"p=q; Path=/; Expires=Wed, 21 Oct 2015 07:28:00 GMT",)"
            R"("path":["/",true],"domain":{"HostOnly":"www.example.com"},)"
            R"("expires":{"AtUtc":"2015-10-21T07:28:00Z"}})"
            "\n");

  CookieJar again(clock);
  load(again, dir, "cookies.json");
  ASSERT_EQ(again.cookies().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const Cookie& a = jar.cookies()[i];
    const Cookie& b = again.cookies()[i];
    // The creation time is left out of the comparison, since the line format does not hold it.
    EXPECT_EQ(std::tie(a.name, a.value, a.domain, a.host_only, a.path, a.path_from_attribute, a.secure, a.http_only,
                       a.same_site, a.partitioned, a.max_age, a.expires_attribute, a.expires),
              std::tie(b.name, b.value, b.domain, b.host_only, b.path, b.path_from_attribute, b.secure, b.http_only,
                       b.same_site, b.partitioned, b.max_age, b.expires_attribute, b.expires))
        << a.name;
  }
  EXPECT_EQ(again.cookie_header("https://shop.example.com/a/z"), "sid=abc");
  // sid is left out twice over: it is Secure, and its path /a does not cover /x/1. n=v precedes
  // p=q because /x is longer than /.
  EXPECT_EQ(again.cookie_header("http://www.example.com/x/1"), "n=v; p=q");
}

TEST(CookieJarFile, LoadDropsExpiredKeepsSessionAndLaterLineWins) {
  testing::TempDir dir;
  clock::FixedClock clock(kNow);
  CookieJar jar(clock);
  jar.store("http://example.com/", "gone=1; Max-Age=60");
  jar.store("http://example.com/", "session=1");
  // 60 seconds past the expiry of gone=1. Saving does not filter, so the dropping seen below is
  // done by the load.
  clock.set(kNow + 120s);
  save(jar, dir, "saved.json");  // the expired cookie is still written
  EXPECT_EQ(dir.read("saved.json").find("gone=1") != std::string::npos, true);

  CookieJar loaded(clock);
  load(loaded, dir, "saved.json");
  EXPECT_EQ(loaded.cookie_header("http://example.com/"), "session=1");
  ASSERT_EQ(loaded.cookies().size(), 1u);

  const std::string host = R"("domain":{"HostOnly":"example.com"},"expires":"SessionEnd"})";
  dir.write("dupes.json", R"({"raw_cookie":"k=old","path":["/",false],)" + host + "\n" +
                              R"({"raw_cookie":"k=other","path":["/a",true],)" + host + "\n" +
                              R"({"raw_cookie":"k=new","path":["/",false],)" + host + "\n");
  load(loaded, dir, "dupes.json");
  // Lines one and three share name, domain and path, so new replaces old; the second has another
  // path and stays a cookie of its own. session=1 from the previous load would match this URL too,
  // so its absence shows that loading replaces the jar's contents.
  EXPECT_EQ(loaded.cookie_header("http://example.com/a"), "k=other; k=new");

  dir.write("empty.json", "");
  load(loaded, dir, "empty.json");
  EXPECT_TRUE(loaded.cookies().empty());
}

TEST(CookieJarFile, ALongFileLoadsWithLaterLinesWinningAndTheLimitsKept) {
  testing::TempDir dir;
  // 40,000 lines over 1,000 domains, each cookie written twice: the later value wins, and of
  // the 20,000 cookies the 3,000 of the last lines are kept.
  std::string content;
  // The round number is the cookie's value, so a value of 1 proves that the second writing won.
  for (int round = 0; round < 2; ++round)
    for (int d = 0; d < 1000; ++d)
      for (int k = 0; k < 20; ++k)
        content += R"({"raw_cookie":"k)" + std::to_string(k) + "=" + std::to_string(round) +
                   R"(","path":["/",false],"domain":{"HostOnly":"d)" + std::to_string(d) +
                   R"(.example"},"expires":"SessionEnd"})"
                   "\n";
  CookieJar jar;
  dir.write("cookies.json", content);
  load(jar, dir, "cookies.json");
  EXPECT_EQ(jar.cookies().size(), kMaxCookies);
  EXPECT_EQ(jar.cookie_header("https://d999.example/").substr(0, 11), "k0=1; k1=1;");
  // 3,000 cookies at 20 a domain make 150 domains, d850 to d999; d850 is the first one kept and
  // d849 the last one dropped.
  EXPECT_EQ(jar.cookie_header("https://d850.example/").substr(0, 11), "k0=1; k1=1;");
  EXPECT_EQ(jar.cookie_header("https://d849.example/"), "");

  std::string many;
  for (int k = 0; k < 60; ++k)
    many += R"({"raw_cookie":"k)" + std::to_string(k) +
            R"(=1","path":["/",false],"domain":{"HostOnly":"a.example"},"expires":"SessionEnd"})"
            "\n";
  dir.write("many.json", many);
  load(jar, dir, "many.json");
  ASSERT_EQ(jar.cookies().size(), kMaxCookiesPerDomain);
  // Of 60 cookies for one host 50 stay, so k0 to k9 are evicted, as they would be by storing them
  // one by one.
  EXPECT_EQ(jar.cookies().front().name, "k10");
}

TEST(CookieJarFile, ABadLineIsAnErrorNamingFileAndLine) {
  testing::TempDir dir;
  const std::string good =
      R"({"raw_cookie":"ok=1","path":["/",false],"domain":{"HostOnly":"example.com"},"expires":"SessionEnd"})";
  // Each line breaks one thing: an object cut short, a path that is no pair, an unknown domain
  // key, month 13, a cookie without "=", and an array in place of the object. The value s3cr3t
  // marks what must not reach the message.
  const std::vector<std::string> bad_lines = {
      R"({"raw_cookie":"tok=s3cr3t","path":["/",false],"domain":{"HostOnly":"example.com"})",
      R"({"raw_cookie":"tok=s3cr3t","path":"/","domain":{"HostOnly":"example.com"},"expires":"SessionEnd"})",
      R"({"raw_cookie":"tok=s3cr3t","path":["/",false],"domain":{"Host":"example.com"},"expires":"SessionEnd"})",
      R"({"raw_cookie":"tok=s3cr3t","path":["/",false],"domain":"Empty","expires":{"AtUtc":"2015-13-01T00:00:00Z"}})",
      R"({"raw_cookie":"s3cr3t","path":["/",false],"domain":"Empty","expires":"SessionEnd"})",
      R"(["tok=s3cr3t"])",
  };
  for (const auto& bad : bad_lines) {
    // The bad line stands between two good ones, so the error must count lines from 1 and name the
    // second.
    dir.write("cookies.json", good + "\n" + bad + "\n" + good + "\n");
    clock::FixedClock clock(kNow);
    CookieJar jar(clock);
    jar.store("http://example.com/", "keep=1");
    try {
      load(jar, dir, "cookies.json");
      ADD_FAILURE() << "no error for " << bad;
    } catch (const Error& e) {
      const std::string text = e.display();
      EXPECT_NE(text.find("Line 2 of the cookie file \"cookies.json\""), std::string::npos) << text;
      // Cookie values are credentials, so the error may say where the line is but not quote what
      // it holds.
      EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    }
    // A load is all or nothing: ok=1 from the good first line must not have entered the jar, nor
    // may keep=1 have been lost.
    EXPECT_EQ(jar.cookie_header("http://example.com/"), "keep=1") << "jar changed by " << bad;
  }
  CookieJar jar;
  EXPECT_THROW(load(jar, dir, "missing.json"), Error);
}

TEST(CookieJarFile, SavedFileIsOwnerOnlyEvenWhenItWasWider) {
  testing::TempDir dir;
  CookieJar jar;
  jar.store("https://example.com/", "a=1");

  save(jar, dir, "fresh.json");
  EXPECT_TRUE(testing::owner_only(dir.path() / "fresh.json"));

  const fs::path wide = dir.write("wide.json", "old content\n");
  // Widened before the save, so the check below shows that the new file does not take over the
  // access rights of the one it replaces.
  testing::open_to_others(wide, testing::Others::MayRead);
  save(jar, dir, "wide.json");
  EXPECT_TRUE(testing::owner_only(wide));
  EXPECT_EQ(dir.read("wide.json").rfind(R"({"raw_cookie":"a=1",)", 0), 0u);

  // Nothing but the two jar files is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  // The writer does not create missing folders; it throws.
  EXPECT_THROW(save(jar, dir, "no-such-dir/cookies.json"), Error);
}

}  // namespace
}  // namespace tidewell::cookie_jar
