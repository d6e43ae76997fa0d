// GetTickMs on the platform's monotonic clock.
#include "common/tick_ms.h"

#include "platform/time.h"

uint64_t GetTickMs() { return platform::MonotonicMilliseconds(); }
