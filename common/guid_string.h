// CreateGuidString: new ids as lower-case GUID text without braces.
#ifndef COMMON_GUID_STRING_H_
#define COMMON_GUID_STRING_H_

#include <string>

std::string CreateGuidString();
// The same form, ordered by creation time: rows keyed by it are appended to
// the end of their index.
std::string CreateTimeOrderedGuidString();

#endif  // COMMON_GUID_STRING_H_
