// The enciphered storage-device configuration file that tells a client which host to reach.
#ifndef HOST_STORAGE_DEVICE_CONFIGURATION_H_
#define HOST_STORAGE_DEVICE_CONFIGURATION_H_

#include <sys/types.h>

#include <optional>
#include <string>

// Copies of the host's and the user's texts the file is made from.
struct StorageDeviceConfiguration {
  std::string HostId;
  std::string HostName;
  std::string HostUrl;  // as kept, with its "/ZAVWebConnect"
  std::string UserId;
  std::string FriendlyName;
  std::string AccessId;
};

// The plain text: nine lines joined by CR LF, values inserted as they stand.
std::string StorageDeviceConfigurationText(const StorageDeviceConfiguration& values);

// Writes "<FriendlyName>_<UserId>.cfg" into `target_folder`: the text as
// UTF-16LE, zero-padded to a multiple of 1024 bytes, enciphered with 32-byte
// Rijndael in CBC mode. False, writing nothing, when the folder does not exist,
// a host text or the user id is empty, or the key or the chaining block cannot
// be filled to 32 bytes. Characters that would leave the folder or end the
// name ("/", "\", ":", NUL, control characters) become "_" in the file name.
// The file is made new (0600, given to `owner` when one is named) and renamed
// over the name, so a file or link already there is replaced, never written.
bool WriteStorageDeviceConfigurationFile(const StorageDeviceConfiguration& values,
                                         const std::string& target_folder,
                                         std::optional<uid_t> owner, std::string* path);

#endif  // HOST_STORAGE_DEVICE_CONFIGURATION_H_
