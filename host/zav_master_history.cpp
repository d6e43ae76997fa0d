// CZAVMaster: history access, new-event flag and the event mask.
#include "host/event_notification.h"
#include "host/zav_master.h"
#include "platform/object_model/call_context.h"

namespace {

// Gives callers access to the master's history log and to a 64-bit mask of enabled event types.
// The history methods are thin: HistoryLog does the work, and a search runs open, next, close on
// one handle. Since "nothing found" still returns S_OK, callers spot it by the empty id in their
// event object. MaskBit keeps the shift below 64, where a wider one would be undefined, so ids 5
// and 69 share a bit.
uint64_t MaskBit(EventNotificationId id) {
  return uint64_t{1} << (static_cast<uint32_t>(id) & 63);
}

}  // namespace

HRESULT CZAVMaster::OpenHistoryEventSearch(int64_t* Handle) {
  // Kept for the caller, whose searches go when it leaves (CallerLeft); 0
  // past the caller's bound, as for a history that cannot be read.
  *Handle = static_cast<int64_t>(HistoryLog.OpenSearch(platform::CurrentCaller(), MaxHistorySearchesPerCaller));
  return S_OK;
}

HRESULT CZAVMaster::GetNextHistoryEvent(int64_t Handle, IEventNotification* Event) {
  CEventNotification* notification = platform::ObjectCast<CEventNotification>(Event);
  // Returns before the log is read, so an object of another class does not use up an event.
  if (notification == nullptr) return S_OK;
  // Cleared first: at the end of the search only the id is empty, and the other fields keep the
  // previous event.
  notification->ClearId();
  HistoryEvent event;
  if (HistoryLog.ReadNextEvent(static_cast<uint64_t>(Handle), &event)) notification->Fill(event);
  return S_OK;
}

HRESULT CZAVMaster::CloseHistoryEventSearch(int64_t Handle) {
  HistoryLog.CloseSearch(static_cast<uint64_t>(Handle));
  return S_OK;
}

void CZAVMaster::CallerLeft(const std::string& caller) { HistoryLog.CloseSearchesOf(caller); }

HRESULT CZAVMaster::ClearAllHistoryEvents() {
  platform::Status cleared = HistoryLog.ClearAll();
  return cleared.ok() ? S_OK
                      : ReportFailedWrite("ClearAllHistoryEvents - no event was deleted", cleared);
}

HRESULT CZAVMaster::ClearHistoryEventId(const std::string& EventId) {
  // Only a failed status is reported; the bool is ignored, so an unknown id also gives S_OK.
  platform::Result<bool> deleted = HistoryLog.DeleteEvent(EventId);
  return deleted.ok() ? S_OK
                      : ReportFailedWrite("ClearHistoryEventId - the event was not deleted",
                                          deleted.status());
}

HRESULT CZAVMaster::get_NewHistoryEventAvailable(VARIANT_BOOL* pVal) {
  *pVal = ToVariantBool(HistoryLog.TakeNewEventFlag());
  // Reading takes the flag, so a second read gives VARIANT_FALSE until another event is recorded.
  return S_OK;
}

HRESULT CZAVMaster::GetHistoryEventFromId(const std::string& Id, IEventNotification* Event) {
  CEventNotification* notification = platform::ObjectCast<CEventNotification>(Event);
  if (notification == nullptr) return S_OK;
  notification->ClearId();
  HistoryEvent event;
  if (HistoryLog.GetEvent(Id, &event)) notification->Fill(event);
  return S_OK;
}

HRESULT CZAVMaster::get_EventNotificationEnabled(EventNotificationId EventType,
                                                 VARIANT_BOOL* pVal) {
  *pVal = ToVariantBool((EventMask.load(std::memory_order_relaxed) & MaskBit(EventType)) != 0);
  return S_OK;
}

// One atomic read-modify-write each, so concurrent changes of different bits
// all take effect.
HRESULT CZAVMaster::put_EventNotificationEnabled(EventNotificationId EventType,
                                                 VARIANT_BOOL newVal) {
  // Any value but VARIANT_TRUE, such as 1, clears the bit.
  if (IsVariantTrue(newVal)) {
    EventMask.fetch_or(MaskBit(EventType), std::memory_order_relaxed);
  } else {
    EventMask.fetch_and(~MaskBit(EventType), std::memory_order_relaxed);
  }
  return S_OK;
}
