// The lengths of the master's lists as an administrator reads them, each
// under its list's lock: what tests compare.
#ifndef TESTING_MASTER_COUNTS_H_
#define TESTING_MASTER_COUNTS_H_

#include <cstdint>

#include "interfaces/zav_serve_lib.h"

template <class Master>  // any pointer to an IZAVMaster
uint32_t UserCount(const Master& master) {
  uint32_t count = 0;
  master->get_UserCount(&count);
  return count;
}

template <class Master>
uint32_t SyncGroupCount(const Master& master) {
  uint32_t count = 0;
  master->get_SyncGroupCount(&count);
  return count;
}

template <class Master>
uint32_t RangeCount(const Master& master, IPFilterType type) {
  uint32_t count = 0;
  master->get_IPFilteredAddressRangeCount(type, &count);
  return count;
}

#endif  // TESTING_MASTER_COUNTS_H_
