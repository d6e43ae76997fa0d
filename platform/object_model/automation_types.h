// The automation value types of the interfaces: VARIANT_BOOL and DATE.
#ifndef PLATFORM_OBJECT_MODEL_AUTOMATION_TYPES_H_
#define PLATFORM_OBJECT_MODEL_AUTOMATION_TYPES_H_

#include <cstdint>

// A 16-bit truth value of which only VARIANT_TRUE (-1) is true.
using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr bool IsVariantTrue(VARIANT_BOOL value) { return value == VARIANT_TRUE; }
constexpr VARIANT_BOOL ToVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// Days since 1899-12-30: the value of a platform::OleDate without its status.
using DATE = double;

#endif  // PLATFORM_OBJECT_MODEL_AUTOMATION_TYPES_H_
