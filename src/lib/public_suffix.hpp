#pragma once
// The public suffix list: which domains are shared by unrelated owners ("com", "co.uk",
// "github.io"), so that no site may set a cookie for all of them. The cookie jar asks it about
// every Domain attribute. The list is compiled into the program (lib/public_suffix_list) and
// matched here the way libpsl matches it, so that the answers are those of libpsl with the same
// list on every platform.

#include <string_view>

namespace tidewell::public_suffix {

// Which of the list's rules count.
enum class Section {
  Any,      // all of them
  Icann,    // the ICANN section's alone (the domains of registries)
  Private,  // the private section's alone (those of companies that give out subdomains)
};

// Whether `domain` is a public suffix by the rules of `section`:
// - a name without a dot (a top-level domain, known or not, "localhost") always is;
// - a name the list has a rule for is, unless the rule is an exception ("!www.ck");
// - a child of a wildcard rule's name is ("anything.ck" by "*.ck"), unless an exception names it.
// The name is matched byte for byte: it should be lower case and without a final dot, as the
// cookie jar gives it ("CO.UK" and "co.uk." are no public suffix); one leading dot is ignored.
// An internationalised name matches in UTF-8 or in its ASCII form ("xn--55qx5d.cn" as
// "公司.cn"), each whole, not a mix of the two.
// Never throws but std::bad_alloc (on the first call, which builds the ASCII forms).
bool is_public_suffix(std::string_view domain, Section section = Section::Any);

}  // namespace tidewell::public_suffix
