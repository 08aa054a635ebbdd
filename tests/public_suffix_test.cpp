// The public suffix check as the cookie jar asks it, on the list compiled into the program: the
// list's kinds of rule (plain, wildcard, exception), its two sections, the names no rule covers,
// internationalised names in both forms, and names as they come from a Domain attribute (case,
// dots). tests/public_suffix_libpsl_test.cpp checks every rule of the list against libpsl.

#include "lib/public_suffix.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tidewell::public_suffix {
namespace {

TEST(PublicSuffix, FollowsTheListsRules) {
  struct Case {
    std::string domain;
    bool any, icann, private_;
  };
  const Case cases[] = {
      // A top-level domain is one, listed or not, in either section.
      {"com", true, true, true},
      {"localhost", true, true, true},
      {"no-such-tld", true, true, true},
      {"", true, true, true},
      // Plain rules, and what lies below them.
      {"co.uk", true, true, false},
      {"example.co.uk", false, false, false},
      {"example.com", false, false, false},
      {"example.no-such-tld", false, false, false},
      {"github.io", true, false, true},
      {"example.github.io", false, false, false},
      // A wildcard ("*.ck") covers its name and every child, not a grandchild; an exception
      // ("!www.ck") takes one child out, and what lies below it too.
      {"ck", true, true, true},
      {"anything.ck", true, true, false},
      {"b.anything.ck", false, false, false},
      {"www.ck", false, false, false},
      {"a.www.ck", false, false, false},
      {"kawasaki.jp", true, true, false},
      {"foo.kawasaki.jp", true, true, false},
      {"city.kawasaki.jp", false, false, false},
      {"foo.sch.uk", true, true, false},
      {"sch.uk", true, true, false},
      // Internationalised names, in UTF-8 and in ASCII, each whole.
      {"公司.cn", true, true, false},
      {"xn--55qx5d.cn", true, true, false},
      {"a.公司.cn", false, false, false},
      {"a.xn--55qx5d.cn", false, false, false},
      {"個人.香港", true, true, false},
      {"xn--gmqw5a.xn--j6w193g", true, true, false},
      {"個人.xn--j6w193g", false, false, false},
      // Byte for byte: upper case and a final dot are no match; one leading dot is ignored.
      {"CO.UK", false, false, false},
      {"xn--55QX5D.cn", false, false, false},
      {"co.uk.", false, false, false},
      {".co.uk", true, true, false},
      {"..co.uk", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_public_suffix(c.domain), c.any) << c.domain;
    EXPECT_EQ(is_public_suffix(c.domain, Section::Icann), c.icann) << c.domain;
    EXPECT_EQ(is_public_suffix(c.domain, Section::Private), c.private_) << c.domain;
  }
}

}  // namespace
}  // namespace tidewell::public_suffix
