// Tests of GUID constants and their text form.
#include "platform/object_model/guid.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Checks parsing and printing against one sample whose sixteen bytes all differ.
constexpr Guid kSample = MakeGuid("{9D1E3F5A-7B9C-4DB4-B6F8-0A2B4C6D8E0F}");

TEST(GuidTest, TextFormRoundTrips) {
  EXPECT_EQ(kSample.bytes[0], 0x9D);
  EXPECT_EQ(kSample.bytes[15], 0x0F);
  EXPECT_EQ(GuidToString(kSample), "{9D1E3F5A-7B9C-4DB4-B6F8-0A2B4C6D8E0F}");
  EXPECT_EQ(ParseGuid("9d1e3f5a-7b9c-4db4-b6f8-0a2b4c6d8e0f"), kSample);
  // Only the last digit differs, so the comparison has to reach byte 15.
  EXPECT_NE(MakeGuid("{9D1E3F5A-7B9C-4DB4-B6F8-0A2B4C6D8E0E}"), kSample);
}

TEST(GuidTest, RejectsMalformedText) {
  // The text without hyphens has 36 characters, so it passes the length check and fails at index
  // 8; the one in parentheses keeps its 38 and fails on length.
  for (const char* bad : {"", "{9D1E3F5A-7B9C-4DB4-B6F8-0A2B4C6D8E0F", "9D1E3F5A7B9C4DB4B6F80A2B4C6D8E0F0000",
                          "{9D1E3F5A-7B9C-4DB4-B6F8-0A2B4C6D8E0G}", "{9D1E3F5A+7B9C-4DB4-B6F8-0A2B4C6D8E0F}",
                          "(9D1E3F5A-7B9C-4DB4-B6F8-0A2B4C6D8E0F)"}) {
    EXPECT_FALSE(ParseGuid(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace platform
