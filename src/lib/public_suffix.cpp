#include "lib/public_suffix.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/public_suffix_list.hpp"
#include "lib/text.hpp"

namespace tidewell::public_suffix {
namespace {

using public_suffix_list::kException;
using public_suffix_list::kIcann;
using public_suffix_list::kPrivate;
using public_suffix_list::kWildcard;

// The flags of `name` in the compiled list, by binary search over its sorted lines; nothing when
// the list has no rule for it.
std::optional<unsigned> find_compiled(std::string_view name) {
  const std::string_view rules = public_suffix_list::rules;
  std::size_t low = 0, high = rules.size();  // the lines that start in [low, high)
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const std::size_t newline = middle == 0 ? std::string_view::npos : rules.rfind('\n', middle - 1);
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    const std::size_t end = rules.find('\n', start);
    const std::string_view line_name = rules.substr(start + 1, end - start - 1);
    if (name == line_name) return static_cast<unsigned>(rules[start] - 'a');
    if (name < line_name) {
      high = start;
    } else {
      low = end + 1;
    }
  }
  return std::nullopt;
}

// RFC 3492's encoding of `label`'s code points (the part after "xn--").
std::string punycode(const std::u32string& label) {
  constexpr std::uint64_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  auto digit = [](std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
      delta /= kBase - kTMin;
      k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
  };
  std::string out;
  for (char32_t c : label)
    if (c < 0x80) out += static_cast<char>(c);
  const std::uint64_t basic = out.size();
  std::uint64_t handled = basic;
  if (basic > 0) out += '-';
  std::uint64_t n = 0x80, delta = 0, bias = 72;
  while (handled < label.size()) {
    std::uint64_t m = UINT64_MAX;
    for (char32_t c : label)
      if (c >= n && c < m) m = c;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : label) {
      if (c < n) ++delta;
      if (c != n) continue;
      std::uint64_t q = delta;
      for (std::uint64_t k = kBase;; k += kBase) {
        const std::uint64_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
        if (q < t) break;
        out += digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

// The ASCII form of an internationalised name: each label beyond ASCII as "xn--" and its
// Punycode. Nothing when `name` is ASCII already or not UTF-8.
std::optional<std::string> ascii_form(std::string_view name) {
  std::string out;
  bool changed = false;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t dot = name.find('.', at);
    if (dot == std::string_view::npos) dot = name.size();
    const std::string_view label = name.substr(at, dot - at);
    if (std::all_of(label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      out += label;
    } else {
      std::u32string cps;
      for (std::size_t i = 0; i < label.size();) {
        char32_t cp = 0;
        const std::size_t length = text::next_code_point(label, i, cp);
        if (length == 0) return std::nullopt;
        cps += cp;
        i += length;
      }
      out += "xn--" + punycode(cps);
      changed = true;
    }
    if (dot < name.size()) out += '.';
    at = dot + 1;
  }
  if (!changed) return std::nullopt;
  return out;
}

// The ASCII forms of the list's internationalised names with their flags, sorted by name. libpsl
// holds both forms of such a rule; so does the list here, the second made on first use.
const std::vector<std::pair<std::string, unsigned>>& ascii_forms() {
  static const std::vector<std::pair<std::string, unsigned>> forms = [] {
    std::vector<std::pair<std::string, unsigned>> out;
    const std::string_view rules = public_suffix_list::rules;
    for (std::size_t start = 0; start < rules.size();) {
      const std::size_t end = rules.find('\n', start);
      if (auto ascii = ascii_form(rules.substr(start + 1, end - start - 1)))
        out.emplace_back(std::move(*ascii), static_cast<unsigned>(rules[start] - 'a'));
      start = end + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
  }();
  return forms;
}

// The flags of `name` in either form of the list; nothing when it has no rule for it.
std::optional<unsigned> find(std::string_view name) {
  if (auto flags = find_compiled(name)) return flags;
  if (name.find("xn--") == std::string_view::npos) return std::nullopt;
  const auto& forms = ascii_forms();
  auto it =
      std::lower_bound(forms.begin(), forms.end(), name,
                       [](const std::pair<std::string, unsigned>& form, std::string_view n) { return form.first < n; });
  if (it == forms.end() || it->first != name) return std::nullopt;
  return it->second;
}

bool in_section(unsigned flags, Section section) {
  switch (section) {
    case Section::Any:
      return true;
    case Section::Icann:
      return (flags & kIcann) != 0;
    case Section::Private:
      return (flags & kPrivate) != 0;
  }
  return false;
}

}  // namespace

bool is_public_suffix(std::string_view domain, Section section) {
  if (domain.starts_with('.')) domain.remove_prefix(1);
  const auto dots = std::count(domain.begin(), domain.end(), '.');
  if (dots == 0) return true;  // the list's implicit "*" rule: every top-level domain
  if (auto flags = find(domain)) return in_section(*flags, section) && !(*flags & kException);
  const std::string_view parent = domain.substr(domain.find('.') + 1);
  if (auto flags = find(parent); flags && (*flags & kWildcard)) return in_section(*flags, section);
  return false;
}

}  // namespace tidewell::public_suffix
