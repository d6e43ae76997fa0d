// Factory lookup by class id.
#include "platform/object_model/class_table.h"

namespace platform {

bool ClassTable::Register(const Guid& clsid, std::unique_ptr<ClassFactory> factory) {
  std::lock_guard<std::mutex> hold(lock_);
  return factory && factories_.emplace(clsid, std::move(factory)).second;
}

HRESULT ClassTable::CreateInstance(const Guid& clsid, ComPtr<ComObject>* object) const {
  if (object == nullptr) return E_POINTER;
  ClassFactory* factory = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = factories_.find(clsid);
    if (found == factories_.end()) return CLASS_E_CLASSNOTAVAILABLE;
    factory = found->second.get();
  }
  // Factories stay for the table's life; creating outside the lock lets a
  // final construction create further objects through the table.
  return factory->CreateInstance(object);
}

}  // namespace platform
