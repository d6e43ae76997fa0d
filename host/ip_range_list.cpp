// IPRangeList: listing, unlisting and the walks from the last range.
#include "host/ip_range_list.h"

#include <new>

bool IPRangeList::Add(const IPRangeFilter& range) {
  try {
    // An append that throws leaves the vector as it was, so a false result means an unchanged
    // list.
    ranges_.push_back(range);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool IPRangeList::Remove(const std::string& start, const std::string& end) {
  int64_t index = LastIndexOf(start, end);
  if (index < 0) return false;
  // Later ranges move down one place and keep their order; pointers from At or Find must not be
  // used afterwards.
  ranges_.erase(ranges_.begin() + index);
  return true;
}

const IPRangeFilter* IPRangeList::At(int64_t index) const {
  // Find relies on this check to turn the -1 of LastIndexOf into null.
  if (index < 0 || index >= static_cast<int64_t>(ranges_.size())) return nullptr;
  return &ranges_[static_cast<size_t>(index)];
}

const IPRangeFilter* IPRangeList::Find(const std::string& start, const std::string& end) const {
  return At(LastIndexOf(start, end));
}

bool IPRangeList::Holds(uint64_t address) const {
  for (auto range = ranges_.rbegin(); range != ranges_.rend(); ++range) {
    // Both ends count; a range whose start exceeds its end holds no address.
    if (range->StartValue <= address && address <= range->EndValue) return true;
  }
  return false;
}

int64_t IPRangeList::LastIndexOf(const std::string& start, const std::string& end) const {
  // The signed index lets an empty list start at -1 and skip the loop.
  for (int64_t i = static_cast<int64_t>(ranges_.size()) - 1; i >= 0; --i) {
    const IPRangeFilter& range = ranges_[static_cast<size_t>(i)];
    if (range.StartText == start && range.EndText == end) return i;
  }
  return -1;
}
