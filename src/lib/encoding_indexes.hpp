#pragma once
// The indexes of the Encoding Standard (pointer to code point), compiled into the program from
// the standard's own index files (data/whatwg-encoding/) by a build step,
// cmake/tables/encoding_indexes.cmake. lib/legacy_encodings decodes with them; nothing else
// should need them.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tidewell::encoding_indexes {

// One multi-byte index, stored from its first pointer to its last as 16-bit code points (0
// where the index has none). The few code points beyond U+FFFF (big5's, all in plane 2) are
// stored as their low 16 bits, with their pointers listed in `supplementary`.
struct Index {
  unsigned first;                                // the index's first pointer
  std::span<const std::uint16_t> code_points;    // pointers first, first + 1, ...
  std::span<const std::uint16_t> supplementary;  // sorted pointers whose code point is in plane 2

  // The index's code point for `pointer`; nothing when the index has none.
  std::optional<char32_t> operator[](unsigned pointer) const {
    if (pointer < first || pointer - first >= code_points.size()) return std::nullopt;
    char32_t cp = code_points[pointer - first];
    if (cp == 0) return std::nullopt;
    if (!supplementary.empty() && std::binary_search(supplementary.begin(), supplementary.end(), pointer))
      cp += 0x20000;
    return cp;
  }
};

extern const Index big5;
extern const Index euc_kr;
extern const Index gb18030;
extern const Index jis0208;
extern const Index jis0212;

// One entry of index gb18030 ranges: the four-byte pointers from `pointer` on map to the code
// points from `code_point` on, up to the next entry's pointer.
struct Range {
  std::uint32_t pointer;
  std::uint32_t code_point;
};
extern const std::span<const Range> gb18030_ranges;  // in pointer order, the first at pointer 0

// A single-byte encoding's index: the code points of bytes 0x80 to 0xFF (0: none).
struct SingleByteIndex {
  std::string_view name;  // the index's name, as the standard's file names it ("windows-1252")
  std::span<const std::uint16_t, 128> code_points;
};
extern const std::span<const SingleByteIndex> single_byte;

}  // namespace tidewell::encoding_indexes
