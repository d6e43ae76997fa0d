// New ids from random and time-ordered UUIDs.
#include "common/guid_string.h"

#include "platform/uuid.h"

std::string CreateGuidString() { return platform::UuidToString(platform::NewUuid()); }

std::string CreateTimeOrderedGuidString() {
  return platform::UuidToString(platform::NewTimeOrderedUuid());
}
