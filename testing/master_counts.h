// What tests compare of the master's state, each read under its lock: the
// lengths of its lists as an administrator reads them, and its host texts.
#ifndef TESTING_MASTER_COUNTS_H_
#define TESTING_MASTER_COUNTS_H_

#include <cstdint>
#include <string>

#include "common/auto_cs_lock.h"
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

struct HostTexts {
  std::string HostName;
  std::string HostId;
  std::string HostUrl;
  std::string DefaultStorageFolder;
};

template <class Master>  // any pointer to a CZAVMaster
HostTexts TextsOf(const Master& master) {
  CAutoCsLock hold(&master->SettingsLock);
  return {master->HostName, master->HostId, master->HostUrl, master->DefaultStorageFolder};
}

#endif  // TESTING_MASTER_COUNTS_H_
