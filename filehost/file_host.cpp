// CFileHost: Offline, IsIPAddressBlocked and GetStats.
#include "filehost/file_host.h"

#include "common/auto_cs_lock.h"
#include "common/base_log.h"
#include "common/file_log.h"
#include "filehost/answer_text.h"
#include "filehost/file_host_request.h"
#include "host/ip_address_parser.h"
#include "host/stored_date.h"

HRESULT CFileHost::get_Offline(VARIANT_BOOL* pVal) {
  bool offline = master_->CancelRequested;
  LogPrintf(LOG_INFO, "CFileHost::get_Offline - offline=%d", offline ? 1 : 0);
  *pVal = offline ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CFileHost::IsIPAddressBlocked(const std::string& SourceIPAddress,
                                      VARIANT_BOOL* IsBlocked) {
  bool blocked = false;
  // Before the host is up no range is loaded: nothing is blocked.
  CAutoCsLock hold(&master_->IPFilterLock);
  if (master_->IPWhiteList.Count() != 0 || master_->IPBlackList.Count() != 0) {
    uint64_t address = ParseIPv4Address(SourceIPAddress);
    if (master_->IPWhiteList.Count() != 0) {
      blocked = !master_->IPWhiteList.Holds(address);
    } else {
      blocked = master_->IPBlackList.Holds(address);
    }
  }
  LogPrintf(LOG_INFO, "CFileHost::IsIPAddressBlocked - bBlocked=%d, SourceIPAddress=%s",
            blocked ? 1 : 0, SourceIPAddress.c_str());
  if (blocked) {
    master_->HistoryLog.AddEvent(ENID_IPAddressBlocked, ENT_Information, EST_System, 0, 0,
                                 SourceIPAddress);
  }
  *IsBlocked = blocked ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CFileHost::GetStats(const std::string& UserId, int32_t PayloadVersion,
                            std::span<const uint8_t> Payload, ByteArray* Response) {
  FileHostRequest request(master_, "GetStats", UserId, PayloadVersion, Payload);
  int64_t available = 0, used = 0, bandwidth_limit = 0, bandwidth_used = 0, cycle = 0;
  int64_t last_write = 0;
  if (request.Begin(PauseTest::kPaused)) {
    CUser* user = request.user();
    // Unsigned counters travel as signed decimals.
    available = static_cast<int64_t>(user->StorageAvailable.load());
    used = static_cast<int64_t>(user->StorageUsed.load());
    bandwidth_limit = static_cast<int64_t>(user->BandwidthLimit.load());
    bandwidth_used = static_cast<int64_t>(user->BandwidthUsed.load());
    cycle = user->BandwidthCycle;
    CAutoCsLock fields(&user->Lock);
    // The date's fields as they stand; 0 when no FILETIME can hold them and
    // for a user that never wrote: its initial date 0.0 comes back as 0.0 or
    // as 1601-01-01 after a restart, whether or not its statistics were saved.
    platform::OleDate date = user->LastWriteAccess;
    last_write = date.value == 0.0 ? 0 : StoredTimeFromDate(date);
  }
  std::string answer = AnswerText(request.status())
                           .AddNumber("tb", available)
                           .AddNumber("ub", used)
                           .AddNumber("bwl", bandwidth_limit)
                           .AddNumber("ubw", bandwidth_used)
                           .AddNumber("bwlr", cycle)
                           .AddNumber("lwd", last_write)
                           .AddText("deviceid", request.device_id())
                           .Finish();
  request.Finish(answer, Response);
  return S_OK;
}
