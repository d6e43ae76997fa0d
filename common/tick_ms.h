// GetTickMs: milliseconds from a monotonic clock.
#ifndef COMMON_TICK_MS_H_
#define COMMON_TICK_MS_H_

#include <cstdint>

uint64_t GetTickMs();

#endif  // COMMON_TICK_MS_H_
