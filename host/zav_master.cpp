// CZAVMaster: construction and destruction.
#include "host/zav_master.h"

#include "common/file_log.h"
#include "host/ip_range_filter.h"

namespace {

void ReleaseListedSyncGroup(void* item) { static_cast<ISyncGroup*>(item)->Release(); }
void FreeListedRange(void* item) { delete static_cast<IPRangeFilter*>(item); }

}  // namespace

CZAVMaster::CZAVMaster() : HistoryLog(&EventMask) {}

CZAVMaster::~CZAVMaster() {
  // The worker's exit work has normally emptied these; anything added after
  // it would otherwise never be released.
  ReleaseListItems(&SyncGroups, ReleaseListedSyncGroup);
  ReleaseListItems(&IPWhiteList, FreeListedRange);
  ReleaseListItems(&IPBlackList, FreeListedRange);
}

void ReleaseListItems(CLockedPtrList* list, void (*release)(void* item)) {
  void* item = nullptr;
  while (list->GetAt(0, &item)) {
    list->RemoveAt(0);
    release(item);
  }
}

void CZAVMaster::SetHostKey(std::string key) {
  HostIdAnsi = std::move(key);
  host_key_set_.store(true, std::memory_order_release);
}

std::string CZAVMaster::HostKey() const {
  return host_key_set_.load(std::memory_order_acquire) ? HostIdAnsi : std::string();
}

HRESULT ReportFailedWrite(const char* what, const platform::Status& cause) {
  ReportProblem("%s: %s", what, cause.ToString().c_str());
  if (cause.IsNoSpace()) return E_DISK_FULL;
  return cause.IsOutOfMemory() ? E_OUTOFMEMORY : E_FAIL;
}
