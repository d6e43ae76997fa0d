// The master's IP ranges: adding, removing, reading back and loading.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/auto_cs_lock.h"
#include "host/ip_address_parser.h"
#include "host/ip_range_filter.h"
#include "testing/shared_master.h"

namespace {

using Range = std::pair<std::string, std::string>;

// Checks that the master's two range lists and the rows in its settings database stay in step.
// Tests change ranges through the master, then compare what Count and Ranges read from the lists
// with what Rows reads from the table. Restart supplies a second master whose lists come from the
// stored rows, which shows what survives. Preset values such as 12345 and "unset" reveal calls
// that leave their outputs alone.
class IpFilterTest : public SharedMasterTest {
 protected:
  uint32_t Count(CZAVMaster* master, IPFilterType type) {
    uint32_t count = 12345;
    master->get_IPFilteredAddressRangeCount(type, &count);
    return count;
  }
  std::vector<Range> Ranges(CZAVMaster* master, IPFilterType type) {
    std::vector<Range> ranges;
    for (uint32_t i = 0;; ++i) {
      Range range{"unset", "unset"};
      master->GetIPFilteredAddressRangeAtIndex(i, type, &range.first, &range.second);
      // Past the last range the call still returns S_OK but writes nothing, so the preset text
      // marks the end.
      if (range.first == "unset") return ranges;
      ranges.push_back(range);
    }
  }
  // "start|end|type" of every row in row order.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    // A failed query becomes a null pointer and gives an empty list of rows.
    std::unique_ptr<SqlQueryResult> query =
        master_->SettingsDatabase.Query("SELECT * FROM iprangefilters;").value_or(nullptr);
    for (; query && query->HasRow(); query->Step()) {
      rows.push_back(query->ColumnText(0) + "|" + query->ColumnText(1) + "|" +
                     std::to_string(query->ColumnInt64(2)));
    }
    master_->SettingsDatabase.FreeResult(std::move(query));
    return rows;
  }
};

TEST_F(IpFilterTest, TheSameTextsAreAddedOncePerList) {
  master_->AddIPFilteredAddressRange(IPF_BlackList, "10.0.0.1", "10.0.0.9");
  master_->AddIPFilteredAddressRange(IPF_BlackList, "10.0.0.1", "10.0.0.9");
  master_->AddIPFilteredAddressRange(IPF_WhiteList, "10.0.0.1", "10.0.0.9");
  // A trailing blank makes other texts with the same values.
  master_->AddIPFilteredAddressRange(IPF_BlackList, "10.0.0.1 ", "10.0.0.9");
  // Four calls, three ranges: the second repeats the first and is ignored, while the white list
  // does not see the black list's entry.
  EXPECT_EQ(Count(master_, IPF_BlackList), 2u);
  EXPECT_EQ(Count(master_, IPF_WhiteList), 1u);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"10.0.0.1|10.0.0.9|2", "10.0.0.1|10.0.0.9|1",
                                              "10.0.0.1 |10.0.0.9|2"}));
  // The lists are read directly here, so the lock is needed; it is taken after the Count calls,
  // which lock for themselves.
  CAutoCsLock hold(&master_->IPFilterLock);
  const IPRangeFilter* first = master_->IPBlackList.At(0);
  const IPRangeFilter* second = master_->IPBlackList.At(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->StartValue, second->StartValue);
  EXPECT_EQ(first->EndValue, ParseIPv4RangeEnd("10.0.0.9"));
}

TEST_F(IpFilterTest, EveryTypeButTheWhiteListIsBlockedAndRemovedWithItsOwnRow) {
  master_->AddIPFilteredAddressRange(IPF_Undefined, "1.*.*.*", "1.*.*.*");
  master_->AddIPFilteredAddressRange(static_cast<IPFilterType>(3), "2.0.0.0", "2.0.0.9");
  EXPECT_EQ(Count(master_, IPF_BlackList), 2u);
  // Such ranges are stored in the black list but cannot be counted under their own type, so the
  // preset 12345 remains.
  EXPECT_EQ(Count(master_, IPF_Undefined), 12345u);
  EXPECT_EQ(Count(master_, static_cast<IPFilterType>(3)), 12345u);
  EXPECT_TRUE(Ranges(master_, IPF_Undefined).empty());

  // The range is not in the white list, so nothing is removed.
  master_->RemoveIPFilteredAddressRange(IPF_WhiteList, "1.*.*.*", "1.*.*.*");
  EXPECT_EQ(Count(master_, IPF_BlackList), 2u);
  // Found by its texts in the black list and deleted by the type it was added with; only the row
  // of type 3 is left.
  master_->RemoveIPFilteredAddressRange(IPF_BlackList, "1.*.*.*", "1.*.*.*");
  EXPECT_EQ(Ranges(master_, IPF_BlackList), (std::vector<Range>{{"2.0.0.0", "2.0.0.9"}}));
  EXPECT_EQ(Rows(), std::vector<std::string>{"2.0.0.0|2.0.0.9|3"});
}

