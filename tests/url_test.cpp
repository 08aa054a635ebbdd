#include "lib/url.hpp"

#include <gtest/gtest.h>

namespace tidewell::url {
namespace {

// URLs come out in the form the transport sends them, whatever form they were written in.
TEST(Url, ParsesIntoTheFormTheTransportSends) {
  struct Case {
    const char* in;
    const char* text;  // nullptr: refused
    const char* host;
    const char* origin;
  };
  const Case cases[] = {
      {"HTTPS://Example.COM:0443/a", "https://Example.COM:443/a", "Example.COM", "https://Example.COM:443"},
      {"https://example.com", "https://example.com/", "example.com", "https://example.com:443"},
      {"http://h:/x?q#f", "http://h/x?q#f", "h", "http://h:80"},
      {"https://example.com.:8080/x", "https://example.com.:8080/x", "example.com.", "https://example.com.:8080"},
      {"https://[0:0::1]:80/", "https://[::1]:80/", "[::1]", "https://[::1]:80"},
      {"http://127.1/", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1:80"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1:80"},
      {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1:80"},
      {"http://127.0.0.1./", "http://127.0.0.1./", "127.0.0.1.", "http://127.0.0.1.:80"},
      {"http://127.0.0.1.evil.example/", "http://127.0.0.1.evil.example/", "127.0.0.1.evil.example",
       "http://127.0.0.1.evil.example:80"},
      {"http://127.0.0.256/", "http://127.0.0.256/", "127.0.0.256", "http://127.0.0.256:80"},
      {"https://ex%41mple.com/", "https://exAmple.com/", "exAmple.com", "https://exAmple.com:443"},
      {"https://a%2Fb.example/", nullptr, "", ""},
      {"https://a%20b/", nullptr, "", ""},
      {"https://h/a/../b/./c", "https://h/b/c", "h", "https://h:443"},
      {"https://h/t/%2E%2E", "https://h/t/%2E%2E", "h", "https://h:443"},  // an encoded segment is a name
      {"https://h/\xC3\xA9?a=%zz", "https://h/%c3%a9?a=%25zz", "h", "https://h:443"},
      {"https://h/a[b]\\c", "https://h/a%5bb%5d%5cc", "h", "https://h:443"},
      {"https://h/a b", nullptr, "", ""},
      {"https://h/\x01", nullptr, "", ""},
      {"https://h:65536/", nullptr, "", ""},
      {"https:///x", nullptr, "", ""},
      {"https://[::1/", nullptr, "", ""},
      {"h/x", nullptr, "", ""},
      {"", nullptr, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::optional<Url> url = parse(c.in);
    if (!c.text) {
      EXPECT_FALSE(url) << url->text;
      EXPECT_EQ(origin_of(c.in), "");
      continue;
    }
    ASSERT_TRUE(url);
    EXPECT_EQ(url->text, c.text);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(origin_of(c.in), c.origin);
    // The form is a fixed point: read again, it stays as it is.
    auto again = parse(url->text);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, url->text);
  }
}

TEST(Url, TellsTheQueryFragmentAndCredentials) {
  auto url = parse("https://user:pw@h:8443/p?a=1#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->port, "8443");
  EXPECT_EQ(url->path, "/p");
  EXPECT_EQ(url->query, "a=1");
  EXPECT_EQ(url->fragment, "top");
  EXPECT_TRUE(url->has_credentials);
  EXPECT_EQ(without_query("https://user:pw@h:8443/p?a=1#top"), "https://user:pw@h:8443/p");
  EXPECT_EQ(without_query("not a url?code=secret"), "not a url");

  auto bare = parse("https://h");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->query);
  EXPECT_FALSE(bare->fragment);
  EXPECT_FALSE(bare->has_credentials);
  EXPECT_EQ(bare->port_or_default(), "443");
}

// A Location value is resolved as a browser would, the bytes a URL may not hold encoded.
TEST(Url, ResolvesARedirectTarget) {
  const char* base = "https://h.example:8443/dir/page?x=1#y";
  struct Case {
    const char* location;
    const char* target;  // nullptr: does not resolve
  };
  const Case cases[] = {
      {"/a?b#c", "https://h.example:8443/a?b#c"},
      {"rel", "https://h.example:8443/dir/rel"},
      {"../up", "https://h.example:8443/up"},
      {"?q", "https://h.example:8443/dir/page?q"},
      {"#frag", "https://h.example:8443/dir/page?x=1#frag"},
      {"", "https://h.example:8443/dir/page?x=1"},
      {"//other/x", "https://other/x"},
      {"//[::1]:9/", "https://[::1]:9/"},
      {"HTTP://X.COM", "http://X.COM/"},
      {"/a b?c d#e f", "https://h.example:8443/a%20b?c+d#e%20f"},
      {"/\xC3\xA9", "https://h.example:8443/%c3%a9"},
      {"/a/./b/../c", "https://h.example:8443/a/c"},
      {"/t/%2E%2E", "https://h.example:8443/t/%2E%2E"},
      {"mailto:x", nullptr},
      {"file:///etc/passwd", nullptr},
      {"/a\nb", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    std::optional<Url> target = resolve(base, c.location);
    if (!c.target) {
      EXPECT_FALSE(target) << target->text;
    } else {
      ASSERT_TRUE(target);
      EXPECT_EQ(target->text, c.target);
    }
  }
  EXPECT_FALSE(resolve("not a url", "/x"));
}

}  // namespace
}  // namespace tidewell::url
