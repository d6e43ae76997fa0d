/*
 * Runs tables of texts through the IPv4 parsers. The first test gives each text to the range
 * start, range end and plain address parsers, so one row shows where the three part ways on
 * wildcards and missing parts. The second compares the text the normalising check writes back,
 * where an empty result stands for refusal.
 */
#include "host/ip_address_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Adds the parts instead of OR-ing them, so an oversized part carries as it does in the parser:
// Ip(256, 1, 1, 1) is 2^32 + 0x010101.
constexpr uint64_t Ip(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  return (a << 24) + (b << 16) + (c << 8) + d;
}

TEST(IpAddressParserTest, RangeBoundsAndAddresses) {
  struct Case {
    std::string text;
    uint64_t start, end, address;
  } cases[] = {
      {"192.168.*.*", Ip(192, 168, 0, 0), Ip(192, 168, 255, 255), Ip(192, 168, 0, 0)},
      {"10.0.*.*", Ip(10, 0, 0, 0), Ip(10, 0, 255, 255), Ip(10, 0, 0, 0)},
      {"192.168.1", Ip(192, 168, 1, 0), Ip(192, 168, 1, 0), 0},
      {"192.168.1.7.9", Ip(192, 168, 1, 7), Ip(192, 168, 1, 7), Ip(192, 168, 1, 7)},
      {"10.1", Ip(10, 1, 0, 0), Ip(10, 1, 0, 0), 0},
      {"", 0, 0, 0},
      {" 1.+2. 3.4x", Ip(1, 2, 3, 4), Ip(1, 2, 3, 4), Ip(1, 2, 3, 4)},
      {"*.*.*.*", 0, Ip(255, 255, 255, 255), 0},
      {" *.*.*.*", 0, Ip(0, 255, 255, 255), 0},
      // Parts beyond a byte spill into their neighbours.
      {"1.2.3.256", Ip(1, 2, 4, 0), Ip(1, 2, 4, 0), Ip(1, 2, 4, 0)},
      {"256.1.1.1", Ip(256, 1, 1, 1), Ip(256, 1, 1, 1), Ip(256, 1, 1, 1)},
      // A negative part is sign-extended, then summed modulo 2^64.
      {"0.0.0.-1", UINT64_MAX, UINT64_MAX, UINT64_MAX},
      {"-1.0.0.0", UINT64_MAX << 24, UINT64_MAX << 24, UINT64_MAX << 24},
      // Overflowing parts clamp to the signed 32-bit range.
      {"99999999999999999999.0.0.0", uint64_t{INT32_MAX} << 24, uint64_t{INT32_MAX} << 24,
       uint64_t{INT32_MAX} << 24},
      {"0.0.0.-99999999999999999999", static_cast<uint64_t>(int64_t{INT32_MIN}),
       static_cast<uint64_t>(int64_t{INT32_MIN}), static_cast<uint64_t>(int64_t{INT32_MIN})},
      {std::string("1.2\0.3.4", 8), Ip(1, 2, 3, 4), Ip(1, 2, 3, 4), Ip(1, 2, 3, 4)},
      {"1.\xC3\xA9.3.4", Ip(1, 0, 3, 4), Ip(1, 0, 3, 4), Ip(1, 0, 3, 4)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseIPv4RangeStart(c.text), c.start) << c.text;
    EXPECT_EQ(ParseIPv4RangeEnd(c.text), c.end) << c.text;
    EXPECT_EQ(ParseIPv4Address(c.text), c.address) << c.text;
  }
}

TEST(IpAddressParserTest, NormalizesOnlyFourPartsInRange) {
  struct Case {
    // "1.2.3.-1" becomes "1.2.3.*" because -1 is the number of a wildcard. "1.2.3.4." is refused
    // for its fifth, empty part, and 4294967297 because it clamps to the 32-bit maximum instead of
    // wrapping to 1.
    std::string input, clean;
  } cases[] = {
      {" 10.0.*.007", "10.0.*.7"},
      {"10..0.1", "10.0.0.1"},
      {"1.2.3.-1", "1.2.3.*"},
      {"*.*.*.*", "*.*.*.*"},
      {"+1. 2.3.4 ", "1.2.3.4"},
      {"a.b.c.d", "0.0.0.0"},
      {"10.0.0.256", ""},
      {"256.1.1.1", ""},
      {"10.0.0", ""},
      {"1.2.3.4.5", ""},
      {"1.2.3.4.", ""},
      {"", ""},
      {"1.2.3.-2", ""},
      {"1.2.3.4294967297", ""},
      {"1.2.3.-99999999999999999999", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeIPv4Address(c.input), c.clean) << c.input;
}

}  // namespace
