// Building, enciphering and writing the storage-device configuration file, and
// CUser::BuildStorageDeviceConfigurationFile.
#include "host/storage_device_configuration.h"

#include <optional>
#include <vector>

#include "common/auto_cs_lock.h"
#include "common/path_utils.h"
#include "common/rijndael_cipher.h"
#include "host/user.h"
#include "host/zav_master.h"
#include "platform/confined_root.h"
#include "platform/object_model/call_context.h"
#include "platform/text.h"

namespace {

// The key and the cipher block are both this long, so each filled string supplies exactly one of
// them.
constexpr size_t kKeyBytes = 32;
// A multiple of the 32-byte block, so the padded text divides into whole CBC blocks.
constexpr size_t kPaddingUnit = 1024;

// `first`, then `repeated` again and again, cut to 32 bytes; nothing when
// `repeated` is empty and `first` is too short.
std::optional<std::string> FillTo32(const std::string& first, const std::string& repeated) {
  // With "abc" and "alice" the text grows from 3 to 8, 13 and on to 33 bytes, and the cut leaves
  // 32, ending in "alic". A `first` of 32 bytes or more needs no `repeated`, which may then be
  // empty.
  std::string filled = first;
  while (filled.size() < kKeyBytes) {
    if (repeated.empty()) return std::nullopt;
    filled += repeated;
  }
  return filled.substr(0, kKeyBytes);
}

std::string FileNamePart(const std::string& text) {
  std::string part = text;
  for (char& c : part) {
    // char may be signed: without the cast, UTF-8 bytes from 0x80 up would be negative, fall below
    // 0x20 and be replaced.
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  return part;
}

}  // namespace

std::string StorageDeviceConfigurationText(const StorageDeviceConfiguration& values) {
  return "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n"
         "<config>\r\n"
         "   <version>1</version>\r\n"
         "   <hostid>" + values.HostId + "</hostid>\r\n"
         "   <hostname>" + values.HostName + "</hostname>\r\n"
         "   <url>" + values.HostUrl + "</url>\r\n"
         "   <userid>" + values.UserId + "</userid>\r\n"
         "   <username>" + values.FriendlyName + "</username>\r\n"
         "</config>";
}

bool WriteStorageDeviceConfigurationFile(const StorageDeviceConfiguration& values,
                                         const std::string& target_folder,
                                         std::optional<uid_t> owner, std::string* path) {
  if (values.HostId.empty() || values.HostName.empty() || values.HostUrl.empty() ||
      values.UserId.empty()) {
    return false;
  }
  // The folder is opened once, so the file lands in the folder that was checked.
  platform::Result<platform::ConfinedRoot> folder = platform::ConfinedRoot::Open(target_folder);
  if (!folder.ok()) return false;
  std::string buffer = platform::Utf16ToLeBytes(
      platform::Utf8ToUtf16(StorageDeviceConfigurationText(values)));
  // The 2 counts a closing NUL unit, and the + 1 applies even on an exact multiple: 1020 bytes of
  // text give 1024, but 1022 give 2048, since 1024 / 1024 + 1 is 2.
  buffer.resize(((buffer.size() + 2) / kPaddingUnit + 1) * kPaddingUnit, '\0');

  // The 32 bytes are counted in the ANSI form, so conversion comes before filling.
  std::optional<std::string> access_id = platform::Utf8ToAnsi(values.AccessId);
  std::optional<std::string> name = platform::Utf8ToAnsi(values.FriendlyName);
  if (!access_id || !name) return false;
  std::optional<std::string> key = FillTo32(*access_id, *name);
  std::optional<std::string> chain = FillTo32(*name, *access_id);
  // An empty friendly name or access id ends here unless the other one is at least 32 bytes long.
  if (!key || !chain) return false;

  RijndaelCipher cipher;
  auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
  if (!cipher.MakeKey(reinterpret_cast<const uint8_t*>(key->data()),
                      reinterpret_cast<const uint8_t*>(chain->data()), kKeyBytes, kKeyBytes) ||
      !cipher.Encrypt(bytes, bytes, static_cast<int32_t>(buffer.size()), RijndaelMode::kCbc)) {
    return false;
  }

  std::string file_name =
      FileNamePart(values.FriendlyName) + "_" + FileNamePart(values.UserId) + ".cfg";
  // A new file renamed over the name: whatever lies there, a link included,
  // is replaced and never written through.
  if (!folder->ReplaceFile(file_name, buffer, owner).ok()) return false;
  // The joined path only tells the caller where the file is; the write itself went through the
  // opened folder. `path` is set on success alone.
  std::string file_path = target_folder;
  AppendPathComponent(file_path, file_name, true);
  *path = file_path;
  return true;
}

HRESULT CUser::BuildStorageDeviceConfigurationFile(const std::string& TargetPath,
                                                   std::string* ResultingFilename) {
  StorageDeviceConfiguration values;
  {
    // The first lock is released before the second is taken, so the two are not nested here, and
    // the file work below holds neither.
    CAutoCsLock hold(&master_->SettingsLock);
    values.HostId = master_->HostId;
    values.HostName = master_->HostName;
    values.HostUrl = master_->HostUrl;
  }
  {
    CAutoCsLock hold(&Lock);
    values.UserId = Id;
    values.FriendlyName = FriendlyName;
    values.AccessId = AccessId;
  }
  WriteStorageDeviceConfigurationFile(values, TargetPath, platform::CallerFileOwner(),
                                      ResultingFilename);
  return S_OK;
}
