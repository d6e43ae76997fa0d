// CZAVMaster: construction and destruction.
#include "host/zav_master.h"

#include "common/file_log.h"

CZAVMaster::CZAVMaster() : HistoryLog(&EventMask) {}

// What is listed after the worker's exit work emptied the lists, the lists
// let go of as they are destroyed.
CZAVMaster::~CZAVMaster() = default;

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
