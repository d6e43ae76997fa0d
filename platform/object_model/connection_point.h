// A connection point: the sinks that advised an event interface, in slots.
#ifndef PLATFORM_OBJECT_MODEL_CONNECTION_POINT_H_
#define PLATFORM_OBJECT_MODEL_CONNECTION_POINT_H_

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/object_model/object.h"

namespace platform {

// An unadvised sink leaves its slot empty; Advise fills the first empty slot.
// A cookie is the slot's index plus one, so 0 never names a connection.
template <class Sink>
class ConnectionPoint {
 public:
  // CONNECT_E_CANNOTCONNECT when the object does not implement Sink.
  HRESULT Advise(ComObject* object, uint32_t* cookie) {
    if (object == nullptr || cookie == nullptr) return E_POINTER;
    Sink* sink = ObjectCast<Sink>(object);
    if (sink == nullptr) return CONNECT_E_CANNOTCONNECT;
    std::lock_guard<std::mutex> hold(lock_);
    size_t slot = 0;
    while (slot < slots_.size() && slots_[slot]) ++slot;
    if (slot == slots_.size()) {
      slots_.emplace_back(sink);
    } else {
      slots_[slot] = sink;
    }
    *cookie = static_cast<uint32_t>(slot + 1);
    return S_OK;
  }

  HRESULT Unadvise(uint32_t cookie) {
    ComPtr<Sink> released;  // released after the lock, in case it is the last reference
    std::lock_guard<std::mutex> hold(lock_);
    if (cookie == 0 || cookie > slots_.size() || !slots_[cookie - 1]) {
      return CONNECT_E_NOCONNECTION;
    }
    released.swap(slots_[cookie - 1]);
    return S_OK;
  }

 protected:
  // Calls `call` on every sink in slot order, each held by a reference of its
  // own and outside the lock, so a sink may advise or unadvise meanwhile. The
  // slot count is taken once; empty slots are skipped; a failing sink does not
  // stop the loop. Returns the result of the last call (S_OK when none ran).
  template <class Call>
  HRESULT FireEach(Call call) {
    size_t count;
    {
      std::lock_guard<std::mutex> hold(lock_);
      count = slots_.size();
    }
    HRESULT hr = S_OK;
    for (size_t slot = 0; slot < count; ++slot) {
      ComPtr<Sink> sink;
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (slot < slots_.size()) sink = slots_[slot];
      }
      if (sink) hr = call(sink.get());
    }
    return hr;
  }

 private:
  std::mutex lock_;
  std::vector<ComPtr<Sink>> slots_;
};

}  // namespace platform

#endif  // PLATFORM_OBJECT_MODEL_CONNECTION_POINT_H_