TEST_F(IpFilterTest, TextsComeBackAsAddedAfterARestart) {
  // Texts that must come back byte for byte: blanks and leading zeros, quotes, non-ASCII bytes and
  // SQL. The length 6 keeps the zero byte inside "nul\0in", which would otherwise end the string
  // after three characters.
  const Range ranges[] = {
      {" 010.0.*.007", "10.0.*.7"},
      {"it's \"odd\"", std::string("nul\0in", 6)},
      {"\xE6\x97\xA5.1.1.1", "'); DROP TABLE iprangefilters; --"},
  };
  for (const Range& range : ranges) {
    master_->AddIPFilteredAddressRange(IPF_WhiteList, range.first, range.second);
  }
  EXPECT_EQ(Ranges(master_, IPF_WhiteList), std::vector<Range>(std::begin(ranges), std::end(ranges)));
  platform::ComPtr<CZAVMaster> restarted = Restart();
  EXPECT_EQ(Ranges(restarted.get(), IPF_WhiteList),
            std::vector<Range>(std::begin(ranges), std::end(ranges)));
  {
    // The values are not stored, so the restarted master must have parsed them from the texts
    // again.
    CAutoCsLock hold(&restarted->IPFilterLock);
    const IPRangeFilter* range = restarted->IPWhiteList.At(0);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->StartValue, ParseIPv4RangeStart(" 010.0.*.007"));
    EXPECT_EQ(range->EndValue, ParseIPv4RangeEnd("10.0.*.7"));
  }

  std::string start = "unset", end = "unset";
  // Three ranges are listed, so 3 is the first index past the end. Index 0 exists, but not for
  // IPF_Undefined.
  master_->GetIPFilteredAddressRangeAtIndex(3, IPF_WhiteList, &start, &end);
  master_->GetIPFilteredAddressRangeAtIndex(UINT32_MAX, IPF_WhiteList, &start, &end);
  master_->GetIPFilteredAddressRangeAtIndex(0, IPF_Undefined, &start, &end);
  EXPECT_EQ(start, "unset");
  EXPECT_EQ(end, "unset");
}

TEST_F(IpFilterTest, LoadingSkipsRowsWithAnEmptyTextAndReadsToTheEnd) {
  for (const char* row : {"('1.0.0.0', '1.0.0.9', 1)", "('2.0.0.0', '', 2)", "(NULL, '3', 2)",
                          "('4.0.0.0', '4.0.0.9', 0)", "('5.0.0.0', '5.0.0.9', 3)",
                          "('6.0.0.0', '6.0.0.9', 1)"}) {
    // Written straight to the table, past the master's checks and lists, so only a restarted
    // master picks these rows up.
    ASSERT_TRUE(master_->SettingsDatabase
                    .Execute(std::string("INSERT INTO iprangefilters VALUES ") + row + ";")
                    .ok());
  }
  platform::ComPtr<CZAVMaster> restarted = Restart();
  // Rows two and three lack a text and are skipped without ending the load; types 0 and 3 land in
  // the black list.
  EXPECT_EQ(Ranges(restarted.get(), IPF_WhiteList),
            (std::vector<Range>{{"1.0.0.0", "1.0.0.9"}, {"6.0.0.0", "6.0.0.9"}}));
  EXPECT_EQ(Ranges(restarted.get(), IPF_BlackList),
            (std::vector<Range>{{"4.0.0.0", "4.0.0.9"}, {"5.0.0.0", "5.0.0.9"}}));
}

TEST_F(IpFilterTest, ValidationNormalisesAddresses) {
  std::string clean = "unset";
  // The leading blank and the zeros of 007 go, while the wildcard stays.
  master_->ValidateIPAddressFormat(" 10.0.*.007", &clean);
  EXPECT_EQ(clean, "10.0.*.7");
  // Three parts are no address, and the earlier result is overwritten with an empty text.
  master_->ValidateIPAddressFormat("10.0.0", &clean);
  EXPECT_EQ(clean, "");
}

}  // namespace
