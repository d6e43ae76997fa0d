// Late binding: each interface's members by DISPID, invoked with their
// arguments as values.
#ifndef PLATFORM_OBJECT_MODEL_DISPATCH_H_
#define PLATFORM_OBJECT_MODEL_DISPATCH_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/object_model/automation_types.h"
#include "platform/object_model/object.h"
#include "platform/object_model/result.h"

namespace platform {

enum class InvokeKind { kMethod, kPropertyGet, kPropertyPut };

// One argument or result. Enumerations travel as int32_t, DATE as double,
// interface pointers as references to the object.
using DispatchValue = std::variant<std::monostate, VARIANT_BOOL, int32_t, uint32_t, int64_t,
                                   uint64_t, double, std::string, std::vector<uint8_t>,
                                   ComPtr<ComObject>>;

// `args` holds one value per parameter, in declaration order; the member's
// out-parameters are written back into their places.
template <class I>
struct DispatchMember {
  DISPID dispid;
  InvokeKind kind;
  const char* name;
  HRESULT (*invoke)(I* object, std::span<DispatchValue> args);
};

template <class I>
HRESULT Invoke(std::span<const DispatchMember<I>> members, I* object, DISPID dispid,
               InvokeKind kind, std::span<DispatchValue> args) {
  if (object == nullptr) return E_POINTER;
  for (const DispatchMember<I>& member : members) {
    if (member.dispid == dispid && member.kind == kind) return member.invoke(object, args);
  }
  return DISP_E_MEMBERNOTFOUND;
}

// Helpers of the generated invokers.
namespace dispatch {

template <class T>
using Stored = std::conditional_t<std::is_enum_v<T>, int32_t, T>;

// An in-parameter; false when the value has another type.
template <class T>
bool GetIn(const DispatchValue& value, T* out) {
  const auto* stored = std::get_if<Stored<T>>(&value);
  if (stored == nullptr) return false;
  *out = static_cast<T>(*stored);
  return true;
}

// A byte-array in-parameter: a view of the array the value holds.
inline bool GetIn(const DispatchValue& value, std::span<const uint8_t>* out) {
  const auto* stored = std::get_if<std::vector<uint8_t>>(&value);
  if (stored == nullptr) return false;
  *out = *stored;
  return true;
}

// An in-parameter of interface type: empty is null, and so is an object
// that does not implement the interface.
template <class I>
bool GetIn(const DispatchValue& value, I** out) {
  if (std::holds_alternative<std::monostate>(value)) {
    *out = nullptr;
    return true;
  }
  const auto* stored = std::get_if<ComPtr<ComObject>>(&value);
  if (stored == nullptr) return false;
  *out = ObjectCast<I>(stored->get());
  return true;
}

// The starting value of an out-parameter: the caller's value when it has the
// parameter's type, so a member that leaves it unwritten hands it back.
template <class T>
T GetOut(const DispatchValue& value) {
  const auto* stored = std::get_if<Stored<T>>(&value);
  return stored ? static_cast<T>(*stored) : T{};
}

template <class I>
ComPtr<I> GetOutObject(const DispatchValue& value) {
  const auto* stored = std::get_if<ComPtr<ComObject>>(&value);
  return stored ? ObjectCast<I>(*stored) : ComPtr<I>();
}

template <class T>
void PutOut(DispatchValue* value, T out) {
  *value = static_cast<Stored<T>>(std::move(out));
}

template <class I>
void PutOut(DispatchValue* value, const ComPtr<I>& out) {
  *value = ComPtr<ComObject>(out.get());
}

}  // namespace dispatch
}  // namespace platform

#endif  // PLATFORM_OBJECT_MODEL_DISPATCH_H_
