// CreateGuidString: new ids as lower-case GUID text without braces.
#ifndef COMMON_GUID_STRING_H_
#define COMMON_GUID_STRING_H_

#include <string>

std::string CreateGuidString();

#endif  // COMMON_GUID_STRING_H_
