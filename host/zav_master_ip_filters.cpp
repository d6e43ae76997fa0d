// CZAVMaster: the allowed and blocked IP ranges, their rows and their loader.
#include <cerrno>
#include <memory>

#include "common/auto_cs_lock.h"
#include "host/ip_address_parser.h"
#include "host/zav_master.h"

namespace {

// IPF_WhiteList ranges are allowed; every other type is blocked.
IPRangeList& ListForType(CZAVMaster* master, int32_t type) REQUIRES(master->IPFilterLock) {
  // One list holds several types, so each record keeps its own Type, which is needed to find its
  // row again. The caller must hold IPFilterLock for as long as it uses the list.
  return type == IPF_WhiteList ? master->IPWhiteList : master->IPBlackList;
}

}  // namespace

// Succeeds for bad input too: the caller recognises an address that cannot be normalised, such as
// "10.0.0", by the empty result.
HRESULT CZAVMaster::ValidateIPAddressFormat(const std::string& IPAddressInput,
                                            std::string* IPAddressClean) {
  *IPAddressClean = NormalizeIPv4Address(IPAddressInput);
  return S_OK;
}

HRESULT CZAVMaster::AddIPFilteredAddressRange(IPFilterType FilterType,
                                              const std::string& IPAddressStart,
                                              const std::string& IPAddressEnd) {
  // Waits before taking IPFilterLock, because LoadIPFilters needs that lock and could not finish
  // while it is held here.
  if (!AwaitLoaded(IPFiltersLoaded)) return E_NOT_READY;
  CAutoCsLock hold(&IPFilterLock);
  if (ListForType(this, FilterType).Find(IPAddressStart, IPAddressEnd) != nullptr) return S_OK;
  IPRangeFilter range;
  range.StartText = IPAddressStart;
  range.EndText = IPAddressEnd;
  range.StartValue = ParseIPv4RangeStart(IPAddressStart);
  range.EndValue = ParseIPv4RangeEnd(IPAddressEnd);
  range.Type = FilterType;
  platform::Status added = AddIPRangeRecord(range);
  return added.ok()
             ? S_OK
             : ReportFailedWrite("AddIPFilteredAddressRange - the range was not added", added);
}

HRESULT CZAVMaster::RemoveIPFilteredAddressRange(IPFilterType FilterType,
                                                 const std::string& IPAddressStart,
                                                 const std::string& IPAddressEnd) {
  if (!AwaitLoaded(IPFiltersLoaded)) return E_NOT_READY;
  CAutoCsLock hold(&IPFilterLock);
  const IPRangeFilter* found = ListForType(this, FilterType).Find(IPAddressStart, IPAddressEnd);
  // Removing a range that is not listed is a success and leaves the database alone.
  if (found == nullptr) return S_OK;
  IPRangeFilter range = *found;  // the list's record goes with its row
  // Deletes with the type of the record found, not with FilterType. A range added as type 3 and
  // removed as IPF_BlackList is found in the shared list, and its row is matched by Type = 3.
  platform::Status deleted = DeleteIPRangeRecord(range);
  return deleted.ok() ? S_OK
                      : ReportFailedWrite(
                            "RemoveIPFilteredAddressRange - the range was not removed", deleted);
}

HRESULT CZAVMaster::get_IPFilteredAddressRangeCount(IPFilterType FilterType, uint32_t* pVal) {
  // Any other type leaves *pVal as the caller set it and still returns S_OK.
  if (FilterType == IPF_WhiteList || FilterType == IPF_BlackList) {
    CAutoCsLock hold(&IPFilterLock);
    *pVal = static_cast<uint32_t>(ListForType(this, FilterType).Count());
  }
  return S_OK;
}

HRESULT CZAVMaster::GetIPFilteredAddressRangeAtIndex(uint32_t Index, IPFilterType FilterType,
                                                     std::string* IPAddressStart,
                                                     std::string* IPAddressEnd) {
  if (FilterType != IPF_WhiteList && FilterType != IPF_BlackList) return S_OK;
  CAutoCsLock hold(&IPFilterLock);
  // An index past the end leaves both texts unchanged; with S_OK in either case, that is how a
  // caller finds the end.
  if (const IPRangeFilter* range = ListForType(this, FilterType).At(Index)) {
    *IPAddressStart = range->StartText;
    *IPAddressEnd = range->EndText;
  }
  return S_OK;
}

platform::Status CZAVMaster::AddIPRangeRecord(const IPRangeFilter& range) {
  IPRangeList& list = ListForType(this, range.Type);
  // Listed inside the row's transaction, and unlisted again when the commit
  // fails: the range is listed exactly when its row is stored.
  bool listed = false;
  // The lambda's status decides whether the row stays, so the list is changed as its last step,
  // after the insert has worked.
  platform::Status added = SettingsDatabase.RunInTransaction([&] {
    platform::Status inserted = SettingsDatabase.Execute(
        "INSERT INTO iprangefilters (StartIPAddress, EndIPAddress, Type) VALUES (?, ?, ?);",
        {range.StartText, range.EndText, int64_t{range.Type}});
    if (!inserted.ok()) return inserted;
    listed = list.Add(range);
    // A failed Add becomes an error status so that no row is kept for a range that is not listed.
    return listed ? platform::Status::Ok()
                  : platform::Status::FromErrno("list range", range.StartText, ENOMEM);
  });
  // The range was listed last, so it is the last with its texts.
  if (!added.ok() && listed) list.Remove(range.StartText, range.EndText);
  return added;
}

platform::Status CZAVMaster::DeleteIPRangeRecord(const IPRangeFilter& range) {
  platform::Status deleted = SettingsDatabase.Execute(
      "DELETE FROM iprangefilters WHERE StartIPAddress = ? AND EndIPAddress = ? AND Type = ?;",
      {range.StartText, range.EndText, int64_t{range.Type}});
  // The row goes first: if the delete fails, the list still matches the table.
  if (!deleted.ok()) return deleted;
  ListForType(this, range.Type).Remove(range.StartText, range.EndText);
  return deleted;
}

// Holds the lock for the whole load, so readers see the lists before or after it, not half filled.
void CZAVMaster::LoadIPFilters() {
  CAutoCsLock hold(&IPFilterLock);
  platform::Result<std::unique_ptr<SqlQueryResult>> query =
      SettingsDatabase.Query("SELECT * FROM iprangefilters");
  // IPFiltersLoaded is not touched on this path.
  if (!query.ok()) return;
  std::unique_ptr<SqlQueryResult> rows = std::move(query).value();
  for (; rows->HasRow(); rows->Step()) {
    IPRangeFilter range;
    // Columns are read by position, so the table must keep the order start, end, type.
    range.StartText = rows->ColumnText(0);
    range.EndText = rows->ColumnText(1);
    // Covers NULL columns as well, which read as empty text.
    if (range.StartText.empty() || range.EndText.empty()) continue;
    range.Type = static_cast<int32_t>(rows->ColumnInt64(2));
    // The table stores only texts and type, so the values are parsed again, just as when a range
    // is added.
    range.StartValue = ParseIPv4RangeStart(range.StartText);
    range.EndValue = ParseIPv4RangeEnd(range.EndText);
    ListForType(this, range.Type).Add(range);  // a range that cannot be listed is skipped
  }
  // The loop also ends when a step fails, so the status separates a full read from a partial one.
  // It must be read before rows is moved away.
  IPFiltersLoaded = rows->step_status().ok();
  SettingsDatabase.FreeResult(std::move(rows));
}
