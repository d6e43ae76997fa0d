// The base of every object: an atomic reference count, a final construction
// hook, the counted pointer that holds objects and the checked downcast.
#ifndef PLATFORM_OBJECT_MODEL_OBJECT_H_
#define PLATFORM_OBJECT_MODEL_OBJECT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/object_model/result.h"

namespace platform {

class ComObject {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // Both return the new count, for diagnostics only.
  uint32_t AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() {
    uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  // Runs once after construction, before anyone else sees the object; a
  // failure destroys the object and is the creation's result.
  virtual HRESULT FinalConstruct() { return S_OK; }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<uint32_t> refs_{0};
};

// An intrusive counted reference: holding one keeps the object alive.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(T* object) : object_(object) {
    if (object_) object_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.object_) {}
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  ComPtr(const ComPtr<U>& other) : ComPtr(other.get()) {}
  ~ComPtr() {
    if (object_) object_->Release();
  }

  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() { ComPtr().swap(*this); }
  void swap(ComPtr& other) noexcept { std::swap(object_, other.object_); }

  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.object_ == b.object_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.object_ == nullptr; }

 private:
  T* object_ = nullptr;
};

// In place of QueryInterface: the object as a T, or null when it is not one
// (an object of another implementation of the same interface included).
template <class T, class U>
T* ObjectCast(U* object) {
  return dynamic_cast<T*>(object);
}
template <class T, class U>
ComPtr<T> ObjectCast(const ComPtr<U>& object) {
  return ComPtr<T>(dynamic_cast<T*>(object.get()));
}

// Constructs a T, runs its final construction and hands out the first reference.
template <class T, class... Args>
HRESULT CreateObject(ComPtr<T>* object, Args&&... args) {
  if (object == nullptr) return E_POINTER;
  ComPtr<T> created(new (std::nothrow) T(std::forward<Args>(args)...));
  if (!created) return E_OUTOFMEMORY;
  // The reference held here keeps a final construction that hands itself out
  // and releases it again from destroying the object.
  HRESULT hr = static_cast<ComObject*>(created.get())->FinalConstruct();
  if (FAILED(hr)) return hr;
  *object = std::move(created);
  return S_OK;
}

}  // namespace platform

#endif  // PLATFORM_OBJECT_MODEL_OBJECT_H_
