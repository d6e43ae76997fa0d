// IZAVMaster operations that the work in progress fills in; E_NOTIMPL until then.
#include "host/zav_master.h"

// Answers each of these calls with the failure code E_NOTIMPL and does nothing else. The
// parameters are unnamed because none is read or written, so a getter leaves the caller's variable
// as it was, and callers must check the result before using it.
HRESULT CZAVMaster::get_Diagnostics(VARIANT_BOOL*) { return E_NOTIMPL; }
// The new value is dropped, as in the other setters here; a later read does not return it.
HRESULT CZAVMaster::put_Diagnostics(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CZAVMaster::CopyDiagnosticLogs(const std::string&) { return E_NOTIMPL; }
HRESULT CZAVMaster::SyncStartup() { return E_NOTIMPL; }
HRESULT CZAVMaster::GetProductInfo(ProductInfo, std::string*) { return E_NOTIMPL; }
HRESULT CZAVMaster::get_NewUserUpdateAvailable(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CZAVMaster::get_DefaultStorageFolder(std::string*) { return E_NOTIMPL; }
HRESULT CZAVMaster::put_DefaultStorageFolder(const std::string&) { return E_NOTIMPL; }
HRESULT CZAVMaster::get_HostId(std::string*) { return E_NOTIMPL; }
HRESULT CZAVMaster::get_HostUrl(std::string*) { return E_NOTIMPL; }
HRESULT CZAVMaster::put_HostUrl(const std::string&) { return E_NOTIMPL; }
HRESULT CZAVMaster::get_HostName(std::string*) { return E_NOTIMPL; }
HRESULT CZAVMaster::put_HostName(const std::string&) { return E_NOTIMPL; }
HRESULT CZAVMaster::FlushSettings() { return E_NOTIMPL; }
HRESULT CZAVMaster::get_Paused(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CZAVMaster::put_Paused(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CZAVMaster::get_Offline(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CZAVMaster::put_Offline(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CZAVMaster::ForceCancel() { return E_NOTIMPL; }
// Neither string is written, so the failure code must not be taken for "no new version".
HRESULT CZAVMaster::IsNewVersionAvailable(std::string*, std::string*) { return E_NOTIMPL; }
