// The Device object's getters.
#include "import/device.h"

HRESULT CDevice::get_FriendlyName(std::string* pVal) {
  if (device_) *pVal = device_->FriendlyName;
  return S_OK;
}

HRESULT CDevice::get_Id(std::string* pVal) {
  if (device_) *pVal = device_->Id;
  return S_OK;
}

HRESULT CDevice::get_TotalBytes(uint64_t* pVal) {
  uint64_t total = 0;
  // Read into a local, so *pVal changes only on success; the result is S_OK even when the sizes
  // could not be had.
  if (device_ && device_->GetSpace(&total, nullptr, false)) *pVal = total;
  return S_OK;
}

HRESULT CDevice::get_UsedBytes(uint64_t* pVal) {
  uint64_t used = 0;
  // Served from the same cache as the total, so either getter's refresh renews both.
  if (device_ && device_->GetSpace(nullptr, &used, false)) *pVal = used;
  return S_OK;
}
