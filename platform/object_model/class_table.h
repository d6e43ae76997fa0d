// The class table: creates objects by class id through ordinary factories
// and the singleton factory.
#ifndef PLATFORM_OBJECT_MODEL_CLASS_TABLE_H_
#define PLATFORM_OBJECT_MODEL_CLASS_TABLE_H_

#include <map>
#include <memory>
#include <mutex>

#include "platform/object_model/guid.h"
#include "platform/object_model/object.h"

namespace platform {

class ClassFactory {
 public:
  virtual ~ClassFactory() = default;
  virtual HRESULT CreateInstance(ComPtr<ComObject>* object) = 0;
};

// A new object for every request.
template <class T>
class ObjectFactory final : public ClassFactory {
 public:
  HRESULT CreateInstance(ComPtr<ComObject>* object) override {
    ComPtr<T> created;
    HRESULT hr = CreateObject(&created);
    if (SUCCEEDED(hr)) *object = created;
    return hr;
  }
};

// The first request creates the object; every later one, from any thread,
// gets that same object. The factory keeps its own reference while it lives.
// A failed creation is not remembered: the next request tries again.
template <class T>
class SingletonFactory final : public ClassFactory {
 public:
  HRESULT CreateInstance(ComPtr<ComObject>* object) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!instance_) {
      HRESULT hr = CreateObject(&instance_);
      if (FAILED(hr)) return hr;
    }
    *object = instance_;
    return S_OK;
  }

 private:
  std::mutex lock_;
  ComPtr<T> instance_;
};

class ClassTable {
 public:
  // False when the class id has a factory already.
  bool Register(const Guid& clsid, std::unique_ptr<ClassFactory> factory);

  // CLASS_E_CLASSNOTAVAILABLE for a class id without a factory.
  HRESULT CreateInstance(const Guid& clsid, ComPtr<ComObject>* object) const;

  // As above, asking for interface I: E_NOINTERFACE when the object lacks it.
  template <class I>
  HRESULT CreateInstanceOf(const Guid& clsid, ComPtr<I>* object) const {
    if (object == nullptr) return E_POINTER;
    ComPtr<ComObject> created;
    HRESULT hr = CreateInstance(clsid, &created);
    if (FAILED(hr)) return hr;
    ComPtr<I> typed = ObjectCast<I>(created);
    if (!typed) return E_NOINTERFACE;
    *object = std::move(typed);
    return S_OK;
  }

 private:
  mutable std::mutex lock_;
  std::map<Guid, std::unique_ptr<ClassFactory>> factories_;
};

}  // namespace platform

#endif  // PLATFORM_OBJECT_MODEL_CLASS_TABLE_H_
