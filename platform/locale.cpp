// Reads the language part of the POSIX locale variables.
#include "platform/locale.h"

#include <cstdlib>

#include "platform/text.h"

namespace platform {

std::string UserLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string locale = value;
    // language[_territory][.codeset][@modifier]
    std::string language = locale.substr(0, locale.find_first_of("_.@"));
    if (language == "C" || language == "POSIX") return "";
    return AsciiLower(language);
  }
  return "";
}

}  // namespace platform
