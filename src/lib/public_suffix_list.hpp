#pragma once
// The public suffix list's rules, compiled into the program from the list's own file (Debian's
// package publicsuffix, data/public-suffix/PROVENANCE.md) by a build step,
// cmake/tables/public_suffix_list.cmake. lib/public_suffix matches domains against them;
// nothing else should need them.

#include <string_view>

namespace tidewell::public_suffix_list {

// What a name's rules say of it, as the letter before the name holds it ('a' + flags).
enum Flag : unsigned {
  kWildcard = 1,   // "*.name": every child of the name is a public suffix (and so is the name)
  kException = 2,  // "!name": the name is no public suffix, though a wildcard covers it
  kIcann = 4,      // a rule of the list's ICANN section
  kPrivate = 8,    // a rule of the list's private section
};

// Every name the list has a rule for, once, each as "<'a' + flags><name>\n", in byte order of
// the names; a name is lower case and, for an internationalised domain, in UTF-8 (as the list
// writes it). A name with neither kWildcard nor kException is a plain rule's.
extern const std::string_view rules;

}  // namespace tidewell::public_suffix_list
