// UUIDs on libuuid.
#include "platform/uuid.h"

#include <uuid/uuid.h>

namespace platform {

Uuid NewUuid() {
  Uuid result;
  uuid_generate_random(result.data());
  return result;
}

std::string UuidToString(const Uuid& uuid) {
  char text[37];
  uuid_unparse_lower(uuid.data(), text);
  return std::string(text, 36);
}

std::optional<Uuid> UuidFromString(const std::string& text) {
  if (text.size() != 36) return std::nullopt;
  Uuid result;
  if (uuid_parse(text.c_str(), result.data()) != 0) return std::nullopt;
  return result;
}

}  // namespace platform
