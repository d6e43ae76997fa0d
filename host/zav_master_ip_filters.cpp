// CZAVMaster: the allowed and blocked IP ranges, their rows and their loader.
#include <cerrno>
#include <memory>

#include "common/auto_cs_lock.h"
#include "host/ip_address_parser.h"
#include "host/ip_range_filter.h"
#include "host/zav_master.h"

namespace {

// IPF_WhiteList ranges are allowed; every other type is blocked.
CLockedPtrList* ListForType(CZAVMaster* master, int32_t type) REQUIRES(master->IPFilterLock) {
  return type == IPF_WhiteList ? &master->IPWhiteList : &master->IPBlackList;
}

// The listed range with these texts, searched from the last; null for none.
IPRangeFilter* FindRange(CLockedPtrList* list, const std::string& start, const std::string& end) {
  for (int32_t i = list->GetCount() - 1; i >= 0; --i) {
    void* item = nullptr;
    if (!list->GetAt(i, &item)) continue;
    IPRangeFilter* range = static_cast<IPRangeFilter*>(item);
    if (range->StartText == start && range->EndText == end) return range;
  }
  return nullptr;
}

}  // namespace

HRESULT CZAVMaster::ValidateIPAddressFormat(const std::string& IPAddressInput,
                                            std::string* IPAddressClean) {
  *IPAddressClean = NormalizeIPv4Address(IPAddressInput);
  return S_OK;
}

HRESULT CZAVMaster::AddIPFilteredAddressRange(IPFilterType FilterType,
                                              const std::string& IPAddressStart,
                                              const std::string& IPAddressEnd) {
  if (!AwaitLoaded(IPFiltersLoaded)) return E_NOT_READY;
  CAutoCsLock hold(&IPFilterLock);
  if (FindRange(ListForType(this, FilterType), IPAddressStart, IPAddressEnd) != nullptr) {
    return S_OK;
  }
  auto range = std::make_unique<IPRangeFilter>();
  range->StartText = IPAddressStart;
  range->EndText = IPAddressEnd;
  range->StartValue = ParseIPv4RangeStart(IPAddressStart);
  range->EndValue = ParseIPv4RangeEnd(IPAddressEnd);
  range->Type = FilterType;
  platform::Status added = AddIPRangeRecord(range.get());
  if (!added.ok()) {
    return ReportFailedWrite("AddIPFilteredAddressRange - the range was not added", added);
  }
  range.release();  // the list's now
  return S_OK;
}

HRESULT CZAVMaster::RemoveIPFilteredAddressRange(IPFilterType FilterType,
                                                 const std::string& IPAddressStart,
                                                 const std::string& IPAddressEnd) {
  if (!AwaitLoaded(IPFiltersLoaded)) return E_NOT_READY;
  CAutoCsLock hold(&IPFilterLock);
  IPRangeFilter* range = FindRange(ListForType(this, FilterType), IPAddressStart, IPAddressEnd);
  if (range == nullptr) return S_OK;
  platform::Status deleted = DeleteIPRangeRecord(range);
  return deleted.ok() ? S_OK
                      : ReportFailedWrite(
                            "RemoveIPFilteredAddressRange - the range was not removed", deleted);
}

HRESULT CZAVMaster::get_IPFilteredAddressRangeCount(IPFilterType FilterType, uint32_t* pVal) {
  if (FilterType == IPF_WhiteList || FilterType == IPF_BlackList) {
    CAutoCsLock hold(&IPFilterLock);
    *pVal = static_cast<uint32_t>(ListForType(this, FilterType)->GetCount());
  }
  return S_OK;
}

HRESULT CZAVMaster::GetIPFilteredAddressRangeAtIndex(uint32_t Index, IPFilterType FilterType,
                                                     std::string* IPAddressStart,
                                                     std::string* IPAddressEnd) {
  if (FilterType != IPF_WhiteList && FilterType != IPF_BlackList) return S_OK;
  CAutoCsLock hold(&IPFilterLock);
  void* item = nullptr;
  if (Index <= INT32_MAX &&
      ListForType(this, FilterType)->GetAt(static_cast<int32_t>(Index), &item)) {
    const IPRangeFilter* range = static_cast<const IPRangeFilter*>(item);
    *IPAddressStart = range->StartText;
    *IPAddressEnd = range->EndText;
  }
  return S_OK;
}

platform::Status CZAVMaster::AddIPRangeRecord(IPRangeFilter* range) {
  CAutoCsLock hold(&IPFilterLock);
  CLockedPtrList* list = ListForType(this, range->Type);
  // Listed inside the row's transaction, and unlisted again when the commit
  // fails: the range is listed exactly when its row is stored.
  bool listed = false;
  platform::Status added = SettingsDatabase.RunInTransaction([&] {
    platform::Status inserted = SettingsDatabase.Execute(
        "INSERT INTO iprangefilters (StartIPAddress, EndIPAddress, Type) VALUES (?, ?, ?);",
        {range->StartText, range->EndText, int64_t{range->Type}});
    if (!inserted.ok()) return inserted;
    listed = list->Add(range);
    return listed ? platform::Status::Ok()
                  : platform::Status::FromErrno("list range", range->StartText, ENOMEM);
  });
  if (!added.ok() && listed) list->Remove(range);
  return added;
}

platform::Status CZAVMaster::DeleteIPRangeRecord(IPRangeFilter* range) {
  CAutoCsLock hold(&IPFilterLock);
  platform::Status deleted = SettingsDatabase.Execute(
      "DELETE FROM iprangefilters WHERE StartIPAddress = ? AND EndIPAddress = ? AND Type = ?;",
      {range->StartText, range->EndText, int64_t{range->Type}});
  if (!deleted.ok()) return deleted;
  ListForType(this, range->Type)->Remove(range);
  delete range;
  return deleted;
}

void CZAVMaster::LoadIPFilters() {
  CAutoCsLock hold(&IPFilterLock);
  platform::Result<std::unique_ptr<SqlQueryResult>> query =
      SettingsDatabase.Query("SELECT * FROM iprangefilters");
  if (!query.ok()) return;
  std::unique_ptr<SqlQueryResult> rows = std::move(query).value();
  for (; rows->HasRow(); rows->Step()) {
    auto range = std::make_unique<IPRangeFilter>();
    range->StartText = rows->ColumnText(0);
    range->EndText = rows->ColumnText(1);
    if (range->StartText.empty() || range->EndText.empty()) continue;
    range->Type = static_cast<int32_t>(rows->ColumnInt64(2));
    range->StartValue = ParseIPv4RangeStart(range->StartText);
    range->EndValue = ParseIPv4RangeEnd(range->EndText);
    if (ListForType(this, range->Type)->Add(range.get())) range.release();
  }
  IPFiltersLoaded = rows->step_status().ok();
  SettingsDatabase.FreeResult(std::move(rows));
}
