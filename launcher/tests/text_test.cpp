#include <gtest/gtest.h>

#include "platform/text.h"

namespace kestrune {
namespace {

TEST(Text, TrimsUnicodeSpaceAtBothEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  ada  ", "ada"},
      {"\t127.0.0.1:5888\n", "127.0.0.1:5888"},
      {"\u3000\u00a0brook ada\u2003", "brook ada"},
      {"   ", ""},
      {"", ""},
      {"x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

TEST(Text, SplitsAtRunsOfUnicodeSpace) {
  EXPECT_EQ(split_unicode_space("  --fast \t\u3000 --windowed\u3000"),
            (std::vector<std::string>{"--fast", "--windowed"}));
  EXPECT_TRUE(split_unicode_space(" \t\n").empty());
  EXPECT_EQ(split_unicode_space("caf\u00e9"), (std::vector<std::string>{"caf\u00e9"}));
}

TEST(Text, SizesWithTheirUnits) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 bytes"},     {1, "1 byte"},          {999, "999 bytes"},        {1000, "1.0 kB"},
               {1049, "1.0 kB"},   {99'949, "99.9 kB"},    {99'950, "100 kB"},        {999'499, "999 kB"},
               {999'500, "1.0 MB"}, {3'200'000'000, "3.2 GB"}, {1'073'741'824, "1.1 GB"},
               {~std::uint64_t{0}, "18447 PB"}};
  for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

TEST(Text, ChecksUtf8) {
  EXPECT_TRUE(is_valid_utf8("caf\u00e9 \u3000"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xe3\x80"));      // cut short
}

}  // namespace
}  // namespace kestrune
