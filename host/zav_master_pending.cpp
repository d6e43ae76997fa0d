// IZAVMaster operations that the work in progress fills in; E_NOTIMPL until then.
#include "host/zav_master.h"

HRESULT CZAVMaster::get_Diagnostics(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CZAVMaster::put_Diagnostics(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CZAVMaster::CopyDiagnosticLogs(const std::string&) { return E_NOTIMPL; }
HRESULT CZAVMaster::SyncStartup() { return E_NOTIMPL; }
HRESULT CZAVMaster::GetProductInfo(ProductInfo, std::string*) { return E_NOTIMPL; }
HRESULT CZAVMaster::ValidateIPAddressFormat(const std::string&, std::string*) { return E_NOTIMPL; }
HRESULT CZAVMaster::AddIPFilteredAddressRange(IPFilterType, const std::string&, const std::string&) { return E_NOTIMPL; }
HRESULT CZAVMaster::RemoveIPFilteredAddressRange(IPFilterType, const std::string&, const std::string&) { return E_NOTIMPL; }
HRESULT CZAVMaster::get_IPFilteredAddressRangeCount(IPFilterType, uint32_t*) { return E_NOTIMPL; }
HRESULT CZAVMaster::GetIPFilteredAddressRangeAtIndex(uint32_t, IPFilterType, std::string*, std::string*) { return E_NOTIMPL; }
HRESULT CZAVMaster::get_UserCount(uint32_t*) { return E_NOTIMPL; }
HRESULT CZAVMaster::GetUserAtIndex(uint32_t, platform::ComPtr<IUser>*) { return E_NOTIMPL; }
HRESULT CZAVMaster::GetUserWithId(const std::string&, platform::ComPtr<IUser>*) { return E_NOTIMPL; }
HRESULT CZAVMaster::AddUser(IUser*) { return E_NOTIMPL; }
HRESULT CZAVMaster::DeleteUser(IUser*) { return E_NOTIMPL; }
HRESULT CZAVMaster::get_NewUserUpdateAvailable(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CZAVMaster::get_DefaultStorageFolder(std::string*) { return E_NOTIMPL; }
HRESULT CZAVMaster::put_DefaultStorageFolder(const std::string&) { return E_NOTIMPL; }
HRESULT CZAVMaster::GetStorageFolderWithLeastFreeSpace(uint64_t*, uint64_t*, std::string*) { return E_NOTIMPL; }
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
HRESULT CZAVMaster::IsNewVersionAvailable(std::string*, std::string*) { return E_NOTIMPL; }
HRESULT CZAVMaster::get_SyncGroupCount(uint32_t*) { return E_NOTIMPL; }
HRESULT CZAVMaster::GetSyncGroupWithId(const std::string&, platform::ComPtr<ISyncGroup>*) { return E_NOTIMPL; }
HRESULT CZAVMaster::GetSyncGroupAtIndex(uint32_t, platform::ComPtr<ISyncGroup>*) { return E_NOTIMPL; }
HRESULT CZAVMaster::AddSyncGroup(ISyncGroup*) { return E_NOTIMPL; }
HRESULT CZAVMaster::DeleteSyncGroup(ISyncGroup*) { return E_NOTIMPL; }
