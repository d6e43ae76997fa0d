// FileHostStatus: the status of every file-host answer, in its frame header and its text.
#ifndef FILEHOST_FILE_HOST_STATUS_H_
#define FILEHOST_FILE_HOST_STATUS_H_

#include <cstdint>

enum FileHostStatus : uint32_t {
  kStatusSuccess = 0,
  kStatusNoUser = 101,
  kStatusWrongUserName = 102,
  kStatusLoginRefused = 103,       // not activated, no password, or the password differs
  kStatusBadLoginRequest = 104,    // cannot be deciphered or parsed
  kStatusBadVersion = 105,
  kStatusSessionElsewhere = 106,   // a session bound to another IP address
  kStatusBadRequest = 107,         // bad frame or XML, no session, wrong sid, path outside the root
  kStatusNotFound = 108,
  kStatusFolderNotFound = 109,
  kStatusPieceUnreadable = 110,    // frame header only; the text carries 0
  kStatusPiecesMismatch = 111,
  kStatusFileSystemError = 300,
  kStatusFileExists = 301,
  kStatusFolderExists = 302,
  kStatusStorageLimit = 303,
  kStatusRetryLater = 500,
  kStatusNotSupported = 99999,
};

#endif  // FILEHOST_FILE_HOST_STATUS_H_
