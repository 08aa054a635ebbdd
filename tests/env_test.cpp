#include "app/env.hpp"

#include <gtest/gtest.h>

#include "lib/error.hpp"

namespace tidewell::env {
namespace {

TEST(ParallelRequestsSetting, WholeNumbersFromOneToSixteen) {
  EXPECT_EQ(parse_parallel_requests(std::nullopt), 1u);
  const std::pair<const char*, std::size_t> accepted[] = {{"1", 1}, {"8", 8}, {"08", 8}, {"16", 16}};
  for (const auto& [text, value] : accepted) EXPECT_EQ(parse_parallel_requests(std::string(text)), value) << text;

  for (const char* text : {"", "0", "00", "17", "99", "016", "+4", "-1", "4.0", "4 ", "four", "18446744073709551617"}) {
    try {
      parse_parallel_requests(std::string(text));
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "TIDEWELL_PARALLEL_REQUESTS must be a whole number from 1 to 16: '" + std::string(text) + "'");
    }
  }
}

}  // namespace
}  // namespace tidewell::env
