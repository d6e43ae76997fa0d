// Tests of the IP range list: which of equal ranges its searches meet, and its bounds.
#include "host/ip_range_list.h"

#include <gtest/gtest.h>

namespace {

IPRangeFilter Range(const std::string& start, uint64_t start_value, uint64_t end_value,
                    int32_t type) {
  return IPRangeFilter{start, "end", start_value, end_value, type};
}

// Two rows with the same texts load as two ranges: the latest listed is met
// and removed first, and the other stays.
TEST(IPRangeListTest, TheLatestOfEqualRangesIsFoundAndRemovedFirst) {
  IPRangeList list;
  ASSERT_TRUE(list.Add(Range("a", 1, 1, 1)));
  ASSERT_TRUE(list.Add(Range("b", 2, 2, 2)));
  ASSERT_TRUE(list.Add(Range("a", 3, 3, 3)));
  ASSERT_NE(list.Find("a", "end"), nullptr);
  EXPECT_EQ(list.Find("a", "end")->Type, 3);
  EXPECT_EQ(list.Find("a", "other"), nullptr);

  EXPECT_TRUE(list.Remove("a", "end"));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.At(0)->Type, 1);
  EXPECT_EQ(list.At(1)->Type, 2);
  EXPECT_TRUE(list.Remove("a", "end"));
  EXPECT_FALSE(list.Remove("a", "end"));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.At(0)->StartText, "b");
}

TEST(IPRangeListTest, AnIndexOutsideTheListFindsNothing) {
  IPRangeList list;
  EXPECT_EQ(list.At(0), nullptr);
  ASSERT_TRUE(list.Add(Range("a", 1, 1, 1)));
  EXPECT_NE(list.At(0), nullptr);
  for (int64_t index : {int64_t{-1}, int64_t{1}, int64_t{UINT32_MAX}}) {
    EXPECT_EQ(list.At(index), nullptr) << index;
  }
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.At(0), nullptr);
}

// Both ends of a range hold; one past either end does not.
TEST(IPRangeListTest, ARangeHoldsItsEnds) {
  IPRangeList list;
  EXPECT_FALSE(list.Holds(0));
  ASSERT_TRUE(list.Add(Range("a", 10, 20, 1)));
  ASSERT_TRUE(list.Add(Range("b", 40, 40, 1)));
  const struct {
    uint64_t address;
    bool held;
  } cases[] = {{9, false}, {10, true}, {20, true}, {21, false}, {39, false}, {40, true}, {41, false}};
  for (const auto& c : cases) EXPECT_EQ(list.Holds(c.address), c.held) << c.address;
}

}  // namespace
