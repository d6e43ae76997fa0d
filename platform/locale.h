// The user's language from the POSIX locale.
#ifndef PLATFORM_LOCALE_H_
#define PLATFORM_LOCALE_H_

#include <string>

namespace platform {

// The ISO 639 language of the user's locale (LC_ALL, LC_MESSAGES, then LANG),
// lower case, such as "fr"; "" for the C and POSIX locales or none set.
std::string UserLanguage();

}  // namespace platform

#endif  // PLATFORM_LOCALE_H_
