// The compiled public suffix list and its matcher checked against libpsl (Linux only: libpsl is
// the reference here, not part of the program): for every rule of the list the build compiled
// in, the rule's name, a name below it and one below that (a wildcard's child and grandchild,
// what lies below an exception), in UTF-8 and in ASCII (libidn2's form), in each section; and the
// names as a Domain attribute may give them, against the list libpsl has built in.

#include <gtest/gtest.h>
#include <idn2.h>
#include <libpsl.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/public_suffix.hpp"

namespace tidewell::public_suffix {
namespace {

struct PslFree {
  void operator()(psl_ctx_t* psl) const { psl_free(psl); }
};

void expect_as_libpsl(const psl_ctx_t* psl, const std::string& domain) {
  EXPECT_EQ(is_public_suffix(domain), psl_is_public_suffix2(psl, domain.c_str(), PSL_TYPE_ANY) != 0) << domain;
  EXPECT_EQ(is_public_suffix(domain, Section::Icann), psl_is_public_suffix2(psl, domain.c_str(), PSL_TYPE_ICANN) != 0)
      << domain << " (ICANN)";
  EXPECT_EQ(is_public_suffix(domain, Section::Private),
            psl_is_public_suffix2(psl, domain.c_str(), PSL_TYPE_PRIVATE) != 0)
      << domain << " (private)";
}

TEST(PublicSuffixAgainstLibpsl, EveryRuleOfTheListAnswersAsLibpslDoes) {
  std::unique_ptr<psl_ctx_t, PslFree> psl(psl_load_file(TIDEWELL_PUBLIC_SUFFIX_LIST));
  ASSERT_NE(psl, nullptr) << TIDEWELL_PUBLIC_SUFFIX_LIST;
  std::ifstream list(TIDEWELL_PUBLIC_SUFFIX_LIST);
  std::string line;
  int rules = 0, ascii_forms = 0, exceptions = 0, wildcards = 0;
  while (std::getline(list, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, 2, "//") == 0) continue;
    std::string name = line.substr(start, line.find_first_of(" \t\r", start) - start);
    if (name.starts_with('!')) {
      name.erase(0, 1);
      ++exceptions;
    } else if (name.starts_with("*.")) {
      name.erase(0, 2);
      ++wildcards;
    }
    ++rules;
    std::vector<std::string> domains = {name, "below." + name, "further.below." + name};
    char* ascii = nullptr;
    if (idn2_to_ascii_8z(name.c_str(), &ascii, IDN2_NONTRANSITIONAL) == IDN2_OK && name != ascii) {
      domains.insert(domains.end(), {ascii, std::string("below.") + ascii, std::string("further.below.") + ascii});
      ++ascii_forms;
    }
    std::free(ascii);
    for (const std::string& domain : domains) expect_as_libpsl(psl.get(), domain);
    if (::testing::Test::HasFailure()) break;  // one rule's failures are enough to read
  }
  EXPECT_GT(rules, 5000);
  EXPECT_GT(ascii_forms, 100);
  EXPECT_GT(exceptions, 0);
  EXPECT_GT(wildcards, 0);
}

// The cookie jar asked libpsl's built-in list before; names as a Domain attribute gives them
// (lower-cased ASCII, UTF-8 as sent) answer as they did there.
TEST(PublicSuffixAgainstLibpsl, DomainAttributesAnswerAsLibpslsBuiltInListDid) {
  const psl_ctx_t* builtin = psl_builtin();
  ASSERT_NE(builtin, nullptr);
  for (const char* domain : {"com",
                             "localhost",
                             "no-such-tld",
                             "",
                             ".",
                             "co.uk",
                             "co.uk.",
                             ".co.uk",
                             "..co.uk",
                             "CO.UK",
                             "Co.uk",
                             "example.co.uk",
                             "ck",
                             "www.ck",
                             "a.ck",
                             "b.a.ck",
                             "公司.cn",
                             "公司.CN",
                             "xn--55qx5d.cn",
                             "xn--55QX5D.cn",
                             "個人.香港",
                             "個人.xn--j6w193g",
                             "xn--gmqw5a.香港",
                             "xn--gmqw5a.xn--j6w193g",
                             "a.個人.香港",
                             "github.io",
                             "x.github.io",
                             "\xff.com",
                             "\xff",
                             "a..com",
                             "example.com",
                             "1.2.3.4",
                             "::1"}) {
    expect_as_libpsl(builtin, domain);
  }
}

}  // namespace
}  // namespace tidewell::public_suffix
