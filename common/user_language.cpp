// Maps the locale's ISO language to the system's language codes.
#include "common/user_language.h"

#include "platform/locale.h"

// Scans the table from the top for an exact, case-sensitive match on the ISO code: "ja" gives
// "jp", "nl" gives "dt".
std::string GetUserLanguageCode() {
  static const struct {
    const char* iso;
    const char* code;
  } kCodes[] = {
      {"fr", "fr"}, {"de", "de"}, {"es", "es"}, {"it", "it"}, {"ja", "jp"}, {"zh", "ch"},
      {"nl", "dt"}, {"ru", "rs"}, {"pl", "pl"}, {"cs", "cz"}, {"ko", "kr"}, {"pt", "pg"},
  };
  std::string language = platform::UserLanguage();
  for (const auto& entry : kCodes) {
    if (language == entry.iso) return entry.code;
  }
  // "en" has no row of its own either.
  return "en";
}
