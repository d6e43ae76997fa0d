// Utf16File: the bytes of a UTF-16 file as the host writes them, for fixtures.
#ifndef TESTING_UTF16_FILE_H_
#define TESTING_UTF16_FILE_H_

#include <string>
#include <string_view>

#include "platform/text.h"

// FF FE, then `text` (UTF-8) as UTF-16LE.
inline std::string Utf16File(std::string_view text) {
  return "\xFF\xFE" + platform::Utf16ToLeBytes(platform::Utf8ToUtf16(text));
}

#endif  // TESTING_UTF16_FILE_H_
