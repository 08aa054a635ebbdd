// The decoders of every encoding of the Encoding Standard, checked against the standard's own
// label list and indexes (tests/data/whatwg-encoding/): every label, every byte of each
// single-byte encoding, every pointer of each multi-byte index, and the error rules.

#include "lib/legacy_encodings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "lib/text.hpp"
#include "test_data.hpp"

namespace tidewell::text {
namespace {

namespace fs = std::filesystem;

// Set during static initialisation, before a test runs; `read_index` and the fixture build their
// paths from it.
const fs::path kData = testing::test_data("whatwg-encoding");

std::string utf8(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}
const std::string kFffd = utf8(0xFFFD);

// Takes `int` so that callers can write values above 0x7F and computed bytes without a narrowing
// error in the braces; the cast happens here once.
std::string bytes_of(std::initializer_list<int> bs) {
  std::string s;
  for (int b : bs) s += static_cast<char>(b);
  return s;
}

// pointer -> code point, as the standard's index file lists it.
std::map<unsigned, char32_t> read_index(const std::string& name) {
  std::ifstream in(kData / ("index-" + name + ".txt"));
  // Being ordered matters to the gb18030 ranges test, which searches it with `upper_bound`. A file
  // that cannot be opened gives an empty map, not an error.
  std::map<unsigned, char32_t> index;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    unsigned pointer;
    std::string cp;
    fields >> pointer >> cp;
    // The pointer column is decimal and the code point column hexadecimal. `std::stoul` with base
    // 16 accepts a leading `0x`, so the field can be passed on whole.
    index[pointer] = static_cast<char32_t>(std::stoul(cp, nullptr, 16));
  }
  return index;
}

std::string decode_as(const std::string& bytes, const std::string& label) {
  // Goes in through a content type, as for a fetched page, so label look-up is tested along with
  // the decoder.
  return decode(bytes, "text/html; charset=" + label);
}

class EncodingStandard : public ::testing::Test {
 protected:
  // A fatal failure in `SetUp` makes GoogleTest skip the test body, so missing data gives this one
  // message and not a flood of mismatches.
  void SetUp() override { ASSERT_TRUE(fs::exists(kData / "encodings.json")) << "the test data is missing: " << kData; }
};

TEST_F(EncodingStandard, EveryLabelSelectsItsEncoding) {
  std::ifstream in(kData / "encodings.json");
  nlohmann::json groups = nlohmann::json::parse(in);
  int labels = 0;
  for (const auto& group : groups) {
    for (const auto& encoding : group["encodings"]) {
      const std::string name = encoding["name"];
      for (const auto& label_json : encoding["labels"]) {
        std::string label = label_json;
        EXPECT_EQ(encoding_name(label), name) << label;
        std::string shouting = label;
        // `std::toupper` is undefined for negative values, hence the cast to `unsigned char`
        // first.
        for (char& c : shouting) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Labels match regardless of case and of surrounding whitespace. Whitespace inside a label
        // still counts, which is why `latin 1` is refused below.
        EXPECT_EQ(encoding_name(" \t" + shouting + "\n"), name) << shouting;
        ++labels;
      }
      // The three Unicode encodings are left out of this check; every other name in the list must
      // be claimed by `legacy_encodings`.
      if (name != "UTF-8" && name != "UTF-16BE" && name != "UTF-16LE") {
        EXPECT_TRUE(legacy_encodings::handles(name)) << name;
      }
    }
  }
  // Guards against an empty or cut-down label file, with which the loops would pass having checked
  // little or nothing.
  EXPECT_GT(labels, 200);
  EXPECT_EQ(encoding_name("utf-7"), std::nullopt);
  EXPECT_EQ(encoding_name("latin 1"), std::nullopt);
}

TEST_F(EncodingStandard, SingleByteEncodingsMatchTheirIndexForEveryByte) {
  const char* const names[] = {
      "ibm866",       "iso-8859-2",   "iso-8859-3",   "iso-8859-4",   "iso-8859-5",   "iso-8859-6",    "iso-8859-7",
      "iso-8859-8",   "iso-8859-10",  "iso-8859-13",  "iso-8859-14",  "iso-8859-15",  "iso-8859-16",   "koi8-r",
      "koi8-u",       "macintosh",    "windows-874",  "windows-1250", "windows-1251", "windows-1252",  "windows-1253",
      "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic"};
  for (const char* name : names) {
    auto index = read_index(name);
    std::string all;
    std::string expected;
    for (int b = 0; b <= 0xFF; ++b) {
      // ASCII bytes stand for themselves; the index starts at byte 0x80, so byte 0xA5 is pointer
      // 0x25, or 37. A pointer the index omits is expected to give U+FFFD, as with 0xA5 in
      // iso-8859-3. Asking `count` first keeps `operator[]` from inserting an entry.
      std::string want = b < 0x80                ? std::string(1, static_cast<char>(b))
                         : index.count(b - 0x80) ? utf8(index[b - 0x80])
                                                 : kFffd;
      EXPECT_EQ(decode_as(bytes_of({b}), name), want) << name << " byte " << b;
      all += static_cast<char>(b);
      expected += want;
    }
    // All bytes in one text, as a page arrives: no state carries over from one byte to the next.
    EXPECT_EQ(decode_as(all, name), expected) << name;
  }
  // ISO-8859-8-I shares the index of ISO-8859-8.
  EXPECT_EQ(decode_as("\xE0\xFA", "iso-8859-8-i"), decode_as("\xE0\xFA", "iso-8859-8"));
}

// Checks every pointer of `index`: `bytes` gives its byte sequence (empty: not encodable).
// Pointers below `grid` that the index leaves out must decode to an error (U+FFFD first), so
// that nothing iconv maps beyond the standard slips through.
void expect_index(const std::string& label, const std::map<unsigned, char32_t>& index,
                  const std::function<std::string(unsigned)>& bytes, const std::function<bool(unsigned)>& skip = {},
                  unsigned grid = 0) {
  // Counts the pointers really compared, as `skip` and empty byte sequences pass over some. The
  // later check for more than 1000 fails when an index did not load or nearly everything was
  // skipped.
  int checked = 0;
  for (const auto& [pointer, cp] : index) {
    if (skip && skip(pointer)) continue;
    std::string in = bytes(pointer);
    if (in.empty()) continue;
    // ASSERT leaves this function at the first mismatch, so a broken table gives one report and
    // not thousands; the caller goes on with its next encoding.
    ASSERT_EQ(decode_as(in, label), utf8(cp)) << label << " pointer " << pointer;
    ++checked;
  }
  EXPECT_GT(checked, 1000) << label;
  for (unsigned pointer = 0; pointer < grid; ++pointer) {
    if (index.count(pointer) || (skip && skip(pointer))) continue;
    std::string in = bytes(pointer);
    if (in.empty()) continue;
    // Only the start is compared, because an ASCII second byte may be read again after the error:
    // big5 0x81 followed by `A` gives U+FFFD and then `A`.
    ASSERT_EQ(decode_as(in, label).rfind(kFffd, 0), 0u) << label << " unmapped pointer " << pointer;
  }
}

TEST_F(EncodingStandard, MultiByteEncodingsMatchEveryPointerOfTheirIndexes) {
  auto gb = read_index("gb18030");
  auto gb_bytes = [](unsigned p) {
    // Each lead byte covers 190 trail bytes, 0x40 to 0x7E and 0x80 to 0xFE. Offset 62 gives 0x7E
    // and offset 63 gives 0x80, which steps over 0x7F.
    unsigned t = p % 190;
    return bytes_of({static_cast<int>(p / 190 + 0x81), static_cast<int>(t + (t < 0x3F ? 0x40 : 0x41))});
  };
  // 126 lead bytes, 0x81 to 0xFE, times 190 trails is the whole two-byte space, so unmapped pairs
  // are checked too. The gbk call after it has no grid and checks mapped pointers only.
  expect_index("gb18030", gb, gb_bytes, {}, 126 * 190);
  expect_index("gbk", gb, gb_bytes);

  // Trails run from 0x40 to 0x7E and then from 0xA1 to 0xFE: offset 63 becomes 0x3F + 0x62 = 0xA1.
  // The four skipped pointers decode to two code points each, which an index entry cannot express.
  // Pointer 1133 is 7 * 157 + 34, bytes 0x88 0x62, and the error table below covers it.
  expect_index(
      "big5", read_index("big5"),
      [](unsigned p) {
        unsigned t = p % 157;
        return bytes_of({static_cast<int>(p / 157 + 0x81), static_cast<int>(t + (t < 0x3F ? 0x40 : 0x62))});
      },
      [](unsigned p) { return p == 1133 || p == 1135 || p == 1164 || p == 1166; }, 126 * 157);

  expect_index(
      "euc-kr", read_index("euc-kr"),
      [](unsigned p) {
        // No gap in the trail bytes here: 190 values from 0x41 to 0xFE.
        return bytes_of({static_cast<int>(p / 190 + 0x81), static_cast<int>(p % 190 + 0x41)});
      },
      {}, 126 * 190);

  auto jis0208 = read_index("jis0208");
  expect_index(
      "shift_jis", jis0208,
      [](unsigned p) {
        unsigned lead = p / 188, t = p % 188;
        // Leads come in two runs, 0x81 to 0x9F and 0xE0 to 0xFC, 60 in all. A higher pointer has
        // no Shift_JIS form, and the empty string tells `expect_index` to pass over it.
        if (lead > 0xFC - 0xC1) return std::string();
        return bytes_of(
            {static_cast<int>(lead + (lead < 0x1F ? 0x81 : 0xC1)), static_cast<int>(t + (t < 0x3F ? 0x40 : 0x41))});
      },
      [](unsigned p) { return p >= 8836 && p <= 10715; }, 60 * 188);
  auto euc_form = [](unsigned p) {
    if (p >= 94 * 94) return std::string();
    return bytes_of({static_cast<int>(p / 94 + 0xA1), static_cast<int>(p % 94 + 0xA1)});
  };
  expect_index("euc-jp", jis0208, euc_form, {}, 94 * 94);
  // The prefix byte 0x8F selects the jis0212 index; the two bytes after it are formed as for
  // jis0208.
  expect_index(
      "euc-jp", read_index("jis0212"), [&](unsigned p) { return "\x8F" + euc_form(p); }, {}, 94 * 94);
  expect_index("iso-2022-jp", jis0208, [](unsigned p) {
    if (p >= 94 * 94) return std::string();
    // The escape sequence `ESC $ B` switches the decoder to two-byte jis0208. Rows and cells then
    // start at 0x21, not at 0xA1 as in EUC-JP.
    return "\x1B$B" + bytes_of({static_cast<int>(p / 94 + 0x21), static_cast<int>(p % 94 + 0x21)});
  });
}

// The four-byte gb18030 codes follow the standard's ranges index.
TEST_F(EncodingStandard, Gb18030FourByteCodesFollowTheRanges) {
  auto ranges = read_index("gb18030-ranges");
  auto expected = [&](unsigned p) -> std::optional<char32_t> {
    // Two stretches have no mapping: between 39419 and 189000, and above 1237575, which is
    // U+10FFFF.
    if ((p > 39419 && p < 189000) || p > 1237575) return std::nullopt;
    if (p == 7457) return 0xE7C7;
    // `upper_bound` finds the first range starting after `p`, so the one before it contains `p`.
    // This relies on the index having a range that starts at 0. For 1237575 the range starts at
    // 189000 with U+10000, and adding 1048575 gives U+10FFFF.
    auto range = std::prev(ranges.upper_bound(p));
    return range->second + (p - range->first);
  };
  auto four = [](unsigned p) {
    // The digits of a mixed-radix number, with bases 10, 126 and 10 after the lead. Pointer 39420
    // splits into 3, 1, 36 and 0, giving 0x84 0x31 0xA5 0x30, the unmapped code used in the error
    // table below.
    return bytes_of({static_cast<int>(p / 12600 + 0x81), static_cast<int>(p / 1260 % 10 + 0x30),
                     static_cast<int>(p / 10 % 126 + 0x81), static_cast<int>(p % 10 + 0x30)});
  };
  std::vector<unsigned> pointers;
  for (unsigned p = 0; p <= 39500; ++p) pointers.push_back(p);
  // The upper part is too long to walk in full, so it is sampled every 101 pointers. The steps
  // miss the exact limits, so these are added by hand on the next line.
  for (unsigned p = 188990; p <= 1237600; p += 101) pointers.push_back(p);
  for (unsigned p : {189000u, 1237575u, 1237576u}) pointers.push_back(p);
  for (unsigned p : pointers) {
    if (four(p)[0] == '\xFF') continue;  // past the last lead byte
    auto cp = expected(p);
    ASSERT_EQ(decode_as(four(p), "gb18030"), cp ? utf8(*cp) : kFffd) << "pointer " << p;
  }
}

// The error rules of the decoders: what becomes U+FFFD and which bytes are read again.
TEST_F(EncodingStandard, ErrorsBecomeReplacementCharactersAsTheStandardSays) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string expected;
  };
  const std::string r = kFffd;
  // Some byte strings are split in two because a hex escape takes in every hex digit that follows:
  // `\x81A` in one literal would be read as a single, too large escape. The same bytes can differ
  // by encoding: 0x81 and `A` form a character in gb18030 and euc-kr but are an error followed by
  // `A` in big5.
  const Case cases[] = {
      {"gb18030", "\x80", utf8(0x20AC)},
      {"gb18030", "\xFF", r},
      {"gb18030", "\x81", r},            // lead at the end
      {"gb18030", "\x81\x20", r + " "},  // ASCII after a lead is read again
      {"gb18030",
       "\x81"
       "A",
       utf8(0x4E04)},  // "A" is a trail byte
      {"gb18030", "\x81\x30\x81", r},
      {"gb18030",
       "\x81\x30"
       "A",
       r + "0A"},                                      // second and this byte read again
      {"gb18030", "\x84\x31\xA5\x30", r},              // pointer 39420: unmapped
      {"big5", "\x88\x62", utf8(0xCA) + utf8(0x304)},  // two code points
      {"big5", "\x88\x64\x88\xA3\x88\xA5",
       utf8(0xCA) + utf8(0x30C) + utf8(0xEA) + utf8(0x304) + utf8(0xEA) + utf8(0x30C)},
      {"big5",
       "\x81"
       "A",
       r + "A"},
      {"big5", "\xA4", r},
      {"big5", "\x80", r},
      {"shift_jis", "\x80\xA1\xDF", utf8(0x80) + utf8(0xFF61) + utf8(0xFF9F)},
      {"shift_jis", "\xF0\x40", utf8(0xE000)},  // user-defined area
      {"shift_jis", "\xF9\xFC", utf8(0xE000 + 10715 - 8836)},
      {"shift_jis", "\x81\x20", r + " "},
      {"shift_jis", "\xA0\xFD", r + r},
      {"euc-jp", "\x8E\xA1", utf8(0xFF61)},
      {"euc-jp",
       "\x8E"
       "A",
       r + "A"},
      {"euc-jp",
       "\x8F\xA1"
       "A",
       r + "A"},
      {"euc-jp", "\xA1", r},
      {"euc-kr",
       "\x81"
       "A",
       utf8(0xAC02)},  // "A" is a trail byte
      {"euc-kr", "\x81\x20", r + " "},
      {"euc-kr", "\xFF", r},
      {"iso-2022-jp", "a\x1B(J\\~\x1B(I1_\x1B(Bz", "a" + utf8(0xA5) + utf8(0x203E) + utf8(0xFF71) + utf8(0xFF9F) + "z"},
      {"iso-2022-jp", "\x1B(Ia", r},  // outside the katakana range
      {"iso-2022-jp", "\x1B$B\x30\x21\x1B(B", utf8(0x4E9C)},
      {"iso-2022-jp", "\x1B$B\x30", r},    // trail byte missing
      {"iso-2022-jp", "\x1B(B\x1B(B", r},  // two escapes in a row
      {"iso-2022-jp",
       "\x1B"
       "A",
       r + "A"},
      {"iso-2022-jp", "\x1B(X", r + "(X"},
      {"iso-2022-jp", "\x0E", r},
      {"iso-2022-jp", "\x80", r},
      {"x-user-defined", "a\x80\xFF", "a" + utf8(0xF780) + utf8(0xF7FF)},
      {"replacement", "anything", r},
      {"hz-gb-2312", "", ""},
      {"iso-8859-3", "\xA5", r},  // unassigned in the index
      {"windows-1252", "\x81\x8D", utf8(0x81) + utf8(0x8D)},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_as(c.bytes, c.label), c.expected) << c.label << " " << c.bytes;
}

}  // namespace
}  // namespace tidewell::text
