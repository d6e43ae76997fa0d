// GetUserLanguageCode: the system's two-letter code for the user's language.
#ifndef COMMON_USER_LANGUAGE_H_
#define COMMON_USER_LANGUAGE_H_

#include <string>

// One of the system's own codes ("fr", "de", "jp", "ch", ...), "en" otherwise.
std::string GetUserLanguageCode();

#endif  // COMMON_USER_LANGUAGE_H_
