// IPRangeList: the allowed or the blocked IP ranges, in the order they were listed.
#ifndef HOST_IP_RANGE_LIST_H_
#define HOST_IP_RANGE_LIST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host/ip_range_filter.h"

// Holds its ranges by value and has no lock of its own: its owner's lock
// guards it. Searches walk from the last range to the first, so among ranges
// with the same texts the latest listed is found and removed first.
class IPRangeList {
 public:
  IPRangeList() = default;
  IPRangeList(const IPRangeList&) = delete;
  IPRangeList& operator=(const IPRangeList&) = delete;

  // Lists `range` last; false (nothing listed) when no room can be allocated.
  bool Add(const IPRangeFilter& range);
  // Unlists the last range with these texts; false when none is listed.
  bool Remove(const std::string& start, const std::string& end);
  void Clear() { ranges_.clear(); }

  int32_t Count() const { return static_cast<int32_t>(ranges_.size()); }
  // The range at `index`, first listed first; null outside the list. Valid
  // until the list next changes.
  const IPRangeFilter* At(int64_t index) const;
  // The last range with these texts; null for none. Valid likewise.
  const IPRangeFilter* Find(const std::string& start, const std::string& end) const;
  // Whether a range holds `address`.
  bool Holds(uint64_t address) const;

 private:
  // The index of the last range with these texts; -1 for none.
  int64_t LastIndexOf(const std::string& start, const std::string& end) const;

  std::vector<IPRangeFilter> ranges_;
};

#endif  // HOST_IP_RANGE_LIST_H_
