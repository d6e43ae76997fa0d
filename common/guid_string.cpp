// New ids from random UUIDs.
#include "common/guid_string.h"

#include "platform/uuid.h"

std::string CreateGuidString() { return platform::UuidToString(platform::NewUuid()); }
