// The automation value types of the interfaces: VARIANT_BOOL, DATE and the
// byte array a call hands out.
#ifndef PLATFORM_OBJECT_MODEL_AUTOMATION_TYPES_H_
#define PLATFORM_OBJECT_MODEL_AUTOMATION_TYPES_H_

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

// A 16-bit truth value of which only VARIANT_TRUE (-1) is true.
using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr bool IsVariantTrue(VARIANT_BOOL value) { return value == VARIANT_TRUE; }
constexpr VARIANT_BOOL ToVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// Days since 1899-12-30: the value of a platform::OleDate without its status.
using DATE = double;

// Leaves bytes added by resize unwritten: an answer read straight from a file
// into its array should not pay for zeroing a megabyte first.
// Construction with arguments falls to std::allocator_traits as usual.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(place)) U;
  }
};

// A byte array handed out by a call. resize leaves the new bytes unwritten;
// whoever grows it writes every byte.
using ByteArray = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

#endif  // PLATFORM_OBJECT_MODEL_AUTOMATION_TYPES_H_
