// The class table: creates objects by class id through ordinary factories
// and the singleton factory, each giving its objects the constructor
// arguments it was made with.
#ifndef PLATFORM_OBJECT_MODEL_CLASS_TABLE_H_
#define PLATFORM_OBJECT_MODEL_CLASS_TABLE_H_

#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "platform/object_model/guid.h"
#include "platform/object_model/object.h"

namespace platform {

class ClassFactory {
 public:
  virtual ~ClassFactory() = default;
  virtual HRESULT CreateInstance(ComPtr<ComObject>* object) = 0;
};

// T made with copies of `args`.
template <class T, class... Args>
HRESULT CreateObjectFrom(ComPtr<T>* object, const std::tuple<Args...>& args) {
  return std::apply([object](const Args&... each) { return CreateObject(object, each...); }, args);
}

// A new object for every request.
template <class T, class... Args>
class ObjectFactory final : public ClassFactory {
 public:
  explicit ObjectFactory(Args... args) : args_(std::move(args)...) {}

  HRESULT CreateInstance(ComPtr<ComObject>* object) override {
    ComPtr<T> created;
    HRESULT hr = CreateObjectFrom(&created, args_);
    if (SUCCEEDED(hr)) *object = created;
    return hr;
  }

 private:
  const std::tuple<Args...> args_;
};

// The first request creates the object; every later one, from any thread,
// gets that same object. The factory keeps its own reference while it lives.
// A failed creation is not remembered: the next request tries again.
template <class T, class... Args>
class SingletonFactory final : public ClassFactory {
 public:
  explicit SingletonFactory(Args... args) : args_(std::move(args)...) {}

  HRESULT CreateInstance(ComPtr<ComObject>* object) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!instance_) {
      HRESULT hr = CreateObjectFrom(&instance_, args_);
      if (FAILED(hr)) return hr;
    }
    *object = instance_;
    return S_OK;
  }

 private:
  const std::tuple<Args...> args_;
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
