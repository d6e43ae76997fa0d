// The braced text form of GUIDs.
#include "platform/object_model/guid.h"

#include "platform/text.h"
#include "platform/uuid.h"

namespace platform {

std::string GuidToString(const Guid& guid) {
  std::string text = "{" + UuidToString(guid.bytes) + "}";
  for (char& c : text) c = AsciiToUpper(c);
  return text;
}

}  // namespace platform
