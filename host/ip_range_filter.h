// IPRangeFilter: one allowed or blocked range of IPv4 addresses.
#ifndef HOST_IP_RANGE_FILTER_H_
#define HOST_IP_RANGE_FILTER_H_

#include <cstdint>
#include <string>

// Fixed once made; an IPRangeList holds it by value.
struct IPRangeFilter {
  std::string StartText;  // as the administration program gave it
  std::string EndText;
  uint64_t StartValue = 0;  // ParseIPv4RangeStart of StartText
  uint64_t EndValue = 0;    // ParseIPv4RangeEnd of EndText
  int32_t Type = 0;         // an IPFilterType, or any other value
};

#endif  // HOST_IP_RANGE_FILTER_H_
