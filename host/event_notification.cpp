// CEventNotification: the event object's getters and its filling from a stored event.
#include "host/event_notification.h"

#include <new>

#include "host/stored_date.h"

namespace {

// A copy for the caller; E_OUTOFMEMORY when it cannot be made.
HRESULT CopyText(const std::string& text, std::string* copy) {
  try {
    *copy = text;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace

HRESULT CEventNotification::get_Id(std::string* pVal) { return CopyText(Id, pVal); }

HRESULT CEventNotification::get_Date(DATE* pVal) {
  *pVal = Date.value;
  return S_OK;
}

HRESULT CEventNotification::get_Type(EventNotificationType* pVal) {
  *pVal = Type;
  return S_OK;
}

HRESULT CEventNotification::get_EventId(EventNotificationId* pVal) {
  *pVal = EventId;
  return S_OK;
}

HRESULT CEventNotification::get_Source(EventSourceType* pVal) {
  *pVal = Source;
  return S_OK;
}

HRESULT CEventNotification::get_IsValid(VARIANT_BOOL* pVal) {
  *pVal = ToVariantBool(!Id.empty());
  return S_OK;
}

HRESULT CEventNotification::GetStringAtIndex(int32_t Index, std::string* Str) {
  if (Index < 0 || Index > 2) return S_OK;
  return CopyText(Strings[Index], Str);
}

HRESULT CEventNotification::GetIntegerAtIndex(int32_t Index, int64_t* Int) {
  if (Index < 0 || Index > 1) return S_OK;
  *Int = Integers[Index];
  return S_OK;
}

void CEventNotification::Fill(const HistoryEvent& event) {
  Id = event.Guid;
  // A stored count past what a date can hold is an invalid date.
  Date = LocalDateFromStoredUtc(static_cast<int64_t>(event.EntryTime));
  // Narrowed to 32 bits, as the interface carries them.
  Type = static_cast<EventNotificationType>(static_cast<int32_t>(event.Type));
  EventId = static_cast<EventNotificationId>(static_cast<int32_t>(event.EventId));
  Source = static_cast<EventSourceType>(static_cast<int32_t>(event.Source));
  Strings[0] = event.StrFlag1;
  Strings[1] = event.StrFlag2;
  Strings[2] = event.StrFlag3;
  Integers[0] = event.IntFlag1;
  Integers[1] = event.IntFlag2;
}
