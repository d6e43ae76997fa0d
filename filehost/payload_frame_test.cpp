// Tests of the payload frame against byte strings written out by hand.
#include "filehost/payload_frame.h"

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

// Key "k" (0x6B): "<a/>" and its NUL, scrambled.
TEST(PayloadFrameTest, DecodesAScrambledRequest) {
  std::vector<uint8_t> frame = Bytes({'z', 'a', 'v', 'p', 0, 0, 0, 0, 10, 0, 0, 0,
                                      '<' ^ 0x6B, 0x6B, 'a' ^ 0x6B, 0x6B, '/' ^ 0x6B, 0x6B,
                                      '>' ^ 0x6B, 0x6B, 0x6B, 0x6B});
  EXPECT_EQ(DecodePayload(frame, "k"), "<a/>");
}

}  // namespace
