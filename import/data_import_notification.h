// CDataImportNotification: one entry of an import's notification queue.
#ifndef IMPORT_DATA_IMPORT_NOTIFICATION_H_
#define IMPORT_DATA_IMPORT_NOTIFICATION_H_

#include <cstdint>
#include <string>

#include "common/guid_string.h"
#include "interfaces/zav_serve_lib.h"

class CDataImportNotification : public IDataImportNotification {
 public:
  // Set once by the import object, before the notification is queued.
  void Set(DataImportNotificationType type, const std::string& text, int64_t integer) {
    // Nothing here locks, so Set must be finished before another thread can reach the object.
    type_ = type;
    string_item_ = text;
    integer_item_ = integer;
  }

  // Validity follows from the type alone: text or a number set together with DIT_None still reads
  // as invalid.
  HRESULT get_IsValid(VARIANT_BOOL* pVal) override {
    *pVal = ToVariantBool(type_ != DIT_None);
    return S_OK;
  }
  HRESULT get_Id(std::string* pVal) override {
    *pVal = id_;
    return S_OK;
  }
  HRESULT get_Type(DataImportNotificationType* pVal) override {
    *pVal = type_;
    return S_OK;
  }
  HRESULT get_StringItem(std::string* pVal) override {
    *pVal = string_item_;
    return S_OK;
  }
  HRESULT get_IntegerItem(int64_t* pVal) override {
    *pVal = integer_item_;
    return S_OK;
  }

 private:
  DataImportNotificationType type_ = DIT_None;
  // Made at construction, so an object has its id before Set runs, and Set leaves it unchanged.
  std::string id_ = CreateGuidString();
  std::string string_item_;
  int64_t integer_item_ = 0;
};

#endif  // IMPORT_DATA_IMPORT_NOTIFICATION_H_
