// CEventNotification: one history event as the administration program reads it.
#ifndef HOST_EVENT_NOTIFICATION_H_
#define HOST_EVENT_NOTIFICATION_H_

#include <cstdint>
#include <string>

#include "host/history_log.h"
#include "interfaces/zav_serve_lib.h"
#include "platform/time.h"

// Created empty by the administration program and filled by the master's
// history operations; valid while its Id is not empty. No lock: one caller
// fills and reads it at a time.
class CEventNotification : public IEventNotification {
 public:
  HRESULT get_Id(std::string* pVal) override;
  HRESULT get_Date(DATE* pVal) override;
  HRESULT get_Type(EventNotificationType* pVal) override;
  HRESULT get_EventId(EventNotificationId* pVal) override;
  HRESULT get_Source(EventSourceType* pVal) override;
  HRESULT get_IsValid(VARIANT_BOOL* pVal) override;
  // Index 0 to 2; any other index leaves *Str untouched.
  HRESULT GetStringAtIndex(int32_t Index, std::string* Str) override;
  // Index 0 or 1; any other index leaves *Int untouched.
  HRESULT GetIntegerAtIndex(int32_t Index, int64_t* Int) override;

  // Marks the object invalid and keeps its other fields.
  void ClearId() { Id.clear(); }
  // Copies a stored event; the entry time becomes a local date in whole
  // seconds, marked invalid when it cannot be represented.
  void Fill(const HistoryEvent& event);

 private:
  std::string Id;
  platform::OleDate Date;
  EventNotificationType Type = ENT_None;
  EventNotificationId EventId = ENID_Startup;
  EventSourceType Source = EST_None;
  std::string Strings[3];
  int64_t Integers[2] = {0, 0};
};

#endif  // HOST_EVENT_NOTIFICATION_H_
