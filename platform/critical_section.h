// The re-entrant lock that guards shared state.
#ifndef PLATFORM_CRITICAL_SECTION_H_
#define PLATFORM_CRITICAL_SECTION_H_

#include <mutex>

namespace platform {

// Owners re-enter their own locks (the log and the list rely on it).
using CriticalSection = std::recursive_mutex;

}  // namespace platform

#endif  // PLATFORM_CRITICAL_SECTION_H_
